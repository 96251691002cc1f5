// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "refresh_tick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fake_elements.h"
#include "form_create.h"
#include "frame.h"
#include "frame_decoder.h"

namespace kelvaro {
namespace {

using test::CountingQueue;
using test::FakeElements;

class RefreshTick : public ::testing::Test {
protected:
    void SetUp() override {
        state = startState();
        state.PortOpen = true;
    }
    void tick(std::string_view sep = ".") { GetByteClick(state, window, sep); }
    void receive(std::vector<std::uint8_t> chunk) { decodeChunk(state, chunk, window, queue, "."); }
    void receiveFrame(std::uint8_t ratio, std::uint8_t supply = 200) {
        const Frame f = makeFrame(ratio, supply);
        receive({f[0], f[1], f[2], f[3], f[0], f[1], f[2], f[3]});
    }

    ReadoutState state;
    FakeElements window;
    CountingQueue queue;
};

TEST_F(RefreshTick, DoesNothingAtAllWhilePortIsClosed) {
    receiveFrame(147);
    state.PortOpen = false;
    window.log.clear();
    window.active = false;
    const int count = state.OnlineCount;
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_TRUE(window.log.empty());
    EXPECT_EQ(state.OnlineCount, count);
    EXPECT_EQ(window.title, "Kelvaro UEGO");
    EXPECT_FALSE(state.TitleShowsReading);
}

TEST_F(RefreshTick, FirstTickWithoutDataShowsStartFrameGreyed) {
    struct Case {
        std::int32_t display;
        const char* text;
    };
    for (const Case& c : {Case{1, "0.0"}, Case{2, "0.00"}}) {
        SetUp();
        FakeElements fresh;
        state.DisplayType = c.display;
        GetByteClick(state, fresh, ".");
        EXPECT_EQ(fresh.caption(Element::Label2), c.text);
        EXPECT_FALSE(fresh.isEnabled(Element::Label2));
        EXPECT_FALSE(fresh.isChecked(Element::CheckBox2));
        EXPECT_FALSE(fresh.isVisible(Element::Label9));
    }
}

TEST_F(RefreshTick, ReadoutFollowsFrameFuelAndDisplay) {
    struct Case {
        std::uint8_t ratio;
        std::int32_t fuel, display;
        const char* sep;
        const char* text;
    };
    const Case cases[] = {
        {147, 1, 1, ".", "14.7"}, {147, 2, 1, ".", "6.4"},  {147, 3, 1, ".", "15.5"}, {147, 1, 2, ".", "1.00"},
        {147, 3, 2, ".", "1.00"}, {147, 1, 1, ",", "14,7"}, {147, 1, 2, ",", "1,00"}, {254, 1, 1, ".", "25.4"},
        {254, 1, 2, ".", "1.73"}, {100, 1, 7, ".", "0.68"},  // any display type but 1 is lambda
    };
    for (const Case& c : cases) {
        receiveFrame(c.ratio);
        state.FuelType = c.fuel;
        state.DisplayType = c.display;
        tick(c.sep);
        EXPECT_EQ(window.caption(Element::Label2), c.text) << int(c.ratio) << " fuel " << c.fuel;
    }
}

TEST_F(RefreshTick, WarmUpShowsFixedTextButTitleCarriesValue) {
    receiveFrame(147);
    receive({1, 2, 3});  // a short chunk: warm-up
    ASSERT_TRUE(state.WarmingUp);
    window.active = false;
    for (std::int32_t display : {1, 2}) {
        state.DisplayType = display;
        tick(",");
        EXPECT_EQ(window.caption(Element::Label2), "00.0");
        EXPECT_EQ(window.title, display == 1 ? " AFR = 14,7" : " LAMBDA = 1,00");
    }
}

TEST_F(RefreshTick, TitleCarriesReadingOnlyInBackground) {
    receiveFrame(147);
    window.active = false;
    tick();
    EXPECT_EQ(window.title, " AFR = 14.7");
    EXPECT_TRUE(state.TitleShowsReading);
    state.DisplayType = 2;
    receiveFrame(147);
    tick();
    EXPECT_EQ(window.title, " LAMBDA = 1.00");

    window.active = true;
    window.log.clear();
    tick();
    EXPECT_EQ(window.title, "Kelvaro UEGO");
    EXPECT_FALSE(state.TitleShowsReading);
    tick();  // restored once, not rewritten every tick
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "title=Kelvaro UEGO"), 1);
}

// Where the digits grey, a reading in the task bar would look live: the title gives it up on the
// tick the indicator goes off, and takes the reading again with the next frames.
TEST_F(RefreshTick, SilentControllerLeavesNoReadingInTheTitle) {
    window.active = false;
    tick();  // nothing heard since the start: the start frame's 0.0 is no reading
    EXPECT_EQ(window.title, "Kelvaro UEGO");
    EXPECT_FALSE(state.TitleShowsReading);

    receiveFrame(147);
    tick();
    EXPECT_EQ(window.title, " AFR = 14.7");
    ASSERT_TRUE(window.isChecked(Element::CheckBox2));
    int ticks = 0;
    while (window.isChecked(Element::CheckBox2) && ticks < 20) {
        EXPECT_EQ(window.title, " AFR = 14.7") << "the title gave up the reading while the indicator is on";
        tick();
        ++ticks;
    }
    ASSERT_FALSE(window.isChecked(Element::CheckBox2));
    EXPECT_EQ(window.title, "Kelvaro UEGO");
    EXPECT_FALSE(state.TitleShowsReading);
    EXPECT_EQ(window.caption(Element::Label2), "14.7");  // the window keeps it, greyed

    receiveFrame(120);
    tick();
    EXPECT_EQ(window.title, " AFR = 12.0");
    EXPECT_TRUE(state.TitleShowsReading);
}

TEST_F(RefreshTick, TitleKeepsReadingWhenPortCloses) {
    receiveFrame(147);
    window.active = false;
    tick();
    state.PortOpen = false;  // a port change failed
    window.active = true;
    tick();
    EXPECT_EQ(window.title, " AFR = 14.7");
}

// Polls every 100 ms, ticks every 250 ms: after the last chunk of a steady flow the indicator goes
// off on the fifth or sixth tick, and the readout keeps the last value, greyed.
TEST_F(RefreshTick, IndicatorGoesOffOnFifthOrSixthTickAfterFlowStops) {
    for (int stopAfterMs : {1000, 1100, 1200, 1300, 1400, 1500}) {
        SetUp();
        window = FakeElements();
        int ticksAfterLast = 0;
        int offAt = 0;
        for (int t = 100; t <= 5000 && offAt == 0; t += 50) {
            if (t % 100 == 0 && t <= stopAfterMs) receiveFrame(147);
            if (t % 250 == 0) {
                tick();
                if (t >= stopAfterMs) {  // a tick right after the last chunk counts
                    ++ticksAfterLast;
                    if (!window.isChecked(Element::CheckBox2)) offAt = ticksAfterLast;
                } else {
                    ASSERT_TRUE(window.isChecked(Element::CheckBox2)) << "went off during the flow";
                }
            }
        }
        EXPECT_TRUE(offAt == 5 || offAt == 6) << "stop at " << stopAfterMs << " off at tick " << offAt;
        EXPECT_FALSE(window.isEnabled(Element::Label2));
        EXPECT_EQ(window.caption(Element::Label2), "14.7");
    }
}

TEST_F(RefreshTick, SingleChunkAfterSilenceLastsTwoTicks) {
    receive({1, 2, 3, 4, 5});
    tick();
    EXPECT_TRUE(window.isChecked(Element::CheckBox2));
    tick();
    EXPECT_FALSE(window.isChecked(Element::CheckBox2));
    EXPECT_FALSE(window.isVisible(Element::Label9));
}

TEST_F(RefreshTick, ClearsUserSetMarkWhileOffline) {
    window.setChecked(Element::CheckBox2, true);  // the user ticked the box
    tick();
    EXPECT_FALSE(window.isChecked(Element::CheckBox2));
}

}  // namespace
}  // namespace kelvaro
