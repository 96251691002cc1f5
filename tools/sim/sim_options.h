// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Command line of uego-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim_scenario.h"

namespace kelvaro::sim {

struct SimOptions {
    ScenarioKind scenario = ScenarioKind::Mix;
    std::optional<std::uint64_t> seed;      // none: a fresh one per run
    std::optional<double> durationSeconds;  // none: until SIGINT/SIGTERM
    double bytesPerSecond = kLineBytesPerSecond;
    std::string device;    // empty: a new pseudo-terminal
    std::string linkPath;  // symlink to the device, removed on exit
    std::string logPath;   // one line per frame or stray run sent
    bool stats = false;    // summary on stderr at exit
    bool help = false;
};

struct ParsedOptions {
    SimOptions options;
    std::string error;  // one line, empty when the arguments were good
};

// args: the arguments after the program name. Accepts "--name value" and "--name=value".
ParsedOptions parseOptions(std::span<const std::string_view> args);

std::string helpText();

}  // namespace kelvaro::sim
