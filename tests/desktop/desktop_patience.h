// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// How long the desktop tests wait. Generous: on a busy machine a desktop takes minutes to come up,
// and a limit costs time only when the awaited thing never comes.
#pragma once

#include <chrono>

namespace kelvaro::test {

// For anything a test waits for once the desktop is up.
inline constexpr std::chrono::seconds kPatience{60};
// For a desktop's start.
inline constexpr std::chrono::seconds kStartPatience{240};

}  // namespace kelvaro::test
