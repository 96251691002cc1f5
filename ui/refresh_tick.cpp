/*
 * While the port is open, each tick shows the CalcUego reading (or the warm-up text) in Label2,
 * puts it in the title when the application is inactive, and ages the online count toward the
 * offline look.
 */
#include "refresh_tick.h"

#include <string>

#include "number_format.h"
#include "readout_value.h"

namespace kelvaro {

namespace {

// DisplayType 1 gets one decimal, any other value two, with the caller's separator.
std::string formatForDisplay(const ReadoutState& state, double value, std::string_view separator) {
    return state.DisplayType == 1 ? formatOneDecimal(value, separator)
                                  : formatTwoDecimals(value, separator);
}

}  // namespace

void GetByteClick(ReadoutState& state, Elements& elements, std::string_view decimalSeparator) {
    if (!state.PortOpen) return;

    if (state.WarmingUp)
        elements.setCaption(Element::Label2, kWarmUpReadout);
    else
        elements.setCaption(Element::Label2, formatForDisplay(state, CalcUego(state), decimalSeparator));

    if (!elements.isApplicationActive()) {
        // The title carries the value even in warm-up: it is the controller's raw reading.
        const char* prefix = state.DisplayType == 1 ? " AFR = " : " LAMBDA = ";
        elements.setApplicationTitle(prefix + formatForDisplay(state, CalcUego(state), decimalSeparator));
        state.TitleShowsReading = true;
    } else {
        restoreApplicationTitle(state, elements);
    }

    // The count stops at 0: entering with 1 reaches 0 here and greys the readout, which repeats on
    // each later silent tick.
    if (state.OnlineCount > 0) --state.OnlineCount;
    if (state.OnlineCount == 0) showOffline(elements);
}

}  // namespace kelvaro
