// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The state the window's handlers hand to each other. The program holds exactly one instance
// for the whole run (see ui/); tests make their own. Nothing in it is ever saved.
#pragma once

#include <cstdint>

#include "frame.h"

namespace kelvaro {

// Codes of DisplayType: only kAirFuelRatio means the air/fuel ratio, every other value lambda.
inline constexpr std::int32_t kAirFuelRatio = 1;
inline constexpr std::int32_t kLambda = 2;

// Timer1's period: each refresh tick lowers OnlineCount by one.
inline constexpr std::int32_t kRefreshTickIntervalMs = 250;

// Codes of FuelType.
inline constexpr std::int32_t kPetrol = 1;
inline constexpr std::int32_t kAlcohol = 2;
inline constexpr std::int32_t kPropane = 3;

struct ReadoutState {
    Frame RxFrame{};                    // frame the readout uses; equals LastGoodFrame between events
    Frame LastGoodFrame{};              // last frame whose checksum matched (all zero before the first)
    bool PortOpen = false;              // the selected port is open; the refresh tick idles while false
    bool TitleShowsReading = false;     // the application title carries the reading
    bool WarmingUp = false;             // readout shows "00.0"
    std::int32_t OnlineCount = 0;       // online hold-off: +2 per chunk (below 5), -1 per tick; 0 = offline
    std::int32_t DisplayType = 0;       // kAirFuelRatio, anything else = lambda
    std::int32_t FuelType = 0;          // kPetrol, kAlcohol, kPropane (LPG)
    std::uint8_t ComputedChecksum = 0;  // checksum computed over the frame decoded last
};

}  // namespace kelvaro
