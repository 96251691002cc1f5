// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Every text the readout can show, per fuel and display type, computed once, so a check can ask
// which ratio bytes a shown text stands for.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "readout_state.h"
#include "readout_value.h"
#include "refresh_tick.h"

namespace kelvaro::soak {

struct Selection {
    int fuel = kPetrol;           // FuelType: kPetrol, kAlcohol, kPropane
    int display = kAirFuelRatio;  // DisplayType: kAirFuelRatio, kLambda
};

class ReadoutTexts {
public:
    explicit ReadoutTexts(const std::string& separator = ".") {
        for (int fuel = kPetrol; fuel <= kPropane; ++fuel) {
            for (int display = kAirFuelRatio; display <= kLambda; ++display) {
                ReadoutState state;
                state.FuelType = fuel;
                state.DisplayType = display;
                for (int ratio = 0; ratio < 256; ++ratio) {
                    state.RxFrame[kRatioIndex] = static_cast<std::uint8_t>(ratio);
                    m_reading[index({fuel, display})][ratio] = readingText(state, separator);
                }
            }
        }
        for (int supply = 0; supply < 256; ++supply)
            m_supply[supply] = supplyText(static_cast<std::uint8_t>(supply), separator);
    }

    const std::string& reading(Selection s, int ratio) const { return m_reading[index(s)][ratio]; }
    const std::string& supply(int supplyByte) const { return m_supply[supplyByte]; }
    static std::string titlePrefix(Selection s) { return std::string(kelvaro::titlePrefix(s.display)); }
    static int index(Selection s) { return (s.fuel - kPetrol) * 2 + (s.display - kAirFuelRatio); }
    static constexpr int kSelections = 6;

private:
    std::array<std::array<std::string, 256>, kSelections> m_reading;
    std::array<std::string, 256> m_supply;
};

}  // namespace kelvaro::soak
