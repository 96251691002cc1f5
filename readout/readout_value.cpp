#include "readout_value.h"

#include <cmath>

#include "number_format.h"

namespace kelvaro {

namespace {

// The controller's supply voltage divider, as its firmware documents it: nine decimals, not 1/51.
constexpr long double kSupplyStep = 0.019607843L;
constexpr long double kSupplyScale = 3.2L;

constexpr int kKeptBits = 40;
// Smallest magnitude a 6-byte real with its 8-bit exponent holds.
constexpr long double kSmallestKept = 0x1p-128L;

}  // namespace

long double roundTo40BitSignificand(long double value) {
    if (!std::isfinite(value) || value == 0.0L) return value;
    if (std::fabs(value) < kSmallestKept) return 0.0L;
    int exponent = 0;
    const long double mantissa = std::frexp(std::fabs(value), &exponent);  // [0.5, 1)
    // All of this is exact: the scaled significand fits the 64-bit extended significand.
    const long double scaled = std::ldexp(mantissa, kKeptBits);
    long double kept = std::trunc(scaled);
    if (scaled - kept >= 0.5L) kept += 1.0L;  // the first dropped bit is added: half up in magnitude
    const long double rounded = std::ldexp(kept, exponent - kKeptBits);
    return value < 0 ? -rounded : rounded;
}

double CalcUego(const ReadoutState& state) {
    const long double petrolRatio =
        static_cast<long double>(state.RxFrame[kRatioIndex]) * kRatioByteStep;
    long double value = 0.0L;
    if (state.DisplayType == 1) {
        switch (state.FuelType) {
        case 2: value = (petrolRatio * kLambdaPerPetrolRatio) * kAlcoholStoichiometric; break;
        case 3: value = (petrolRatio * kLambdaPerPetrolRatio) * kPropaneStoichiometric; break;
        // FuelType is 1 from start-up on; any other code reads as petrol rather than garbage.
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

}  // namespace kelvaro
