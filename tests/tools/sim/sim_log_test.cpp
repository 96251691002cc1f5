// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// uego-sim's --log lines: the format the tests read, written and read back in-process.
#include <gtest/gtest.h>

#include <string>

#include "frame.h"
#include "sim_log.h"
#include "sim_scenario.h"

namespace kelvaro::sim {
namespace {

// Built from makeFrame(147, 220). The invalid variant flips the low bit of the last byte, turning
// 6e into 6f.
SentItem frameItem(bool valid) {
    SentItem item;
    item.kind = SentItem::Kind::Frame;
    item.valid = valid;
    item.offset = 1234;
    item.seconds = 1.25;
    const Frame f = makeFrame(147, 220);
    item.bytes = {f[0], f[1], f[2], static_cast<std::uint8_t>(valid ? f[3] : f[3] ^ 1)};
    item.size = 4;
    item.scenario = ScenarioKind::Mix;
    item.phase = Phase::Idle;
    return item;
}

TEST(SimLog, LinesOfAFrameAndOfAStrayRun) {
    // The fields are the time with six decimals, the offset, the kind, lowercase hex bytes joined
    // by colons, ratio, supply, status, scenario/phase and a newline.
    EXPECT_EQ(logLine(frameItem(true)), "1.250000 1234 frame 22:93:dc:6e 147 220 valid mix/idle\n");
    EXPECT_EQ(logLine(frameItem(false)), "1.250000 1234 frame 22:93:dc:6f 147 220 corrupt mix/idle\n");

    SentItem stray;
    stray.kind = SentItem::Kind::Stray;
    stray.offset = 7;
    // 0.0000004 s prints as 0.000000 with six decimals.
    stray.seconds = 0.0000004;
    stray.bytes = {0x22, 0x05, 0, 0};
    stray.size = 2;
    stray.scenario = ScenarioKind::Stray;
    stray.phase = Phase::Idle;
    // Only the first size bytes are written, here 22:05, and ratio and supply become "-".
    EXPECT_EQ(logLine(stray), "0.000000 7 stray 22:05 - - stray stray/idle\n");
}

TEST(SimLog, HeaderNamesTheRunAndTheColumns) {
    EXPECT_EQ(logHeader(ScenarioKind::Corrupt, 7, 960, "/dev/pts/3"),
              "# uego-sim scenario=corrupt seed=7 rate=960 device=/dev/pts/3\n"
              "# time offset kind bytes ratio supply status scenario/phase\n");
}

TEST(SimLog, ReadsBackWhatItWrote) {
    for (bool valid : {true, false}) {
        const SentItem item = frameItem(valid);
        std::string line = logLine(item);
        // parseLogLine is given the line without its trailing newline.
        line.pop_back();
        const auto read = parseLogLine(line);
        ASSERT_TRUE(read) << line;
        EXPECT_EQ(read->kind, SentItem::Kind::Frame);
        EXPECT_EQ(read->valid, valid);
        EXPECT_EQ(read->offset, item.offset);
        EXPECT_DOUBLE_EQ(read->seconds, item.seconds);
        EXPECT_EQ(read->bytes, std::vector<std::uint8_t>(item.bytes.begin(), item.bytes.end()));
        EXPECT_EQ(read->where, "mix/idle");
    }
    // A stray run is read back in full, here three bytes.
    const auto stray = parseLogLine("0.5 9 stray 22:05:22 - - stray stray/idle");
    ASSERT_TRUE(stray);
    EXPECT_EQ(stray->kind, SentItem::Kind::Stray);
    EXPECT_EQ(stray->bytes, (std::vector<std::uint8_t>{0x22, 0x05, 0x22}));
}

TEST(SimLog, CommentsAndMalformedLinesAreNoItems) {
    // Rejected are a blank line, a comment, a three-byte frame, an unknown status, a missing or
    // extra field, a non-hex byte, an unknown kind and a non-numeric time.
    for (const char* line :
         {"", "# time offset kind bytes ratio supply status scenario/phase",
          "1.0 4 frame 22:93:dc valid 147 220 mix/idle", "1.0 4 frame 22:93:dc:6e 147 220 good mix/idle",
          "1.0 4 frame 22:93:dc:6e 147 220 valid", "1.0 4 frame 22:93:dc:6e 147 220 valid mix/idle extra",
          "1.0 4 frame 22:93:zz:6e 147 220 valid mix/idle", "1.0 4 burst 22 - - stray mix/idle",
          "x 4 stray 22 - - stray mix/idle"})
        EXPECT_FALSE(parseLogLine(line)) << line;
}

}  // namespace
}  // namespace kelvaro::sim
