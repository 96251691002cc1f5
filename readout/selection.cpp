// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "selection.h"

namespace kelvaro {

namespace {

// The menus are radio groups kept by hand: the chosen item first, then every other one cleared.
void checkOnly(Elements& elements, Element chosen, Element other1, Element other2) {
    elements.setChecked(chosen, true);
    elements.setChecked(other1, false);
    elements.setChecked(other2, false);
}

}  // namespace

void Petrol2Click(ReadoutState& state, Elements& elements) {
    state.FuelType = kPetrol;
    checkOnly(elements, Element::Petrol2, Element::Methanol1, Element::Propane1);
}

// Choosing alcohol makes CalcUego scale lambda by kAlcoholStoichiometric only while the air/fuel
// display is on; for example, ratio byte 147 gives petrol ratio 14.7, then lambda 1.0, shown as
// 6.4.
void Methanol1Click(ReadoutState& state, Elements& elements) {
    state.FuelType = kAlcohol;
    checkOnly(elements, Element::Methanol1, Element::Petrol2, Element::Propane1);
}

// With propane, the same byte 147 reads 15.5 in the air/fuel display.
void Propane1Click(ReadoutState& state, Elements& elements) {
    state.FuelType = kPropane;
    checkOnly(elements, Element::Propane1, Element::Petrol2, Element::Methanol1);
}

// The display group has two items, so both are set here directly instead of through checkOnly;
// readingDecimals then gives one decimal.
void AirFuelRatio1Click(ReadoutState& state, Elements& elements) {
    state.DisplayType = kAirFuelRatio;
    elements.setChecked(Element::AirFuelRatio1, true);
    elements.setChecked(Element::Lambda1, false);
    elements.setCaption(Element::Label3, kAirFuelRatioCaption);
}

// Lambda readings get two decimals, since readingDecimals treats every code other than
// kAirFuelRatio that way.
void Lambda1Click(ReadoutState& state, Elements& elements) {
    state.DisplayType = kLambda;
    elements.setChecked(Element::Lambda1, true);
    elements.setChecked(Element::AirFuelRatio1, false);
    elements.setCaption(Element::Label3, kLambdaCaption);
}

}  // namespace kelvaro
