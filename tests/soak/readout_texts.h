// Every text the readout can show, per fuel and display type, computed once, so a check can ask
// which ratio bytes a shown text stands for.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "number_format.h"
#include "readout_state.h"
#include "readout_value.h"

namespace kelvaro::soak {

struct Selection {
    int fuel = 1;     // FuelType: 1 Petrol, 2 Alcohol, 3 Propane
    int display = 1;  // DisplayType: 1 air/fuel ratio, 2 lambda
};

class ReadoutTexts {
public:
    explicit ReadoutTexts(const std::string& separator = ".") {
        for (int fuel = 1; fuel <= 3; ++fuel) {
            for (int display = 1; display <= 2; ++display) {
                ReadoutState state;
                state.FuelType = fuel;
                state.DisplayType = display;
                for (int ratio = 0; ratio < 256; ++ratio) {
                    state.RxFrame[kRatioIndex] = static_cast<std::uint8_t>(ratio);
                    const double value = CalcUego(state);
                    m_reading[index({fuel, display})][ratio] =
                        display == 1 ? formatOneDecimal(value, separator) : formatTwoDecimals(value, separator);
                }
            }
        }
        for (int supply = 0; supply < 256; ++supply)
            m_supply[supply] = supplyText(static_cast<std::uint8_t>(supply), separator);
    }

    const std::string& reading(Selection s, int ratio) const { return m_reading[index(s)][ratio]; }
    const std::string& supply(int supplyByte) const { return m_supply[supplyByte]; }
    static const char* titlePrefix(Selection s) { return s.display == 1 ? " AFR = " : " LAMBDA = "; }
    static int index(Selection s) { return (s.fuel - 1) * 2 + (s.display - 1); }
    static constexpr int kSelections = 6;

private:
    std::array<std::array<std::string, 256>, kSelections> m_reading;
    std::array<std::string, 256> m_supply;
};

}  // namespace kelvaro::soak
