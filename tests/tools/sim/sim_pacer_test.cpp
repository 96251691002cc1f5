// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim_pacer.h"
#include "sim_scenario.h"

namespace kelvaro::sim {
namespace {

TEST(Pacer, FollowsWallTimeWhileTicksComeOnTime) {
    Pacer pacer;
    for (int i = 1; i <= 1000; ++i) {
        EXPECT_NEAR(pacer.lineSecondsAt(i * 0.01), i * 0.01, 1e-12);
    }
    EXPECT_DOUBLE_EQ(pacer.lostSeconds(), 0.0);
}

TEST(Pacer, AfterAStallTheLineResumesInsteadOfCatchingUp) {
    Pacer pacer(0.05);
    EXPECT_NEAR(pacer.lineSecondsAt(1.0 - 0.01), 0.05, 1e-12);  // the first step is capped too
    Pacer p(0.05);
    for (int i = 1; i <= 100; ++i) p.lineSecondsAt(i * 0.01);
    EXPECT_NEAR(p.lineSecondsAt(3.0), 1.05, 1e-9);
    EXPECT_NEAR(p.lostSeconds(), 1.95, 1e-9);
    EXPECT_NEAR(p.lineSecondsAt(3.01), 1.06, 1e-9);
    EXPECT_NEAR(p.lineSecondsAt(2.5), 1.06, 1e-9) << "a clock going back never rewinds the line";
    EXPECT_NEAR(p.lineSecondsAt(3.02), 1.07, 1e-9);
}

// A sender ticking every 10 ms with one 2 s hiccup never writes more than a step's worth at once,
// and otherwise sends at the line rate.
TEST(Pacer, KeepsTheSenderFreeOfBursts) {
    Pacer pacer(0.05);
    ByteSource source(ScenarioKind::Idle, 1);
    std::vector<std::uint8_t> bytes;
    std::size_t largest = 0, total = 0;
    for (int i = 1; i <= 1000; ++i) {
        const double wall = i * 0.01 + (i > 500 ? 2.0 : 0.0);
        bytes.clear();
        source.bytesUntil(pacer.lineSecondsAt(wall), bytes);
        largest = std::max(largest, bytes.size());
        total += bytes.size();
    }
    EXPECT_LE(largest, static_cast<std::size_t>(0.05 * kLineBytesPerSecond) + 1);
    EXPECT_NEAR(static_cast<double>(total), (12.0 - pacer.lostSeconds()) * kLineBytesPerSecond, 1.0);
    EXPECT_NEAR(pacer.lostSeconds(), 1.96, 1e-9);
}

}  // namespace
}  // namespace kelvaro::sim
