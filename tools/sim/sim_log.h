// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The --log record of what uego-sim sent: two comment lines, then one line per frame or stray
// run, in the order sent:
//
//   # uego-sim scenario=NAME seed=N rate=BYTES_PER_SECOND device=PATH
//   # time offset kind bytes ratio supply status scenario/phase
//   TIME OFFSET frame aa:bb:cc:dd RATIO SUPPLY valid|corrupt SCENARIO/PHASE
//   TIME OFFSET stray aa[:bb[:cc]] - - stray SCENARIO/PHASE
//
// TIME in seconds of line time (six decimals), OFFSET the stream position of the first byte,
// RATIO and SUPPLY the frame's bytes 2 and 3 in decimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_scenario.h"

namespace kelvaro::sim {

// The two comment lines, each ending in a newline.
std::string logHeader(ScenarioKind scenario, std::uint64_t seed, double bytesPerSecond, const std::string& device);

// The line of one item, ending in a newline.
std::string logLine(const SentItem& item);

// A log line read back.
struct LoggedItem {
    SentItem::Kind kind = SentItem::Kind::Frame;
    double seconds = 0;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;  // 4 for a frame, 1 to 3 for a stray run
    bool valid = false;               // a frame logged valid
    std::string where;                // "scenario/phase"
};

// Nothing for a comment, an empty or a malformed line.
std::optional<LoggedItem> parseLogLine(std::string_view line);

}  // namespace kelvaro::sim
