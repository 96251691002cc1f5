// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "selection.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fake_elements.h"
#include "form_create.h"
#include "number_format.h"
#include "readout_state.h"
#include "readout_value.h"

namespace kelvaro {
namespace {

using test::FakeElements;
using Handler = void (*)(ReadoutState&, Elements&);
using Log = std::vector<std::string>;

// The state and menu marks that start-up leaves: Petrol and Air Fuel Ratio.
struct Window {
    Window() {
        elements.setChecked(Element::Petrol2, true);
        elements.setChecked(Element::AirFuelRatio1, true);
        // The log is cleared after marking the start-up items, so expected call lists in the tests
        // hold only what a handler itself does.
        elements.log.clear();
    }
    ReadoutState state = startState();
    FakeElements elements;
};

// A fuelType or displayType of 0 means the handler must leave that field as it was before the
// call; calls is the exact ordered log the handler must produce, and label3 is the caption
// afterwards.
struct HandlerCase {
    const char* name;
    Handler handler;
    std::int32_t fuelType;
    std::int32_t displayType;
    Log calls;
    std::string label3;
};

void PrintTo(const HandlerCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuHandler : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(MenuHandler, SetsSelectionThenMarksOfItsGroupThenCaption) {
    const HandlerCase& c = GetParam();
    Window w;
    // Start from the other end of both groups so every mark really moves.
    Propane1Click(w.state, w.elements);
    Lambda1Click(w.state, w.elements);
    // Propane1Click already made Propane current, so Methanol is chosen first; otherwise
    // Propane1Click would find its item selected and move no mark. Lambda1Click is handled the
    // same way with AirFuelRatio1Click.
    if (c.handler == Propane1Click) Methanol1Click(w.state, w.elements);
    if (c.handler == Lambda1Click) AirFuelRatio1Click(w.state, w.elements);
    // The copy supplies the expected value for any field the case marks with 0.
    const ReadoutState before = w.state;
    w.elements.log.clear();

    // Only this call's log is compared, so the order of the checked, unchecked and caption calls
    // is checked too.
    c.handler(w.state, w.elements);

    // For example, AirFuelRatio1Click has fuelType 0, so FuelType must stay at Propane, which the
    // setup left.
    EXPECT_EQ(w.state.FuelType, c.fuelType == 0 ? before.FuelType : c.fuelType);
    EXPECT_EQ(w.state.DisplayType, c.displayType == 0 ? before.DisplayType : c.displayType);
    EXPECT_EQ(w.elements.log, c.calls);
    // Fuel handlers write no caption in their expected log, so Label3 keeps "   Lambda" from the
    // Lambda1Click in the setup.
    EXPECT_EQ(w.elements.caption(Element::Label3), c.label3);
    // The booleans add up as 0 or 1, so each group must end with exactly one item checked.
    const int fuelMarks = w.elements.isChecked(Element::Petrol2) + w.elements.isChecked(Element::Methanol1) +
                          w.elements.isChecked(Element::Propane1);
    const int displayMarks = w.elements.isChecked(Element::AirFuelRatio1) + w.elements.isChecked(Element::Lambda1);
    EXPECT_EQ(fuelMarks, 1);
    EXPECT_EQ(displayMarks, 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Handlers, MenuHandler,
    ::testing::Values(
        HandlerCase{"Petrol2Click", Petrol2Click, 1, 0,
                    {"Petrol2.checked", "Methanol1.unchecked", "Propane1.unchecked"}, "   Lambda"},
        HandlerCase{"Methanol1Click", Methanol1Click, 2, 0,
                    {"Methanol1.checked", "Petrol2.unchecked", "Propane1.unchecked"}, "   Lambda"},
        HandlerCase{"Propane1Click", Propane1Click, 3, 0,
                    {"Propane1.checked", "Petrol2.unchecked", "Methanol1.unchecked"}, "   Lambda"},
        HandlerCase{"AirFuelRatio1Click", AirFuelRatio1Click, 0, 1,
                    {"AirFuelRatio1.checked", "Lambda1.unchecked", "Label3.caption=Air Fuel Ratio"},
                    "Air Fuel Ratio"},
        HandlerCase{"Lambda1Click", Lambda1Click, 0, 2,
                    {"Lambda1.checked", "AirFuelRatio1.unchecked", "Label3.caption=   Lambda"}, "   Lambda"}),
    [](const ::testing::TestParamInfo<HandlerCase>& info) { return std::string(info.param.name); });
// clang-format on

// Choosing the item already selected leaves selection, marks and Label3 as they were.
TEST(MenuHandlerAgain, ChangesNothing) {
    for (Handler handler : {Petrol2Click, Methanol1Click, Propane1Click, AirFuelRatio1Click, Lambda1Click}) {
        // A fresh Window for each handler, so no handler sees another's selection.
        Window w;
        handler(w.state, w.elements);
        const ReadoutState state = w.state;
        // Copies of all marks and captions after the first call; the second call must leave both
        // unchanged.
        const auto checked = w.elements.checked;
        const auto captions = w.elements.captions;
        handler(w.state, w.elements);
        EXPECT_EQ(w.state.FuelType, state.FuelType);
        EXPECT_EQ(w.state.DisplayType, state.DisplayType);
        EXPECT_EQ(w.elements.checked, checked);
        EXPECT_EQ(w.elements.captions, captions);
    }
}

// With lambda shown a fuel change moves the marks only; it counts again back on air/fuel ratio.
TEST(MenuHandlerAgain, FuelChangeUnderLambdaShowsOnReturnToAirFuelRatio) {
    Window w;
    // Ratio byte 147 gives lambda 147/147 = 1.00 and, for alcohol, an air/fuel ratio of 32 * 147 /
    // 735 = 6.4.
    w.state.RxFrame[kRatioIndex] = 147;
    Lambda1Click(w.state, w.elements);
    const std::string lambda = formatTwoDecimals(CalcUego(w.state), ".");
    Methanol1Click(w.state, w.elements);
    EXPECT_TRUE(w.elements.isChecked(Element::Methanol1));
    EXPECT_FALSE(w.elements.isChecked(Element::Petrol2));
    // Lambda does not depend on the fuel, so choosing Methanol leaves the text at 1.00.
    EXPECT_EQ(formatTwoDecimals(CalcUego(w.state), "."), lambda);
    EXPECT_EQ(lambda, "1.00");
    AirFuelRatio1Click(w.state, w.elements);
    // Once air/fuel ratio is shown again, the Methanol selection made under lambda applies.
    EXPECT_EQ(formatOneDecimal(CalcUego(w.state), "."), "6.4");
}

// A selection leaves the frames, the warm-up state and the online count alone.
TEST(MenuHandlerAgain, ResetsNothingElse) {
    for (Handler handler : {Petrol2Click, Methanol1Click, Propane1Click, AirFuelRatio1Click, Lambda1Click}) {
        Window w;
        // Every field gets a value other than its start-up one, so a handler that reset any of
        // them would fail the checks below.
        w.state.RxFrame = w.state.LastGoodFrame = {0x22, 147, 200, 130};
        w.state.WarmingUp = true;
        w.state.OnlineCount = 5;
        w.state.PortOpen = true;
        w.state.ComputedChecksum = 130;
        handler(w.state, w.elements);
        EXPECT_EQ(w.state.RxFrame, (Frame{0x22, 147, 200, 130}));
        EXPECT_EQ(w.state.LastGoodFrame, (Frame{0x22, 147, 200, 130}));
        EXPECT_TRUE(w.state.WarmingUp);
        EXPECT_EQ(w.state.OnlineCount, 5);
        EXPECT_TRUE(w.state.PortOpen);
        EXPECT_EQ(w.state.ComputedChecksum, 130);
    }
}

}  // namespace
}  // namespace kelvaro
