// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The controller that uego-sim plays, as a deterministic byte stream on a simulated line.
//
// A ByteSource runs one scenario against line time: seconds since the controller started sending,
// one byte taking 1/bytesPerSecond (9600 bit/s, 8N1 -> 960 bytes/s). Ask it for the bytes whose
// transmission has ended by a line time and it appends them, with a record of every frame and
// stray run that began in that span. The stream depends only on (scenario, seed, bytesPerSecond),
// never on how the span is cut into calls, so a paced run and an in-process test see the same bytes.
//
//   kelvaro::sim::ByteSource source(kelvaro::sim::ScenarioKind::Corrupt, 42);
//   std::vector<std::uint8_t> bytes;
//   std::vector<kelvaro::sim::SentItem> sent;
//   source.bytesUntil(10.0, bytes, &sent);   // the first ten seconds of the line
//
// Guarantee a checker can lean on: every 4-byte window of the stream that starts with 0x22 and
// sums to 255 mod 256 is a frame recorded with valid == true. So a decoder fed contiguous pieces of
// the stream can only ever accept frames the record lists as valid (this breaks only where bytes
// were lost between sender and reader).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "frame.h"

namespace kelvaro::sim {

inline constexpr double kLineBytesPerSecond = kelvaro::kLineBytesPerSecond;

enum class ScenarioKind { Warmup, Idle, Drive, Sag, Corrupt, Silence, Stray, Mix };

inline constexpr std::array kAllScenarios = {
    ScenarioKind::Warmup,  ScenarioKind::Idle,    ScenarioKind::Drive, ScenarioKind::Sag,
    ScenarioKind::Corrupt, ScenarioKind::Silence, ScenarioKind::Stray, ScenarioKind::Mix,
};

std::string_view scenarioName(ScenarioKind kind);
std::optional<ScenarioKind> scenarioFromName(std::string_view name);
// One line describing the scenario, for --help.
std::string_view scenarioSummary(ScenarioKind kind);

// What the controller is doing when an item goes out.
enum class Phase {
    Sparse,      // warmup: single frames far apart, ratio 254
    Heating,     // warmup: continuous frames, ratio 254
    Reading,     // warmup: real readings settling onto stoichiometric
    Idle,        // near 147 with closed-loop wobble
    Load,        // drive: rich under load
    Cruise,      // drive: near 147
    Overrun,     // drive: lean, throttle closed
    Transition,  // drive: moving between the above
    Normal,      // sag: supply steady at charging voltage
    Sagging,     // sag: supply falling
    Low,         // sag: supply at its lowest
    Recovering,  // sag: supply rising again
    Good,        // corrupt: only good frames
    Burst,       // corrupt: most frames with a flipped bit
    Streaming,   // silence: sending between the quiet spells
    Strays,      // stray: frames with stray bytes between them
};

std::string_view phaseName(Phase phase);

// Scenario timing, seconds of line time from the start of the scenario.
namespace timing {
inline constexpr double kSparsePeriod = 0.3;  // one lone frame per period
inline constexpr double kSparseEnd = 4.2;     // 14 lone frames, then heating
inline constexpr double kHeatingEnd = 9.0;    // ratio 254 until here, then readings
inline constexpr double kDriveCycle = 60.0;
inline constexpr double kSagCycle = 30.0;  // 13.8 V -> 10.5 V -> 13.8 V once per cycle
inline constexpr double kSagHighVolts = 13.8;
inline constexpr double kSagLowVolts = 10.5;
inline constexpr double kCorruptCycle = 3.0;
inline constexpr double kCorruptBurstStart = 2.0;  // the last second of each cycle is a burst
inline constexpr double kSilenceStream = 4.0;      // sending ...
inline constexpr double kSilenceGap = 3.0;         // ... then nothing for this long, repeating
inline constexpr double kSilenceCycle = kSilenceStream + kSilenceGap;
}  // namespace timing

// The parts of the mix scenario, played in this order and then again from the top.
struct MixSegment {
    ScenarioKind scenario;
    double seconds;
};
std::span<const MixSegment> mixSegments();
double mixCycleSeconds();

// One frame or run of stray bytes as it went onto the line.
struct SentItem {
    enum class Kind : std::uint8_t { Frame, Stray };
    Kind kind = Kind::Frame;
    bool valid = false;                          // a frame whose checksum matches; false for corrupt frames and strays
    std::uint64_t offset = 0;                    // stream position of its first byte (0 = first byte ever sent)
    double seconds = 0;                          // line time at which its first byte starts
    std::array<std::uint8_t, 4> bytes{};         // frames: sync, ratio, supply, checksum as sent
    std::uint8_t size = 0;                       // 4 for frames, 1 to 3 for strays
    ScenarioKind scenario = ScenarioKind::Idle;  // for mix: the part playing
    Phase phase = Phase::Idle;

    std::span<const std::uint8_t> data() const { return {bytes.data(), size}; }
    std::uint8_t ratio() const { return bytes[1]; }
    std::uint8_t supply() const { return bytes[2]; }
};

// Supply byte the controller sends for a voltage: volts / 0.0627450976, rounded, clamped to 0..255.
std::uint8_t supplyByteForVolts(double volts);

// Small, fully specified generator (splitmix64) so a seed gives the same stream on every library.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next();
    double uniform();                    // [0, 1)
    double symmetric(double amplitude);  // [-amplitude, amplitude)
    int between(int lo, int hi);         // lo..hi inclusive
    bool chance(double p) { return uniform() < p; }

private:
    std::uint64_t m_state;
};

class ScenarioModel;

class ByteSource {
public:
    // bytesPerSecond > 0. Equal arguments give an identical stream.
    ByteSource(ScenarioKind scenario, std::uint64_t seed, double bytesPerSecond = kLineBytesPerSecond);
    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Appends every byte whose transmission ends by lineSeconds, and to *sent (if given) every item
    // whose first byte is among them. A time not later than the previous call's adds nothing.
    void bytesUntil(double lineSeconds, std::vector<std::uint8_t>& out, std::vector<SentItem>* sent = nullptr);

    std::uint64_t bytesSent() const { return m_offset; }
    double bytesPerSecond() const { return m_rate; }

private:
    void plan();

    std::unique_ptr<ScenarioModel> m_model;
    ScenarioKind m_scenario;
    double m_rate;
    Rng m_rng;
    std::uint64_t m_tick = 0;        // line time in byte periods
    std::uint64_t m_quietUntil = 0;  // no byte starts before this tick
    std::uint64_t m_offset = 0;
    SentItem m_pending;
    std::uint8_t m_pendingPos = 0;
    std::array<std::uint8_t, 3> m_tail{};  // last bytes sent, oldest first
    std::uint8_t m_tailSize = 0;
};

}  // namespace kelvaro::sim
