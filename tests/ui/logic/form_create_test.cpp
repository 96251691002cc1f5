// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "form_create.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_elements.h"

namespace kelvaro {
namespace {

using test::FakeElements;

// Counts opens and closes and records every port selected, so the test can show FormCreate selects
// a port without opening or closing one.
class SelectingPort : public PortOperations {
public:
    bool OpenPort() override {
        ++opens;
        return true;
    }
    void ClosePort() override { ++closes; }
    void setComPort(TComPortNumber number) override { selected.push_back(number); }

    int opens = 0;
    int closes = 0;
    std::vector<TComPortNumber> selected;
};

// FormCreate over a state that is not fresh (a window made again in one run), so every field it
// owns must be written, and the marks follow what it wrote.
TEST(FormCreate, SetsTitleStartSelectionsAndComOneWithoutOpening) {
    // Every field is set away from its start value, so each one FormCreate resets can be seen to
    // change.
    ReadoutState state;
    state.FuelType = kPropane;
    state.DisplayType = kLambda;
    state.WarmingUp = true;
    state.OnlineCount = 4;
    FakeElements window;
    SelectingPort port;

    FormCreate(state, window, port);

    // The order is title, then the three fuel marks, the two display marks and the two COM marks.
    const std::vector<std::string> expected = {
        "title=Kelvaro UEGO",    "Petrol2.checked",   "Methanol1.unchecked", "Propane1.unchecked",
        "AirFuelRatio1.checked", "Lambda1.unchecked", "COM11.checked",       "Com21.unchecked",
    };
    EXPECT_EQ(window.log, expected);
    // Exactly one selection, of COM1.
    EXPECT_EQ(port.selected, std::vector<TComPortNumber>{pnCOM1});
    EXPECT_EQ(port.opens + port.closes, 0) << "the port opens at activation, not at creation";

    const ReadoutState start = startState();
    EXPECT_EQ(state.FuelType, start.FuelType);
    EXPECT_EQ(state.DisplayType, start.DisplayType);
    EXPECT_EQ(state.WarmingUp, start.WarmingUp);
    // Set to 4 before the call and still 4, which shows FormCreate leaves the online count alone.
    EXPECT_EQ(state.OnlineCount, 4) << "FormCreate leaves the rest of the state alone";
    EXPECT_FALSE(state.PortOpen);
}

TEST(FormCreate, StartStateIsPetrolAirFuelRatioPortClosed) {
    const ReadoutState start = startState();
    EXPECT_EQ(start.FuelType, kPetrol);
    EXPECT_EQ(start.DisplayType, kAirFuelRatio);
    EXPECT_FALSE(start.WarmingUp);
    EXPECT_FALSE(start.PortOpen);
    EXPECT_EQ(start.OnlineCount, 0);
    // The last good frame starts as a default-constructed Frame.
    EXPECT_EQ(start.LastGoodFrame, Frame{});
}

}  // namespace
}  // namespace kelvaro
