// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Fixed-point texts of the readout: exactly one or two decimals, rounded half up, at least one
// digit before the separator, no sign, grouping or exponent. Independent of the C locale.
#pragma once

#include <string>
#include <string_view>

namespace kelvaro {

// The separator used when the user's decimal symbol cannot be read.
inline constexpr std::string_view kDefaultDecimalSeparator = ".";

// value >= 0 (a negative or non-finite value gives "0" + separator + zeros). The separator is the
// UTF-8 text of one character, normally the user's decimal symbol.
std::string formatOneDecimal(double value, std::string_view separator);
std::string formatTwoDecimals(double value, std::string_view separator);

}  // namespace kelvaro
