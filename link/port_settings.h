// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The settings the window gives its serial component, and the doctor explains the window by.
#pragma once

#include <cstdint>

namespace kelvaro {

// One read of at most kComPortInBufSize bytes every kComPortPollingDelayMs milliseconds.
inline constexpr std::uint16_t kComPortInBufSize = 100;
inline constexpr std::uint16_t kComPortPollingDelayMs = 100;

}  // namespace kelvaro
