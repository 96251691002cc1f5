// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "refresh_tick.h"

#include <string>

#include "offline_look.h"
#include "readout_value.h"

namespace kelvaro {

std::string_view titlePrefix(std::int32_t displayType) {
    return displayType == kAirFuelRatio ? kAirFuelRatioTitlePrefix : kLambdaTitlePrefix;
}

void GetByteClick(ReadoutState& state, Elements& elements, std::string_view decimalSeparator) {
    if (!state.PortOpen) return;

    if (state.WarmingUp) elements.setCaption(Element::Label2, kWarmUpReadout);
    else elements.setCaption(Element::Label2, readingText(state, decimalSeparator));

    // A silent controller's last value must not stand in the task bar as if live: where the
    // digits grey, the title carries no reading (the count runs out at this tick's ageing).
    const bool heard = state.OnlineCount > 1;
    if (!elements.isApplicationActive() && heard) {
        // The title carries the value even in warm-up: it is the controller's raw reading.
        elements.setApplicationTitle(std::string(titlePrefix(state.DisplayType)) +
                                     readingText(state, decimalSeparator));
        state.TitleShowsReading = true;
    } else {
        restoreApplicationTitle(state, elements);
    }

    if (state.OnlineCount > 0) --state.OnlineCount;
    if (state.OnlineCount == 0) showOffline(elements);
}

}  // namespace kelvaro
