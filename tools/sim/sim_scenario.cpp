// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "sim_scenario.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "frame.h"

namespace kelvaro::sim {

namespace {

// Volts per supply-byte step: 13.9 V / 0.0627450976 = 221.5, which rounds to byte 222.
constexpr double kVoltsPerSupplyStep = 0.0627450976;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct ScenarioInfo {
    ScenarioKind kind;
    std::string_view name;
    std::string_view summary;
};

// Drives both name lookups and the help summaries, so each name must be unique for
// scenarioFromName to be unambiguous.
constexpr std::array<ScenarioInfo, 8> kScenarioInfo = {{
    {ScenarioKind::Warmup, "warmup",
     "lone frames 0.3 s apart for 4.2 s (polls see <= 4 bytes), ratio 254 until 9 s, then "
     "readings settling from rich onto 14.7"},
    {ScenarioKind::Idle, "idle", "engine idling: about 14.7 AFR with closed-loop wobble, 13.9 V"},
    {ScenarioKind::Drive, "drive",
     "60 s drive cycle: idle, rich 12.1-12.6 under load, cruise 14.7, lean 17.4-18.4 on overrun, "
     "smooth transitions, 14.1 V"},
    {ScenarioKind::Sag, "sag", "idle while the supply sags from 13.8 V to 10.5 V and recovers, every 30 s"},
    {ScenarioKind::Corrupt, "corrupt",
     "idle; the last second of every 3 s is a burst where most frames carry a flipped bit "
     "(bad checksum)"},
    {ScenarioKind::Silence, "silence", "idle for 4 s, then nothing at all for 3 s, repeating"},
    {ScenarioKind::Stray, "stray",
     "idle with runs of 1-3 stray bytes (often 0x22) between about a quarter of the frames"},
    {ScenarioKind::Mix, "mix",
     "all of the above in turn (warmup 15 s, idle 10, drive 60, sag 30, corrupt 9, silence 14, "
     "stray 10), repeating"},
}};

// Mix segments in the order played, with lengths in seconds. The mix summary text spells its
// lengths out separately, so it must be kept in step by hand.
constexpr std::array<MixSegment, 7> kMix = {{
    {ScenarioKind::Warmup, 15.0},
    {ScenarioKind::Idle, 10.0},
    {ScenarioKind::Drive, timing::kDriveCycle},
    {ScenarioKind::Sag, timing::kSagCycle},
    {ScenarioKind::Corrupt, 3 * timing::kCorruptCycle},
    {ScenarioKind::Silence, 2 * timing::kSilenceCycle},
    {ScenarioKind::Stray, 10.0},
}};

// Closed-loop fuelling hunts around stoichiometric at about 0.7 Hz.
double idleRatio(double t, Rng& rng) {
    // 147 plus a sine of amplitude 1.8 plus up to ±1 of noise keeps the raw ratio between 144.2
    // and 149.8.
    return 147.0 + 1.8 * std::sin(kTwoPi * 0.7 * t) + rng.symmetric(1.0);
}

// Cubic ease from `from` to `to`, flat at both ends. x outside 0..1 is clamped to an endpoint, and
// x = 0.5 gives the midpoint.
double smoothstep(double from, double to, double x) {
    x = std::clamp(x, 0.0, 1.0);
    return from + (to - from) * x * x * (3.0 - 2.0 * x);
}

}  // namespace

// Each call adds a fixed odd constant to the state and mixes the result (the SplitMix64 steps).
// The sequence therefore depends only on the seed and the number of draws, which is what makes
// --seed repeatable.
std::uint64_t Rng::next() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Rng::uniform() {
    // The top 53 bits scaled by 2^-53 give a double in [0, 1) on an even grid.
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

double Rng::symmetric(double amplitude) {
    return (2.0 * uniform() - 1.0) * amplitude;
}

// Inclusive on both ends, so between(1, 3) yields 1, 2 or 3. hi must not be below lo.
int Rng::between(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
}

// Linear scan of kScenarioInfo; a kind missing from the table gives "?".
std::string_view scenarioName(ScenarioKind kind) {
    for (const auto& info : kScenarioInfo)
        if (info.kind == kind) return info.name;
    return "?";
}

std::optional<ScenarioKind> scenarioFromName(std::string_view name) {
    for (const auto& info : kScenarioInfo)
        if (info.name == name) return info.kind;
    return std::nullopt;
}

std::string_view scenarioSummary(ScenarioKind kind) {
    for (const auto& info : kScenarioInfo)
        if (info.kind == kind) return info.summary;
    return "";
}

std::string_view phaseName(Phase phase) {
    switch (phase) {
        case Phase::Sparse: return "sparse";
        case Phase::Heating: return "heating";
        case Phase::Reading: return "reading";
        case Phase::Idle: return "idle";
        case Phase::Load: return "load";
        case Phase::Cruise: return "cruise";
        case Phase::Overrun: return "overrun";
        case Phase::Transition: return "transition";
        case Phase::Normal: return "normal";
        case Phase::Sagging: return "sagging";
        case Phase::Low: return "low";
        case Phase::Recovering: return "recovering";
        case Phase::Good: return "good";
        case Phase::Burst: return "burst";
        case Phase::Streaming: return "streaming";
        case Phase::Strays: return "strays";
    }
    return "?";
}

std::span<const MixSegment> mixSegments() {
    return kMix;
}

double mixCycleSeconds() {
    double total = 0;
    for (const auto& s : kMix) total += s.seconds;
    return total;
}

// Rounds to the nearest step and clamps to 0..255. 13.9 V gives 222; about 16 V and above gives
// 255, and negative volts give 0.
std::uint8_t supplyByteForVolts(double volts) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(volts / kVoltsPerSupplyStep), 0L, 255L));
}

// What a scenario wants next at a line time: a frame, a stray run, or quiet until a later time.
struct Plan {
    // ByteSource::plan turns Frame and Stray into a SentItem. Quiet sends nothing until
    // quietUntil.
    enum class Type { Frame, Stray, Quiet };
    Type type = Type::Frame;
    double ratio = 147.0;  // tenths of AFR; kWarmUpRatio is sent as is, anything else below it
    double volts = 13.9;
    bool corrupt = false;
    int strayCount = 0;
    // Line seconds on the model's own clock. MixModel shifts it onto the source's absolute clock.
    double quietUntil = 0;
    Phase phase = Phase::Idle;
    ScenarioKind scenario = ScenarioKind::Idle;

    static Plan frame(double ratio, double volts, Phase phase) {
        Plan p;
        p.ratio = ratio;
        p.volts = volts;
        p.phase = phase;
        return p;
    }
    static Plan quiet(double until, Phase phase) {
        Plan p;
        p.type = Type::Quiet;
        p.quietUntil = until;
        p.phase = phase;
        return p;
    }
};

class ScenarioModel {
public:
    virtual ~ScenarioModel() = default;
    // t: seconds since this scenario started; called only when the line is free.
    virtual Plan next(double t, Rng& rng) = 0;
};

namespace {

class IdleModel : public ScenarioModel {
public:
    Plan next(double t, Rng& rng) override {
        return Plan::frame(idleRatio(t, rng), 13.9 + rng.symmetric(0.04), Phase::Idle);
    }
};

class WarmupModel : public ScenarioModel {
public:
    Plan next(double t, Rng& rng) override {
        using namespace timing;
        const double volts = 13.8 + rng.symmetric(0.04);
        // During the sparse phase, the first call within each kSparsePeriod slot sends one frame,
        // and later calls in that slot go quiet until the next slot starts, capped at kSparseEnd.
        // The 1e-9 offsets keep a t that lands a hair below a boundary, through float rounding,
        // from falling into the wrong slot.
        if (t < kSparseEnd - 1e-9) {
            const auto slot = static_cast<long>(std::floor(t / kSparsePeriod + 1e-9));
            if (slot > m_lastSlot) {
                m_lastSlot = slot;
                return Plan::frame(kWarmUpRatio, volts, Phase::Sparse);
            }
            return Plan::quiet(std::min((slot + 1) * kSparsePeriod, kSparseEnd), Phase::Sparse);
        }
        // From kSparseEnd to kHeatingEnd, warm-up frames follow each other back to back.
        if (t < kHeatingEnd) return Plan::frame(kWarmUpRatio, volts, Phase::Heating);
        // A cold engine runs rich; the reading closes in on stoichiometric over a few seconds.
        const double settling = 12.0 * std::exp(-(t - kHeatingEnd) / 4.0);
        // settling is 12 at kHeatingEnd and about 4.4 four seconds later, so the readings start
        // near 135 and close in on 147.
        return Plan::frame(idleRatio(t, rng) - settling, 13.9 + rng.symmetric(0.04), Phase::Reading);
    }

private:
    // Starting at -1 lets slot 0 send at once.
    long m_lastSlot = -1;
};

class DriveModel : public ScenarioModel {
public:
    Plan next(double t, Rng& rng) override {
        struct Hold {
            double start, end, ratio;
            Phase phase;
        };
        // Holds are sorted and do not overlap. The gaps between them are transitions, and the last
        // hold ends exactly at the cycle length, so tc always falls in a hold or a gap.
        static constexpr std::array<Hold, 8> kHolds = {{
            {0.0, 5.0, 147, Phase::Idle},
            {7.0, 14.0, 126, Phase::Load},
            {16.0, 28.0, 147, Phase::Cruise},
            {30.0, 35.0, 121, Phase::Load},
            {36.5, 43.0, 184, Phase::Overrun},
            {45.0, 52.0, 147, Phase::Cruise},
            {53.5, 57.0, 174, Phase::Overrun},
            {59.0, timing::kDriveCycle, 147, Phase::Idle},
        }};
        const double tc = std::fmod(t, timing::kDriveCycle);
        double ratio = 147;
        Phase phase = Phase::Transition;
        // Stops at the hold containing tc, or at the gap just after hold i, which is smoothstepped
        // between the two hold ratios. For example, tc = 6.0 lies between idle ending at 5.0 and
        // load starting at 7.0, so x = 0.5 and the ratio is 136.5.
        for (std::size_t i = 0; i < kHolds.size(); ++i) {
            const Hold& h = kHolds[i];
            if (tc >= h.start && tc < h.end) {
                ratio = h.ratio;
                phase = h.phase;
                break;
            }
            if (i + 1 < kHolds.size() && tc >= h.end && tc < kHolds[i + 1].start) {
                const Hold& n = kHolds[i + 1];
                ratio = smoothstep(h.ratio, n.ratio, (tc - h.end) / (n.start - h.end));
                break;
            }
        }
        // Only idle and cruise get the closed-loop sine wobble. Load, overrun and transitions get
        // plain noise of up to ±1.5.
        const bool closedLoop = phase == Phase::Idle || phase == Phase::Cruise;
        ratio += closedLoop ? 1.5 * std::sin(kTwoPi * 0.7 * t) + rng.symmetric(1.0) : rng.symmetric(1.5);
        const double volts = (phase == Phase::Load ? 13.95 : 14.1) + rng.symmetric(0.05);
        return Plan::frame(ratio, volts, phase);
    }
};

class SagModel : public ScenarioModel {
public:
    Plan next(double t, Rng& rng) override {
        using namespace timing;
        const double tc = std::fmod(t, kSagCycle);
        double volts = kSagHighVolts;
        Phase phase = Phase::Normal;
        // Within each kSagCycle the supply stays normal until 6 s, eases down over 8 s, holds low
        // for 4 s, eases back over 6 s, and then stays normal until the cycle ends.
        if (tc >= 6.0 && tc < 14.0) {
            volts = smoothstep(kSagHighVolts, kSagLowVolts, (tc - 6.0) / 8.0);
            phase = Phase::Sagging;
        } else if (tc >= 14.0 && tc < 18.0) {
            volts = kSagLowVolts;
            phase = Phase::Low;
        } else if (tc >= 18.0 && tc < 24.0) {
            volts = smoothstep(kSagLowVolts, kSagHighVolts, (tc - 18.0) / 6.0);
            phase = Phase::Recovering;
        }
        return Plan::frame(idleRatio(t, rng), volts + rng.symmetric(0.03), phase);
    }
};

class CorruptModel : public ScenarioModel {
public:
    Plan next(double t, Rng& rng) override {
        using namespace timing;
        // A frame belongs to the burst once its position in the cycle reaches kCorruptBurstStart.
        // Inside the burst, each frame is corrupted with a 60% chance.
        const bool burst = std::fmod(t, kCorruptCycle) >= kCorruptBurstStart;
        Plan p = Plan::frame(idleRatio(t, rng), 13.9 + rng.symmetric(0.04), burst ? Phase::Burst : Phase::Good);
        p.corrupt = burst && rng.chance(0.6);
        return p;
    }
};

class SilenceModel : public ScenarioModel {
public:
    Plan next(double t, Rng& rng) override {
        using namespace timing;
        // Frames are sent for the first kSilenceStream seconds of each cycle. The rest of the
        // cycle is one quiet plan that reaches to the next cycle start, with the phase still
        // reported as Streaming.
        const double cycleStart = std::floor(t / kSilenceCycle) * kSilenceCycle;
        if (t - cycleStart >= kSilenceStream) return Plan::quiet(cycleStart + kSilenceCycle, Phase::Streaming);
        return Plan::frame(idleRatio(t, rng), 13.9 + rng.symmetric(0.04), Phase::Streaming);
    }
};

class StrayModel : public ScenarioModel {
public:
    Plan next(double t, Rng& rng) override {
        // A stray run can only follow a frame, never another run, with a 25% chance after each
        // frame. The flag starts false, so the first item is always a frame.
        if (m_lastWasFrame && rng.chance(0.25)) {
            m_lastWasFrame = false;
            Plan p;
            p.type = Plan::Type::Stray;
            p.strayCount = rng.between(1, 3);
            p.phase = Phase::Strays;
            return p;
        }
        m_lastWasFrame = true;
        return Plan::frame(idleRatio(t, rng), 13.9 + rng.symmetric(0.04), Phase::Strays);
    }

private:
    bool m_lastWasFrame = false;
};

// Declared ahead so that MixModel can build its parts, and it itself is built by makeModel.
std::unique_ptr<ScenarioModel> makeModel(ScenarioKind kind);

class MixModel : public ScenarioModel {
public:
    Plan next(double t, Rng& rng) override {
        const double cycle = mixCycleSeconds();
        // Reduces t to tc, the position within the current pass through all the segments, counted
        // from that pass's start.
        const double cycleIndex = std::floor(t / cycle);
        const double tc = t - cycleIndex * cycle;
        double start = 0;
        std::size_t i = 0;
        while (i + 1 < kMix.size() && tc >= start + kMix[i].seconds) start += kMix[i++].seconds;
        // A new sub-model is built on each segment change and at each new cycle. Stateful parts
        // such as warmup slots and stray alternation therefore restart as if that scenario had
        // just begun.
        if (!m_part || i != m_index || cycleIndex != m_cycle) {
            m_part = makeModel(kMix[i].scenario);
            m_index = i;
            m_cycle = cycleIndex;
        }
        const double segmentStart = cycleIndex * cycle + start;
        Plan p = m_part->next(t - segmentStart, rng);
        p.scenario = kMix[i].scenario;
        // Converts the sub-model's quiet time into absolute time, capped at the segment's end so
        // that the next scenario starts on time. Silence's quiet plan is clipped this way at its
        // segment end.
        if (p.type == Plan::Type::Quiet) p.quietUntil = segmentStart + std::min(p.quietUntil, kMix[i].seconds);
        return p;
    }

private:
    std::unique_ptr<ScenarioModel> m_part;
    std::size_t m_index = 0;
    double m_cycle = -1;
};

std::unique_ptr<ScenarioModel> makeModel(ScenarioKind kind) {
    switch (kind) {
        case ScenarioKind::Warmup: return std::make_unique<WarmupModel>();
        case ScenarioKind::Idle: return std::make_unique<IdleModel>();
        case ScenarioKind::Drive: return std::make_unique<DriveModel>();
        case ScenarioKind::Sag: return std::make_unique<SagModel>();
        case ScenarioKind::Corrupt: return std::make_unique<CorruptModel>();
        case ScenarioKind::Silence: return std::make_unique<SilenceModel>();
        case ScenarioKind::Stray: return std::make_unique<StrayModel>();
        case ScenarioKind::Mix: return std::make_unique<MixModel>();
    }
    return std::make_unique<IdleModel>();
}

// True if appending `item` keeps the stream free of look-alike frames: no 4-byte window that
// starts at a 0x22 other than a valid frame's own sync may pass the checksum, including the
// window a following sync byte would complete.
bool keepsStreamUnambiguous(std::span<const std::uint8_t> tail, std::span<const std::uint8_t> item, bool validFrame) {
    // At most 3 tail bytes plus 4 item bytes, so 8 slots always suffice.
    std::array<std::uint8_t, 8> seq{};
    std::size_t n = 0;
    for (auto b : tail) seq[n++] = b;
    const std::size_t itemStart = n;
    for (auto b : item) seq[n++] = b;
    // Window p passes when it starts with the sync byte and its four bytes, with `last` as the
    // fourth, sum to 255 mod 256. That is exactly what a valid frame's checksum gives.
    auto passes = [&](std::size_t p, unsigned last) {
        return seq[p] == kSyncByte && (seq[p] + seq[p + 1] + seq[p + 2] + last) % 256 == 255;
    };
    for (std::size_t p = 0; p + 3 < n; ++p) {
        // Windows lying wholly inside the tail were already checked when those bytes were
        // appended. Only a valid frame's own window is exempt; a corrupt frame's window is checked
        // too.
        if (p + 3 < itemStart) continue;
        if (validFrame && p == itemStart) continue;
        if (passes(p, seq[p + 3])) return false;
    }
    // Checks the window that the next frame's sync byte would complete, starting three bytes from
    // the end. With fewer than 3 bytes there is no such window.
    return n < 3 || !passes(n - 3, kSyncByte);
}

}  // namespace

ByteSource::ByteSource(ScenarioKind scenario, std::uint64_t seed, double bytesPerSecond)
    : m_model(makeModel(scenario)), m_scenario(scenario), m_rate(bytesPerSecond), m_rng(seed) {}

ByteSource::~ByteSource() = default;

void ByteSource::bytesUntil(double lineSeconds, std::vector<std::uint8_t>& out, std::vector<SentItem>* sent) {
    // Converts line time into a count of byte ticks: 0.5 s at 960 B/s gives 480. The 1e-9 stops a
    // product such as 95.9999999 from flooring one short. The 2^62 cap keeps the cast in range,
    // and non-positive times give 0.
    const double ticks = lineSeconds > 0 ? std::min(std::floor(lineSeconds * m_rate + 1e-9), 0x1p62) : 0.0;
    const auto limit = static_cast<std::uint64_t>(ticks);
    while (true) {
        // Pending bytes go out one per tick, up to limit. An item is recorded when its first byte
        // goes out, so an item split across calls is logged once.
        if (m_pendingPos < m_pending.size) {
            if (m_tick + 1 > limit) break;
            if (m_pendingPos == 0 && sent) sent->push_back(m_pending);
            const std::uint8_t b = m_pending.bytes[m_pendingPos++];
            out.push_back(b);
            // m_tail holds the last three bytes sent; new items are checked against it for
            // look-alike frames.
            if (m_tailSize < m_tail.size()) {
                m_tail[m_tailSize++] = b;
            } else {
                m_tail = {m_tail[1], m_tail[2], b};
            }
            ++m_tick;
            ++m_offset;
            continue;
        }
        // Quiet ticks pass with no bytes. If the quiet time reaches past limit, m_tick moves to
        // limit so the next call resumes from there.
        if (m_tick < m_quietUntil) {
            if (m_quietUntil > limit) {
                m_tick = std::max(m_tick, limit);
                break;
            }
            m_tick = m_quietUntil;
        }
        if (m_tick >= limit) break;
        plan();
    }
}

// Turns the scenario's next wish into the pending item. Plans are drawn only here and only while
// the line is free, so the stream cannot depend on how callers slice time.
void ByteSource::plan() {
    // Reached only when nothing is pending, no quiet time remains and a tick is free. The model
    // sees the line time of the current tick.
    Plan p = m_model->next(static_cast<double>(m_tick) / m_rate, m_rng);
    if (p.type == Plan::Type::Quiet) {
        // Rounded up to a whole tick, and always at least one tick ahead so that time advances.
        // The -1e-6 stops a product such as 2880.0000001 from rounding up to 2881.
        const auto until = static_cast<std::uint64_t>(std::ceil(p.quietUntil * m_rate - 1e-6));
        m_quietUntil = std::max(m_tick + 1, until);
        return;
    }

    SentItem item;
    item.offset = m_offset;
    item.seconds = static_cast<double>(m_tick) / m_rate;
    // Under Mix, the item carries the sub-scenario that produced it rather than "mix".
    item.scenario = m_scenario == ScenarioKind::Mix ? p.scenario : m_scenario;
    item.phase = p.phase;
    const std::span<const std::uint8_t> tail(m_tail.data(), m_tailSize);

    // Rare near-misses with the bytes before are dodged by moving a reading one step.
    static constexpr std::array<std::array<int, 2>, 13> kNudges = {{
        {0, 0},
        {0, 1},
        {0, -1},
        {1, 0},
        {-1, 0},
        {1, 1},
        {-1, -1},
        {1, -1},
        {-1, 1},
        {0, 2},
        {0, -2},
        {2, 0},
        {-2, 0},
    }};
    bool found = false;
    if (p.type == Plan::Type::Stray) {
        item.kind = SentItem::Kind::Stray;
        item.size = static_cast<std::uint8_t>(p.strayCount);
        // Up to 16 draws are tried. Each byte is the sync byte with 40% chance and otherwise any
        // byte value.
        for (int attempt = 0; attempt < 16 && !found; ++attempt) {
            for (std::uint8_t i = 0; i < item.size; ++i)
                item.bytes[i] = m_rng.chance(0.4) ? kSyncByte : static_cast<std::uint8_t>(m_rng.next() & 0xFF);
            found = keepsStreamUnambiguous(tail, item.data(), false);
        }
    } else {
        item.kind = SentItem::Kind::Frame;
        item.size = 4;
        item.valid = !p.corrupt;
        // A warm-up ratio is sent unchanged, so the nudges below vary only the supply byte for it.
        const bool warmUp = p.ratio >= kWarmUpRatio;
        // Readings never reach 254, which would read as warm-up.
        const long maxRatio = warmUp ? kWarmUpRatio : kWarmUpRatio - 1;
        // 147.4 becomes 147. A reading of 253.7 rounds to 254 but is clamped to 253; only a ratio
        // of kWarmUpRatio or above is sent as kWarmUpRatio.
        const long ratio = std::clamp(std::lround(p.ratio), 0L, maxRatio);
        const long supply = supplyByteForVolts(p.volts);
        // Tries the unchanged reading first, then small steps of supply and ratio out to ±2, and
        // keeps the first variant that leaves no look-alike frame.
        for (const auto& nudge : kNudges) {
            if (warmUp && nudge[0] != 0) continue;
            item.bytes = makeFrame(static_cast<std::uint8_t>(std::clamp(ratio + nudge[0], 0L, maxRatio)),
                                   static_cast<std::uint8_t>(std::clamp(supply + nudge[1], 0L, 255L)));
            if (p.corrupt) {
                // One bit hit on the line: any single flip breaks the sum, so the checksum fails.
                const int byte = m_rng.between(1, 3);
                item.bytes[byte] ^= static_cast<std::uint8_t>(1u << m_rng.between(0, 7));
            }
            if (keepsStreamUnambiguous(tail, item.data(), item.valid)) {
                found = true;
                break;
            }
        }
    }
    // When no variant fits, nothing is sent for one tick. The model is asked again at the next
    // tick, with fresh random draws.
    if (!found) {
        m_quietUntil = m_tick + 1;
        return;
    }
    m_pending = item;
    m_pendingPos = 0;
}

}  // namespace kelvaro::sim
