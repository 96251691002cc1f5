// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "readout_state.h"

namespace kelvaro {

// Factors of the value, each rounded to extended precision (a 64-bit significand on x86) before use.
// 1/14.7 is 1 divided by the already rounded 14.7: one unit in the last place above the extended
// number nearest to the exact 1/14.7.
inline constexpr long double kRatioByteStep = 0.1L;                 // ratio byte -> petrol AFR
inline constexpr long double kLambdaPerPetrolRatio = 1.0L / 14.7L;  // petrol AFR -> lambda
inline constexpr long double kAlcoholStoichiometric = 6.4L;         // lambda -> alcohol AFR
inline constexpr long double kPropaneStoichiometric = 15.5L;        // lambda -> propane AFR

// The shown value for the ratio byte of RxFrame, the fuel and the display type: an air/fuel
// ratio (DisplayType kAirFuelRatio) or lambda (any other DisplayType); 0 <= value < 27. Computed in extended
// precision where the compiler has it, then rounded to a 40-bit significand.
double CalcUego(const ReadoutState& state);

// Controller supply voltage in volts for a supply byte, rounded to a 40-bit significand.
double supplyVolts(std::uint8_t supplyByte);

// Supply voltage in the one-decimal format ("12.5" for byte 200).
std::string supplyText(std::uint8_t supplyByte, std::string_view separator);

// Decimals of a shown reading: one for the air/fuel ratio, two for lambda (any other code).
int readingDecimals(std::int32_t displayType);

// A reading as the window shows it: value in the format of readingDecimals(displayType).
std::string readingText(std::int32_t displayType, double value, std::string_view separator);
// The same for CalcUego(state) and the state's DisplayType.
std::string readingText(const ReadoutState& state, std::string_view separator);

// Rounds to a 40-bit significand, half up in magnitude; values below 2^-128 become 0.
long double roundTo40BitSignificand(long double value);

namespace detail {
// The same rounding for any long double format; the fast path above is checked against it.
long double roundTo40BitSignificandGeneric(long double value);
}  // namespace detail

}  // namespace kelvaro
