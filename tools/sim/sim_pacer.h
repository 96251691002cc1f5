// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Maps wall time onto line time for a sender that wakes up every few milliseconds and writes
// what the line has carried since. After a stall (a descheduled process, a suspended terminal)
// the line picks up where it stopped instead of catching up in one burst: a real UART cannot
// send faster than its bit rate.
#pragma once

namespace kelvaro::sim {

class Pacer {
public:
    // maxStepSeconds > 0: the most line time one call may add; a longer wall step is cut to it.
    explicit Pacer(double maxStepSeconds = 0.05) : m_maxStep(maxStepSeconds) {}

    // wallSeconds: monotonic time since the sender started. Returns the line time up to which
    // bytes are due; never decreases, and runs in step with wall time between stalls.
    double lineSecondsAt(double wallSeconds);

    // Line time lost to stalls so far.
    double lostSeconds() const { return m_lost; }

private:
    double m_maxStep;
    double m_lastWall = 0;
    double m_lost = 0;
};

}  // namespace kelvaro::sim
