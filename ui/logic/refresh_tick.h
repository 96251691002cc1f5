// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#pragma once

#include <cstdint>
#include <string_view>

#include "elements.h"
#include "readout_state.h"

namespace kelvaro {

inline constexpr std::string_view kWarmUpReadout = "00.0";

// What stands before the reading in the application title while the program is in the background.
inline constexpr std::string_view kAirFuelRatioTitlePrefix = " AFR = ";
inline constexpr std::string_view kLambdaTitlePrefix = " LAMBDA = ";
std::string_view titlePrefix(std::int32_t displayType);

// Timer1's tick (every 250 ms): while the port is open, show the reading in Label2 ("00.0" in
// warm-up), carry it in the application title while the program is in the background, and age
// the online count, greying the readout when it reaches 0. Does nothing while the port is closed.
void GetByteClick(ReadoutState& state, Elements& elements, std::string_view decimalSeparator);

}  // namespace kelvaro
