// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "readout_value.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "number_format.h"
#include "readout_state.h"

namespace kelvaro {
namespace {

// A 128-bit unsigned number as two 64-bit halves: no 32-bit target has a 128-bit integer type.
struct Wide {
    std::uint64_t high;
    std::uint64_t low;
    friend constexpr auto operator<=>(const Wide&, const Wide&) = default;
    friend constexpr Wide operator-(Wide a, Wide b) {
        return {a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low};
    }
};

// The exact product of two 64-bit numbers, from their 32-bit halves.
constexpr Wide product(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kHalf = 0xFFFFFFFF;
    const std::uint64_t lowLow = (a & kHalf) * (b & kHalf);
    const std::uint64_t highLow = (a >> 32) * (b & kHalf);
    const std::uint64_t lowHigh = (a & kHalf) * (b >> 32);
    const std::uint64_t highHigh = (a >> 32) * (b >> 32);
    const std::uint64_t middle = (lowLow >> 32) + (highLow & kHalf) + (lowHigh & kHalf);  // below 3 * 2^32
    return {highHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32), (middle << 32) | (lowLow & kHalf)};
}
static_assert(product(~std::uint64_t{0}, ~std::uint64_t{0}) == Wide{~std::uint64_t{0} - 1, 1});
static_assert(product(0x8B51D9AFE422D477, 147) - product(0x8B51D9AFE422D476, 147) == Wide{0, 147});

// A value as an exact fraction, from the decimal constants: r/10, /14.7, *6.4, *15.5.
struct Exact {
    std::uint64_t numerator;
    std::uint64_t denominator;
};

struct Selection {
    const char* name;
    std::int32_t fuelType;
    std::int32_t displayType;
    int decimals;
    Exact (*exact)(std::uint64_t ratioByte);
};

const Selection kSelections[] = {
    {"Petrol", kPetrol, kAirFuelRatio, 1,
     [](std::uint64_t r) {
         return Exact{r, 10};
     }},
    {"Alcohol", kAlcohol, kAirFuelRatio, 1,
     [](std::uint64_t r) {
         return Exact{32 * r, 735};
     }},  // r/10/14.7*6.4
    {"Propane", kPropane, kAirFuelRatio, 1,
     [](std::uint64_t r) {
         return Exact{31 * r, 294};
     }},  // r/10/14.7*15.5
    {"LambdaPetrol", kPetrol, kLambda, 2,
     [](std::uint64_t r) {
         return Exact{r, 147};
     }},  // r/10/14.7
    {"LambdaAlcohol", kAlcohol, kLambda, 2,
     [](std::uint64_t r) {
         return Exact{r, 147};
     }},
    {"LambdaPropane", kPropane, kLambda, 2,
     [](std::uint64_t r) {
         return Exact{r, 147};
     }},
};

// The fraction rounded half up to the given decimals, written out with "." as the separator.
std::string roundedText(Exact x, int decimals) {
    const std::uint64_t scale = decimals == 1 ? 10 : 100;
    const std::uint64_t units = (2 * x.numerator * scale + x.denominator) / (2 * x.denominator);
    std::string fraction = std::to_string(units % scale);
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    return std::to_string(units / scale) + "." + fraction;
}

// The fraction rounded half up to a 40-bit significand. Long division, one bit at a time, so that
// nothing but the remainder (below the denominator) and the 40-bit quotient is ever held.
double roundedTo40Bits(Exact x) {
    if (x.numerator == 0) return 0.0;
    std::uint64_t units = x.numerator / x.denominator;  // every value here is below 2^39
    std::uint64_t remainder = x.numerator % x.denominator;
    int shift = 0;  // units = floor(value * 2^shift), in [2^39, 2^40) when done
    for (; units < (std::uint64_t{1} << 39); ++shift) {
        remainder *= 2;
        units = 2 * units + (remainder >= x.denominator ? 1 : 0);
        if (remainder >= x.denominator) remainder -= x.denominator;
    }
    if (2 * remainder >= x.denominator) ++units;  // half up
    return std::ldexp(static_cast<double>(units), -shift);
}

ReadoutState stateFor(const Selection& s, int ratioByte) {
    ReadoutState state;
    state.FuelType = s.fuelType;
    state.DisplayType = s.displayType;
    state.RxFrame[kRatioIndex] = static_cast<std::uint8_t>(ratioByte);
    return state;
}

std::string shownText(const Selection& s, double value) {
    return s.decimals == 1 ? formatOneDecimal(value, ".") : formatTwoDecimals(value, ".");
}

TEST(CalcUego, TextOfEveryRatioByteIsTheExactValueRoundedHalfUp) {
    for (const Selection& s : kSelections) {
        for (int r = 0; r < 256; ++r) {
            const double value = CalcUego(stateFor(s, r));
            EXPECT_EQ(shownText(s, value), roundedText(s.exact(r), s.decimals)) << s.name << " r=" << r;
        }
    }
}

// Extended precision, then the 40-bit passage, lands on the exact value rounded to 40 bits.
TEST(CalcUego, ValueIsTheExactValueRoundedTo40Bits) {
    for (const Selection& s : kSelections) {
        for (int r = 0; r < 256; ++r) {
            const Exact exact = s.exact(r);
            const double value = CalcUego(stateFor(s, r));
            EXPECT_EQ(value, roundedTo40Bits(exact)) << s.name << " r=" << r;
            const long double error = std::fabs(static_cast<long double>(value) * exact.denominator -
                                                static_cast<long double>(exact.numerator));
            EXPECT_LE(error, 1e-12L * exact.numerator) << s.name << " r=" << r;
        }
    }
}

struct TextRow {
    int ratioByte;
    const char* petrol;
    const char* alcohol;
    const char* propane;
    const char* lambda;
};

TEST(CalcUego, TextsOfTheReadoutTable) {
    const TextRow rows[] = {
        {0, "0.0", "0.0", "0.0", "0.00"},      {1, "0.1", "0.0", "0.1", "0.01"},
        {10, "1.0", "0.4", "1.1", "0.07"},     {14, "1.4", "0.6", "1.5", "0.10"},
        {100, "10.0", "4.4", "10.5", "0.68"},  {147, "14.7", "6.4", "15.5", "1.00"},
        {200, "20.0", "8.7", "21.1", "1.36"},  {248, "24.8", "10.8", "26.1", "1.69"},
        {254, "25.4", "11.1", "26.8", "1.73"}, {255, "25.5", "11.1", "26.9", "1.73"},
    };
    for (const TextRow& row : rows) {
        EXPECT_EQ(shownText(kSelections[0], CalcUego(stateFor(kSelections[0], row.ratioByte))), row.petrol);
        EXPECT_EQ(shownText(kSelections[1], CalcUego(stateFor(kSelections[1], row.ratioByte))), row.alcohol);
        EXPECT_EQ(shownText(kSelections[2], CalcUego(stateFor(kSelections[2], row.ratioByte))), row.propane);
        for (int i = 3; i < 6; ++i)
            EXPECT_EQ(shownText(kSelections[i], CalcUego(stateFor(kSelections[i], row.ratioByte))), row.lambda)
                << kSelections[i].name << " r=" << row.ratioByte;
    }
}

// Only kAirFuelRatio is the air/fuel ratio; every other code reads as lambda, with two decimals.
TEST(CalcUego, AnyDisplayTypeButOneIsLambda) {
    for (std::int32_t displayType : {0, 2, 3, -1}) {
        ReadoutState state = stateFor(kSelections[2], 147);
        state.DisplayType = displayType;
        EXPECT_EQ(readingText(state, "."), "1.00") << displayType;
    }
    ReadoutState state = stateFor(kSelections[2], 147);
    state.DisplayType = kAirFuelRatio;
    EXPECT_EQ(readingText(state, ","), "15,5") << "propane";
}

TEST(LambdaFactor, IsOneOverTheRoundedFourteenPointSeven) {
    if (LDBL_MANT_DIG != 64) GTEST_SKIP() << "long double is not the 80-bit extended format here";
    constexpr std::uint64_t kSignificand = 0x8B51D9AFE422D477;
    EXPECT_EQ(kLambdaPerPetrolRatio, std::ldexp(static_cast<long double>(kSignificand), -67));
    int exponent = 0;
    const long double mantissa = std::frexp(kLambdaPerPetrolRatio, &exponent);
    EXPECT_EQ(static_cast<std::uint64_t>(std::ldexp(mantissa, 64)), kSignificand);
    EXPECT_EQ(exponent, -3);  // 0.068 = 0.544 * 2^-3, so value = significand * 2^(-3-64)

    // One unit in the last place above the extended number nearest to 10/147.
    const Wide target{10 << 3, 0};  // 10 * 2^67
    const Wide above = product(kSignificand, 147);
    const Wide below = product(kSignificand - 1, 147);
    EXPECT_GT(above, target);
    EXPECT_LT(target - below, above - target);
}

struct RoundCase {
    long double value;
    long double rounded;
};

TEST(RoundTo40BitSignificand, KeepsFortyBitsAndAddsTheFirstDroppedBit) {
    if (LDBL_MANT_DIG < 48) GTEST_SKIP() << "long double is too narrow to show the dropped bits";
    const auto two = [](int e) { return std::ldexp(1.0L, e); };
    const RoundCase cases[] = {
        {0.0L, 0.0L},
        {1.0L, 1.0L},
        {1.0L + two(-39), 1.0L + two(-39)},             // last kept bit
        {1.0L + two(-40), 1.0L + two(-39)},             // exactly half: up
        {std::nextafter(1.0L + two(-40), 0.0L), 1.0L},  // just below half: down
        {1.0L + two(-41), 1.0L},
        {2.0L - two(-41), 2.0L},                   // carries into the exponent
        {-(1.0L + two(-40)), -(1.0L + two(-39))},  // half up in magnitude
        {-(1.0L + two(-41)), -1.0L},
        {26.0L + two(-36), 26.0L + two(-35)},  // 26 = 1.625 * 2^4
        {two(-128), two(-128)},                // smallest that the 8-bit exponent holds
        {two(-128) * (1.0L + two(-40)), two(-128) * (1.0L + two(-39))},
        {two(-129), 0.0L},
        {two(-128) - two(-150), 0.0L},
        {-two(-129), 0.0L},
    };
    for (const RoundCase& c : cases) {
        EXPECT_EQ(roundTo40BitSignificand(c.value), c.rounded) << static_cast<double>(c.value);
        EXPECT_EQ(detail::roundTo40BitSignificandGeneric(c.value), c.rounded) << static_cast<double>(c.value);
    }
    EXPECT_TRUE(std::isnan(roundTo40BitSignificand(std::numeric_limits<long double>::quiet_NaN())));
    EXPECT_EQ(roundTo40BitSignificand(std::numeric_limits<long double>::infinity()),
              std::numeric_limits<long double>::infinity());
}

// The bit-level fast path and the frexp/ldexp one agree on values of every bit pattern.
TEST(RoundTo40BitSignificand, FastPathAgreesWithGenericOne) {
    std::mt19937_64 random(20240615);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = random();
        // Also significands that carry out of the top bit, and exact halves.
        const std::uint64_t significand = i % 3 == 0   ? bits | 0xFFFFFFFFFF800000ULL
                                          : i % 3 == 1 ? (bits & ~0xFFFFFFULL) | 0x800000ULL
                                                       : bits;
        const int exponent = static_cast<int>(random() % 300) - 150;
        long double value = std::ldexp(static_cast<long double>(significand | (1ULL << 63)), exponent - 63);
        if (i % 2) value = -value;
        ASSERT_EQ(roundTo40BitSignificand(value), detail::roundTo40BitSignificandGeneric(value))
            << std::hex << significand << std::dec << " * 2^" << exponent;
    }
}

TEST(SupplyVolts, TextOfEveryByteIsTheExactProductRoundedHalfUp) {
    for (int b = 0; b < 256; ++b) {
        // 0.019607843 * 3.2 = 0.0627450976 exactly
        const Exact exact{627450976ULL * static_cast<std::uint64_t>(b), 10000000000ULL};
        EXPECT_EQ(supplyText(static_cast<std::uint8_t>(b), "."), roundedText(exact, 1)) << "byte " << b;
        EXPECT_EQ(supplyVolts(static_cast<std::uint8_t>(b)), roundedTo40Bits(exact)) << "byte " << b;
    }
}

TEST(SupplyVolts, Examples) {
    const std::pair<int, const char*> examples[] = {{0, "0.0"},   {1, "0.1"},    {51, "3.2"},   {128, "8.0"},
                                                    {147, "9.2"}, {200, "12.5"}, {254, "15.9"}, {255, "16.0"}};
    for (const auto& [b, text] : examples) EXPECT_EQ(supplyText(static_cast<std::uint8_t>(b), "."), text) << b;
    EXPECT_EQ(supplyText(200, ","), "12,5");
}

}  // namespace
}  // namespace kelvaro
