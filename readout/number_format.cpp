// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "number_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelvaro {

namespace {

constexpr int kSignificantDigits = 18;
constexpr int kMaxShownDigits = 3;

// The value written with 18 significant digits, and the position of its decimal point.
struct Decimal {
    char digits[kSignificantDigits];
    int pointPosition;  // digits before the point; zero or negative below 1
};

// to_chars is locale-independent and correctly rounded, unlike printf.
Decimal toDecimal(double value) {
    char text[32];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, kSignificantDigits - 1);
    // text is "d.ddddddddddddddddde+XX" (or e-XX, e+XXX)
    Decimal decimal{};
    decimal.digits[0] = text[0];
    std::copy(text + 2, text + 1 + kSignificantDigits, decimal.digits + 1);
    const char* cursor = text + 2 + kSignificantDigits;  // sign of the exponent
    const bool negativeExponent = *cursor == '-';
    int exponent = 0;
    for (++cursor; cursor < result.ptr; ++cursor) exponent = exponent * 10 + (*cursor - '0');
    decimal.pointPosition = (negativeExponent ? -exponent : exponent) + 1;
    return decimal;
}

std::string formatFixed(double value, int decimals, std::string_view separator) {
    char kept[kMaxShownDigits];
    int keptCount = 0;
    int pointPosition = 0;

    if (std::isfinite(value) && value > 0) {
        const Decimal decimal = toDecimal(value);
        pointPosition = decimal.pointPosition;
        const int keep = std::min(kMaxShownDigits, pointPosition + decimals);
        if (keep < 0) {
            pointPosition = 0;  // below half a unit of the last shown place: zero
        } else {
            std::copy(decimal.digits, decimal.digits + keep, kept);
            keptCount = keep;
            if (decimal.digits[keep] >= '5') {
                int i = keep - 1;
                for (; i >= 0 && kept[i] == '9'; --i) kept[i] = '0';
                if (i >= 0) {
                    ++kept[i];
                } else {  // carried out of the first digit (or nothing was kept): a single 1
                    kept[0] = '1';
                    keptCount = 1;
                    ++pointPosition;
                }
            }
        }
    }

    // Kept digit i stands for 10^(pointPosition - 1 - i); places without one read 0.
    const auto digitAt = [&](int i) { return i >= 0 && i < keptCount ? kept[i] : '0'; };
    const int integerDigits = std::max(pointPosition, 1);
    std::string text;
    text.reserve(static_cast<std::size_t>(integerDigits) + separator.size() + static_cast<std::size_t>(decimals));
    if (pointPosition <= 0) text.push_back('0');
    else
        for (int i = 0; i < pointPosition; ++i) text.push_back(digitAt(i));
    text.append(separator);
    for (int place = 1; place <= decimals; ++place) text.push_back(digitAt(pointPosition - 1 + place));
    return text;
}

// The shown values come from one byte each, a few hundred in all, and are formatted again at
// every poll and tick; finding the decimal digits of a double is most of what that costs. The
// digits (without the separator) of recent values are kept, in a table indexed by the value's bits.
class RecentDigits {
public:
    std::string format(double value, int decimals, std::string_view separator) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        Entry& entry = m_entries[(bits * 0x9E3779B97F4A7C15u) >> (64 - kIndexBits)];
        if (entry.decimals != decimals || entry.bits != bits) {
            const std::string digits = formatFixed(value, decimals, {});
            if (digits.size() > sizeof entry.digits) return formatFixed(value, decimals, separator);
            entry.bits = bits;
            entry.decimals = decimals;
            entry.length = static_cast<std::uint8_t>(digits.size());
            std::memcpy(entry.digits, digits.data(), digits.size());
        }
        const std::size_t integerDigits = entry.length - static_cast<std::size_t>(decimals);
        std::string text;
        text.reserve(entry.length + separator.size());
        text.append(entry.digits, integerDigits);
        text.append(separator);
        text.append(entry.digits + integerDigits, static_cast<std::size_t>(decimals));
        return text;
    }

private:
    static constexpr int kIndexBits = 9;
    struct Entry {
        std::uint64_t bits = 0;
        int decimals = -1;  // none kept yet
        std::uint8_t length = 0;
        char digits[11];
    };
    std::array<Entry, std::size_t{1} << kIndexBits> m_entries{};
};

std::string formatKept(double value, int decimals, std::string_view separator) {
    thread_local RecentDigits recent;
    return recent.format(value, decimals, separator);
}

}  // namespace

std::string formatOneDecimal(double value, std::string_view separator) {
    return formatKept(value, 1, separator);
}

std::string formatTwoDecimals(double value, std::string_view separator) {
    return formatKept(value, 2, separator);
}

}  // namespace kelvaro
