// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Fuel-type and display-type menus: each handler sets its selection, the check marks of its whole
// group, and (display only) the caption of Label3. The readout follows at the next refresh tick.
#pragma once

#include <string_view>

#include "elements.h"
#include "readout_state.h"

namespace kelvaro {

void Petrol2Click(ReadoutState& state, Elements& elements);
void Methanol1Click(ReadoutState& state, Elements& elements);
void Propane1Click(ReadoutState& state, Elements& elements);
void AirFuelRatio1Click(ReadoutState& state, Elements& elements);
void Lambda1Click(ReadoutState& state, Elements& elements);

inline constexpr std::string_view kAirFuelRatioCaption = "Air Fuel Ratio";
inline constexpr std::string_view kLambdaCaption = "   Lambda";

}  // namespace kelvaro
