// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "number_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace kelvaro {
namespace {

struct FormatCase {
    double value;
    const char* oneDecimal;
    const char* twoDecimals;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.oneDecimal << " / " << c.twoDecimals;
}

class NumberFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(NumberFormat, RoundsHalfUpWithFixedDecimals) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(formatOneDecimal(c.value, "."), c.oneDecimal) << c.value;
    EXPECT_EQ(formatTwoDecimals(c.value, "."), c.twoDecimals) << c.value;
}

const FormatCase kCases[] = {
    FormatCase{0.0, "0.0", "0.00"}, FormatCase{-0.0, "0.0", "0.00"}, FormatCase{14.7, "14.7", "14.70"},
    FormatCase{1.0, "1.0", "1.00"}, FormatCase{0.68, "0.7", "0.68"}, FormatCase{0.068, "0.1", "0.07"},
    FormatCase{0.0068, "0.0", "0.01"}, FormatCase{0.0049, "0.0", "0.00"},
    FormatCase{0.00049, "0.0", "0.00"},  // fewer than no digits kept
    FormatCase{1e-300, "0.0", "0.00"}, FormatCase{std::numeric_limits<double>::denorm_min(), "0.0", "0.00"},
    // Exact halves round up, unlike printf's round-half-even on the binary value.
    FormatCase{0.25, "0.3", "0.25"}, FormatCase{0.125, "0.1", "0.13"}, FormatCase{2.5, "2.5", "2.50"},
    FormatCase{0.05, "0.1", "0.05"},   // 0.05000000000000000277
    FormatCase{0.005, "0.0", "0.01"},  // 0.005000000000000000104: nothing kept, rounds to one unit
    FormatCase{1.005, "1.0", "1.00"},  // 1.00499999999999989
    FormatCase{0.15, "0.1", "0.15"},   // 0.149999999999999994
    // Carries out of the first digit.
    FormatCase{9.96, "10.0", "9.96"}, FormatCase{9.996, "10.0", "10.00"}, FormatCase{0.96, "1.0", "0.96"},
    FormatCase{0.995, "1.0", "0.99"},                                         // 0.994999999999999996
    FormatCase{0.9951, "1.0", "1.00"}, FormatCase{99.95, "100.0", "100.00"},  // 99.9500000000000028
    // Three significant digits at most: from ten on for two decimals, from a hundred for one.
    FormatCase{123.456, "123.0", "123.00"}, FormatCase{1234.56, "1230.0", "1230.00"},
    FormatCase{999.96, "1000.0", "1000.00"}, FormatCase{1e20, "100000000000000000000.0", "100000000000000000000.00"},
    FormatCase{26.8870748299, "26.9", "26.90"}, FormatCase{25.5, "25.5", "25.50"},
    // Nothing to show for what is not a value.
    FormatCase{-1.5, "0.0", "0.00"}, FormatCase{std::numeric_limits<double>::quiet_NaN(), "0.0", "0.00"},
    FormatCase{std::numeric_limits<double>::infinity(), "0.0", "0.00"}};

INSTANTIATE_TEST_SUITE_P(Values, NumberFormat, ::testing::ValuesIn(kCases));

// The digits of recent values are kept: a value formatted again, after others and with another
// separator or number of decimals in between, reads as it did the first time.
TEST(NumberFormatRepeated, SameTextWhateverCameBefore) {
    const auto withSeparator = [](std::string text, std::string_view separator) {
        return text.replace(text.find('.'), 1, separator);
    };
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < std::size(kCases); ++i) {
            const FormatCase& c = kCases[round == 1 ? std::size(kCases) - 1 - i : i];
            for (const std::string_view separator : {".", ",", "\u066B"}) {
                EXPECT_EQ(formatTwoDecimals(c.value, separator), withSeparator(c.twoDecimals, separator)) << c.value;
                EXPECT_EQ(formatOneDecimal(c.value, separator), withSeparator(c.oneDecimal, separator)) << c.value;
            }
        }
}

TEST(NumberFormatSeparator, IsPassedThroughAsGiven) {
    EXPECT_EQ(formatOneDecimal(14.7, ","), "14,7");
    EXPECT_EQ(formatTwoDecimals(1.0, ","), "1,00");
    EXPECT_EQ(formatOneDecimal(0.0, ","), "0,0");
    // U+066B ARABIC DECIMAL SEPARATOR, two bytes of UTF-8.
    EXPECT_EQ(formatOneDecimal(14.7, "\xD9\xAB"),
              "14\xD9\xAB"
              "7");
    EXPECT_EQ(formatTwoDecimals(0.07, "\xD9\xAB"),
              "0\xD9\xAB"
              "07");
    // U+2396 DECIMAL SEPARATOR KEY SYMBOL, three bytes.
    EXPECT_EQ(formatTwoDecimals(1.73, "\xE2\x8E\x96"),
              "1\xE2\x8E\x96"
              "73");
}

// Restores the numeric locale a test changed.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        m_saved = current ? current : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
            if (std::setlocale(LC_NUMERIC, name) && std::string(std::localeconv()->decimal_point) == ",") {
                m_name = name;
                return;
            }
        }
        std::setlocale(LC_NUMERIC, m_saved.c_str());
        GTEST_SKIP() << "no locale with a comma decimal point is installed (generate de_DE.UTF-8)";
    }
    void TearDown() override { std::setlocale(LC_NUMERIC, m_saved.c_str()); }

    std::string m_saved;
    std::string m_name;
};

TEST_F(CommaLocale, TextsDoNotFollowTheCLocale) {
    const std::vector<double> values = {0.0, 0.05, 0.068, 0.25, 1.0, 9.96, 14.7, 26.8870748299};
    std::vector<std::string> underComma;
    for (double v : values) {
        underComma.push_back(formatOneDecimal(v, "."));
        underComma.push_back(formatTwoDecimals(v, "."));
        underComma.push_back(formatOneDecimal(v, "\xD9\xAB"));
    }
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",") << m_name;

    std::setlocale(LC_NUMERIC, "C");
    std::vector<std::string> underC;
    for (double v : values) {
        underC.push_back(formatOneDecimal(v, "."));
        underC.push_back(formatTwoDecimals(v, "."));
        underC.push_back(formatOneDecimal(v, "\xD9\xAB"));
    }
    EXPECT_EQ(underComma, underC);
    EXPECT_EQ(underComma[4 * 3 + 0], "1.0");    // 1.0 in the one-decimal format
    EXPECT_EQ(underComma[6 * 3 + 1], "14.70");  // 14.7 in the two-decimal format
}

}  // namespace
}  // namespace kelvaro
