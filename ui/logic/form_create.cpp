// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "form_create.h"

#include "offline_look.h"

namespace kelvaro {

// Only fuel, display and warm-up are set here, and FormCreate copies exactly those three into the
// live state.
ReadoutState startState() {
    ReadoutState state;
    state.FuelType = kPetrol;
    state.DisplayType = kAirFuelRatio;
    state.WarmingUp = false;
    return state;
}

void FormCreate(ReadoutState& state, Elements& elements, PortOperations& port) {
    const ReadoutState start = startState();
    elements.setApplicationTitle(kApplicationTitle);
    state.FuelType = start.FuelType;
    state.DisplayType = start.DisplayType;
    // The marks come from the same start values as the state, so with petrol Petrol2 is checked
    // and Methanol1 and Propane1 cleared, and Lambda1 is checked only when the display is not
    // air/fuel ratio.
    elements.setChecked(Element::Petrol2, start.FuelType == kPetrol);
    elements.setChecked(Element::Methanol1, start.FuelType == kAlcohol);
    elements.setChecked(Element::Propane1, start.FuelType == kPropane);
    elements.setChecked(Element::AirFuelRatio1, start.DisplayType == kAirFuelRatio);
    elements.setChecked(Element::Lambda1, start.DisplayType != kAirFuelRatio);
    state.WarmingUp = start.WarmingUp;
    // Com1 is marked and Com2 cleared, while Com3 and Com4 are left as they are; no port is opened
    // here.
    elements.setChecked(Element::COM11, true);
    elements.setChecked(Element::Com21, false);
    port.setComPort(pnCOM1);
}

}  // namespace kelvaro
