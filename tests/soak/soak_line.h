// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The controller end of a soak run: plays simulator scenarios one after another onto a pty master
// at the 9600 bit/s line rate, from a thread of its own, and records what went out.
//
// Corrupt frames are not the simulator's one-bit flips: each carries a ratio and a supply byte
// from ranges that no valid frame of the simulator ever uses, so a reading or supply text taken
// from a corrupt frame can be told apart from every valid one. Every item passes a StreamGuard
// first, so no 4-byte window that starts with 0x22 and sums to 255 exists on the line except the
// valid frames themselves, also where scenarios are spliced and corrupt frames swapped in.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "sim_scenario.h"

namespace kelvaro::soak {

using Clock = std::chrono::steady_clock;

// One part of a run: a simulator scenario from its start, or nothing at all (quiet).
struct Segment {
    std::optional<sim::ScenarioKind> scenario;
    double seconds = 0;
};

// About a minute that has every kind of trouble: warm-up, corrupt bursts, silences of 3 s and
// 2.5 s, stray bytes, a drive cycle.
std::vector<Segment> compactSchedule();
// The compact schedule followed by one whole cycle of the simulator's mix scenario.
std::vector<Segment> longSchedule();

// Silences of at least two seconds that a schedule, repeated, holds in its first lineSeconds:
// `ended` those over by then, `begun` those begun by then.
struct SilenceCount {
    int ended = 0;
    int begun = 0;
};
SilenceCount silencesIn(const std::vector<Segment>& schedule, double lineSeconds);

// Ranges of the corrupt frames' ratio and supply bytes, and the floors that every valid frame
// of the simulator stays above (11 AFR, 9.4 V); the line record flags a valid frame below them.
// The gap between the two keeps the shown texts apart for every fuel and display type.
inline constexpr int kPoisonRatioMin = 30;
inline constexpr int kPoisonRatioMax = 100;
inline constexpr int kValidRatioFloor = 110;
inline constexpr int kPoisonSupplyMin = 40;
inline constexpr int kPoisonSupplyMax = 120;
inline constexpr int kValidSupplyFloor = 150;

// Keeps a byte stream free of look-alike frames: refuses an item if a window that starts with
// 0x22 and sums to 255 mod 256 would end inside it (other than the item itself when it is a valid
// frame), or if its last three bytes would form one with the sync byte of any frame after it.
class StreamGuard {
public:
    // True when the item is taken (and becomes part of the tail); false leaves the guard as it was.
    bool append(std::span<const std::uint8_t> item, bool validFrame);

private:
    std::array<std::uint8_t, 3> m_tail{};
    std::size_t m_size = 0;
};

// What the line has carried so far. Times are taken just before the write, so a frame is on
// record before any reader can see it.
struct LineRecord {
    static constexpr Clock::time_point kNever{};
    std::array<Clock::time_point, 256> lastValidRatio{};   // by ratio byte
    std::array<Clock::time_point, 256> lastValidSupply{};  // by supply byte
    Clock::time_point firstValid{};
    Clock::time_point lastValid{};
    Clock::time_point lastWrite{};
    std::uint64_t validFrames = 0;
    std::uint64_t corruptFrames = 0;
    std::uint64_t strayRuns = 0;
    std::uint64_t refusedItems = 0;  // dropped by the guard
    std::uint64_t bytes = 0;
    std::uint64_t writes = 0;
    double lineSeconds = 0;      // line time played
    double lostLineSeconds = 0;  // line time the pacer skipped after a stall of the thread
    bool validFrameBelowFloor = false;
    bool writeFailed = false;
};

class SoakLine {
public:
    // masterFd stays owned by the caller and must outlive stop().
    SoakLine(int masterFd, std::vector<Segment> schedule, std::uint64_t seed);
    ~SoakLine();
    SoakLine(const SoakLine&) = delete;
    SoakLine& operator=(const SoakLine&) = delete;

    void start();
    void stop();

    LineRecord snapshot() const;
    Clock::time_point lastValidSent() const;

private:
    void run();
    void send(const std::vector<sim::SentItem>& items, std::vector<std::uint8_t>& out);
    void writeOut(const std::vector<std::uint8_t>& out);

    int m_fd;
    std::vector<Segment> m_schedule;
    std::uint64_t m_seed;
    sim::Rng m_rng;
    StreamGuard m_guard;
    mutable std::mutex m_mutex;
    LineRecord m_record;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace kelvaro::soak
