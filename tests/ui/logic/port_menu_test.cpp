// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_elements.h"
#include "port_menu.h"
#include "port_names.h"

namespace kelvaro {
namespace {

using test::FakeElements;

// Stands in for the serial component; writes its calls into the window's log so the order of
// texts, marks and port operations reads as one sequence. Each call also notes PortOpen as it
// stood at that moment.
class FakePort : public PortOperations {
public:
    // log is the window's own log, so port calls land between the element writes in one sequence;
    // state is read at each call to note PortOpen.
    FakePort(std::vector<std::string>& log, const ReadoutState& state, bool opens)
        : m_log(log), m_state(state), m_opens(opens) {}

    bool OpenPort() override {
        // Names the port selected at the moment of the open, which shows setComPort ran before it.
        m_log.push_back(std::string("OpenPort(") + comName(selected) + ")" + portOpenNote());
        return m_opens;
    }
    void ClosePort() override { m_log.push_back("ClosePort" + portOpenNote()); }
    void setComPort(TComPortNumber number) override {
        selected = number;
        m_log.push_back("setComPort(" + comName(number) + ")");
    }

    // Starts at pnCOM1; the tests set it to another port so a selection can be seen to happen.
    TComPortNumber selected = pnCOM1;

private:
    std::string portOpenNote() const { return m_state.PortOpen ? " [PortOpen]" : " [closed]"; }

    std::vector<std::string>& m_log;
    const ReadoutState& m_state;
    bool m_opens;
};

// portOpenBefore is PortOpen before the click, log the full expected sequence, portOpenAfter
// PortOpen after it.
struct ClickCase {
    TComPortNumber number;
    bool opens;
    bool portOpenBefore;
    std::vector<std::string> log;
    bool portOpenAfter;
};
void PrintTo(const ClickCase& c, std::ostream* os) {
    *os << comName(c.number) << (c.opens ? " opens" : " fails");
}

// A failed open shows what the tick shows when the online count runs out.
std::vector<std::string> offlineLook() {
    // The fields the tick turns off when the online count runs out: the check box, the reading
    // label and the warm-up notice.
    return {"CheckBox2.unchecked", "Label2.disabled", "Label9.hidden"};
}

// Builds 16 cases: four ports, an open that succeeds or fails, and PortOpen true or false before
// the click.
std::vector<ClickCase> clickCases() {
    std::vector<ClickCase> cases;
    const char* items[] = {"COM11", "Com21", "Com31", "Com41"};
    for (TComPortNumber n : {pnCOM1, pnCOM2, pnCOM3, pnCOM4}) {
        for (bool opens : {true, false}) {
            for (bool before : {true, false}) {
                const std::string name = comName(n);
                const std::string was = before ? " [PortOpen]" : " [closed]";
                // The close comes right after the status text and still sees PortOpen as it was
                // before the click.
                std::vector<std::string> log = {"StatusBar1.caption=Change Com Port", "ClosePort" + was};
                for (int i = 0; i < 4; ++i) {
                    // Item i is checked exactly when n equals i, so exactly one of the four items
                    // is checked.
                    log.push_back(std::string(items[i]) + (i == n ? ".checked" : ".unchecked"));
                }
                log.push_back("setComPort(" + name + ")");
                // The open also notes PortOpen as it was before, so nothing between the close and
                // the open may change PortOpen.
                log.push_back("OpenPort(" + name + ")" + was);
                if (opens) {
                    log.push_back("StatusBar1.caption=" + name + " Port Open");
                } else {
                    // A failed open names the port, beeps and then shows the offline look.
                    log.push_back("StatusBar1.caption=Error: could not open " + name);
                    log.push_back("beep");
                    for (const std::string& step : offlineLook()) log.push_back(step);
                }
                // PortOpen after the click equals whether the open succeeded, whatever it was
                // before.
                cases.push_back({n, opens, before, log, opens});
            }
        }
    }
    return cases;
}

class ComPortClick : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ComPortClick, ClosesMarksSelectsOpensAndReports) {
    const ClickCase& c = GetParam();
    ReadoutState state;
    state.PortOpen = c.portOpenBefore;
    FakeElements elements;
    FakePort port(elements.log, state, c.opens);
    // Preselects a different port, so the final check shows the click selected c.number.
    port.selected = c.number == pnCOM1 ? pnCOM3 : pnCOM1;

    comPortClick(c.number, state, elements, port);

    EXPECT_EQ(elements.log, c.log);
    EXPECT_EQ(state.PortOpen, c.portOpenAfter);
    EXPECT_EQ(port.selected, c.number);
}

// Test names join the port name, Opens or Fails, and FromOpen or FromClosed, for example
// Com1OpensFromOpen.
INSTANTIATE_TEST_SUITE_P(EveryItem, ComPortClick, ::testing::ValuesIn(clickCases()), [](const auto& info) {
    const ClickCase& c = info.param;
    return comName(c.number) + (c.opens ? "Opens" : "Fails") + (c.portOpenBefore ? "FromOpen" : "FromClosed");
});

// The four menu handlers are the same click with their own number.
TEST(ComPortClick, EachMenuHandlerChoosesItsPort) {
    using Handler = void (*)(ReadoutState&, Elements&, PortOperations&);
    // Each handler is paired with the port it must select.
    const std::pair<Handler, TComPortNumber> handlers[] = {
        {COM11Click, pnCOM1}, {Com21Click, pnCOM2}, {Com31Click, pnCOM3}, {Com41Click, pnCOM4}};
    for (const auto& [handler, number] : handlers) {
        ReadoutState state;
        FakeElements elements;
        FakePort port(elements.log, state, true);
        // Preselects a port other than the handler's own, so the selection is seen to change.
        port.selected = number == pnCOM4 ? pnCOM1 : pnCOM4;
        handler(state, elements, port);
        EXPECT_EQ(port.selected, number) << comName(number);
        EXPECT_EQ(elements.caption(Element::StatusBar1), comName(number) + " Port Open");
    }
}

struct ActivateCase {
    TComPortNumber selected;
    bool opens;
};
void PrintTo(const ActivateCase& c, std::ostream* os) {
    *os << comName(c.selected) << (c.opens ? " opens" : " fails");
}

class OpenComms : public ::testing::TestWithParam<ActivateCase> {};

TEST_P(OpenComms, OpensTheSelectedPortAndNamesCom1) {
    const ActivateCase& c = GetParam();
    ReadoutState state;
    // Starts from the opposite of the outcome, so a PortOpen left untouched would fail the check.
    state.PortOpen = !c.opens;  // the result must overwrite whatever stood before
    FakeElements elements;
    FakePort port(elements.log, state, c.opens);
    port.selected = c.selected;

    OpenCommsClick(state, elements, port);

    // Because PortOpen was set to the opposite of opens, the open notes [closed] when it succeeds
    // and [PortOpen] when it fails.
    const std::string was = c.opens ? " [closed]" : " [PortOpen]";
    // No close and no selection are expected, only the open of the port already selected.
    std::vector<std::string> expected = {"OpenPort(" + comName(c.selected) + ")" + was};
    if (c.opens) {
        // The status names Com1 whatever port is selected: with pnCOM3 selected it still reads
        // "Com1 Port Open".
        expected.push_back("StatusBar1.caption=Com1 Port Open");
    } else {
        expected.push_back("StatusBar1.caption=Error: could not open Com1");
        expected.push_back("beep");
        for (const std::string& step : offlineLook()) expected.push_back(step);
    }
    EXPECT_EQ(elements.log, expected);
    EXPECT_EQ(state.PortOpen, c.opens);
    EXPECT_EQ(port.selected, c.selected);
    EXPECT_EQ(elements.beeps, c.opens ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(AnySelection, OpenComms,
                         ::testing::Values(ActivateCase{pnCOM1, true}, ActivateCase{pnCOM1, false},
                                           ActivateCase{pnCOM3, true}, ActivateCase{pnCOM4, false}),
                         [](const auto& info) {
                             return comName(info.param.selected) + (info.param.opens ? "Opens" : "Fails");
                         });

// A tuner's case: the controller was streaming, the reading live in the digits and, with the
// program in the background, in the task-bar text; then an open fails. The ticks stop with the
// port, so the failed open itself must take the live look away.
struct FailedOpenCase {
    const char* what;
    bool active;
    // Whether the title carries the reading when the open fails.
    bool titleShowsReading;
    bool fromMenu;  // a Com item; else the activation's OpenCommsClick
};
void PrintTo(const FailedOpenCase& c, std::ostream* os) {
    *os << c.what;
}

class FailedOpenAfterStreaming : public ::testing::TestWithParam<FailedOpenCase> {};

TEST_P(FailedOpenAfterStreaming, ShowsTheOfflineLookAtOnce) {
    const FailedOpenCase& c = GetParam();
    ReadoutState state;
    state.PortOpen = true;
    // Six is an online count that has not run out, so only the failed open can bring the offline
    // look; it must stay 6.
    state.OnlineCount = 6;
    state.TitleShowsReading = c.titleShowsReading;
    FakeElements elements;
    elements.active = c.active;
    elements.captions[Element::Label2] = "14.7";
    elements.captions[Element::Label7] = "12.5";
    elements.checked[Element::CheckBox2] = true;
    elements.enabled[Element::Label2] = true;
    elements.visible[Element::Label9] = true;
    // The title holds a reading exactly when titleShowsReading is set.
    elements.title = c.titleShowsReading ? " AFR = 14.7" : "Kelvaro UEGO";
    FakePort port(elements.log, state, false);

    if (c.fromMenu) Com31Click(state, elements, port);
    else OpenCommsClick(state, elements, port);

    EXPECT_FALSE(elements.isChecked(Element::CheckBox2));
    EXPECT_FALSE(elements.isEnabled(Element::Label2));
    EXPECT_FALSE(elements.isVisible(Element::Label9));
    EXPECT_EQ(elements.title, "Kelvaro UEGO");
    EXPECT_FALSE(state.TitleShowsReading);
    // Nothing else changes: the texts stay, the status and the beep are those of a failed open.
    EXPECT_EQ(elements.caption(Element::Label2), "14.7");
    EXPECT_EQ(elements.caption(Element::Label7), "12.5");
    EXPECT_EQ(elements.caption(Element::StatusBar1),
              std::string("Error: could not open ") + (c.fromMenu ? "Com3" : "Com1"));
    EXPECT_EQ(elements.beeps, 1);
    EXPECT_FALSE(state.PortOpen);
    EXPECT_EQ(state.OnlineCount, 6);
    // The plain title must be written exactly once when it carried the reading, and never
    // otherwise.
    const bool titleWritten = std::count(elements.log.begin(), elements.log.end(), "title=Kelvaro UEGO") == 1;
    EXPECT_EQ(titleWritten, c.titleShowsReading) << "the title is written only when it carried the reading";
}

// Four cases: in the background from the menu and at activation, in front with the plain title,
// and in front with the reading still in the title.
INSTANTIATE_TEST_SUITE_P(ActiveOrNot, FailedOpenAfterStreaming,
                         ::testing::Values(FailedOpenCase{"InBackgroundFromTheMenu", false, true, true},
                                           FailedOpenCase{"InBackgroundAtActivation", false, true, false},
                                           FailedOpenCase{"InFrontFromTheMenu", true, false, true},
                                           // Back in front, but no tick has put the title back yet.
                                           FailedOpenCase{"InFrontTitleNotYetRestored", true, true, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// A successful open leaves the look to the decoder and the tick.
TEST(SuccessfulOpen, ChangesNoReadoutElement) {
    ReadoutState state;
    state.TitleShowsReading = true;
    FakeElements elements;
    FakePort port(elements.log, state, true);
    Com31Click(state, elements, port);
    // No log entry may start with Label, CheckBox2 or title, so the successful open writes none of
    // the readout's elements.
    for (const std::string& entry : elements.log)
        EXPECT_TRUE(entry.rfind("Label", 0) != 0 && entry.rfind("CheckBox2", 0) != 0 && entry.rfind("title", 0) != 0)
            << entry;
    // TitleShowsReading stays true, as the title was not touched.
    EXPECT_TRUE(state.TitleShowsReading);
}

}  // namespace
}  // namespace kelvaro
