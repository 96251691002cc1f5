// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "readout_value.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "number_format.h"

namespace kelvaro {

namespace {

// Volts per supply step with its nine decimals, not 1/51: the shown texts are pinned to this product.
constexpr long double kSupplyStep = 0.019607843L;
constexpr long double kSupplyScale = 3.2L;

constexpr int kKeptBits = 40;
// Smallest magnitude a 6-byte real with its 8-bit exponent holds.
constexpr long double kSmallestKept = 0x1p-128L;

}  // namespace

#if LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && (defined(__x86_64__) || defined(__i386__))
#define KELVARO_X87_EXTENDED 1
#else
#define KELVARO_X87_EXTENDED 0
#endif

#if KELVARO_X87_EXTENDED
// x87 extended as x86 lays it out: 64-bit significand with explicit leading bit, then sign and
// 15-bit exponent (m68k has the format in another byte order). Bit work here is several times
// faster than frexp/ldexp, and this runs on every chunk and tick.
long double roundTo40BitSignificand(long double value) {
    constexpr std::uint64_t kDroppedMask = (std::uint64_t{1} << (64 - kKeptBits)) - 1;
    constexpr std::uint64_t kFirstDropped = std::uint64_t{1} << (63 - kKeptBits);
    constexpr int kBias = 16383;
    std::uint64_t significand = 0;
    std::uint16_t signAndExponent = 0;
    std::memcpy(&significand, &value, sizeof significand);
    std::memcpy(&signAndExponent, reinterpret_cast<const unsigned char*>(&value) + sizeof significand,
                sizeof signAndExponent);
    const int exponent = signAndExponent & 0x7FFF;
    if (exponent == 0x7FFF) return value;     // infinity or NaN
    if (exponent < kBias - 128) return 0.0L;  // zero, or below the 8-bit exponent
    significand += kFirstDropped;             // half up in magnitude
    if (significand < kFirstDropped) {        // carried out of the top bit
        significand = std::uint64_t{1} << 63;
        ++signAndExponent;
    }
    significand &= ~kDroppedMask;
    long double rounded = 0.0L;
    std::memcpy(&rounded, &significand, sizeof significand);
    std::memcpy(reinterpret_cast<unsigned char*>(&rounded) + sizeof significand, &signAndExponent,
                sizeof signAndExponent);
    return rounded;
}
#endif

namespace detail {

long double roundTo40BitSignificandGeneric(long double value) {
    if (!std::isfinite(value)) return value;
    if (std::fabs(value) < kSmallestKept) return 0.0L;
    int exponent = 0;
    const long double mantissa = std::frexp(std::fabs(value), &exponent);  // [0.5, 1)
    // All of this is exact: the scaled significand fits the long double significand.
    const long double scaled = std::ldexp(mantissa, kKeptBits);
    long double kept = std::trunc(scaled);
    if (scaled - kept >= 0.5L) kept += 1.0L;  // the first dropped bit is added: half up in magnitude
    const long double rounded = std::ldexp(kept, exponent - kKeptBits);
    return value < 0 ? -rounded : rounded;
}

}  // namespace detail

#if !KELVARO_X87_EXTENDED
long double roundTo40BitSignificand(long double value) {
    return detail::roundTo40BitSignificandGeneric(value);
}
#endif

double CalcUego(const ReadoutState& state) {
    const long double petrolRatio = static_cast<long double>(state.RxFrame[kRatioIndex]) * kRatioByteStep;
    long double value = 0.0L;
    if (state.DisplayType == kAirFuelRatio) {
        switch (state.FuelType) {
            case kAlcohol: value = (petrolRatio * kLambdaPerPetrolRatio) * kAlcoholStoichiometric; break;
            case kPropane: value = (petrolRatio * kLambdaPerPetrolRatio) * kPropaneStoichiometric; break;
            // FuelType is kPetrol from start-up on; any other code reads as petrol rather than garbage.
            default: value = petrolRatio; break;
        }
    } else {
        value = petrolRatio * kLambdaPerPetrolRatio;
    }
    // Exact: 40 significant bits fit a double.
    return static_cast<double>(roundTo40BitSignificand(value));
}

double supplyVolts(std::uint8_t supplyByte) {
    const long double volts = (static_cast<long double>(supplyByte) * kSupplyStep) * kSupplyScale;
    return static_cast<double>(roundTo40BitSignificand(volts));
}

std::string supplyText(std::uint8_t supplyByte, std::string_view separator) {
    return formatOneDecimal(supplyVolts(supplyByte), separator);
}

int readingDecimals(std::int32_t displayType) {
    return displayType == kAirFuelRatio ? 1 : 2;
}

std::string readingText(std::int32_t displayType, double value, std::string_view separator) {
    return readingDecimals(displayType) == 1 ? formatOneDecimal(value, separator) : formatTwoDecimals(value, separator);
}

std::string readingText(const ReadoutState& state, std::string_view separator) {
    return readingText(state.DisplayType, CalcUego(state), separator);
}

}  // namespace kelvaro
