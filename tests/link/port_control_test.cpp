/*
 * Checks the port-menu clicks and the window's first open against two fakes that write into one
 * log. FakeElements records captions, check marks and beeps, and FakePort appends its port calls
 * to the same vector, so each expected log fixes the exact order of window changes and port
 * operations. FakePort also notes PortOpen at every call, which shows whether the state changed
 * before or after that call. Expected logs are built per case.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_elements.h"
#include "port_control.h"
#include "port_names.h"

namespace kelvaro {
namespace {

using testing::FakeElements;

// Stands in for the serial component; writes its calls into the window's log so the order of
// texts, marks and port operations reads as one sequence. Each call also notes PortOpen as it
// stood at that moment.
class FakePort : public PortOperations {
public:
    // Holds references to the window's log and to the state, so both must outlive the fake; opens
    // fixes what every OpenPort call returns.
    FakePort(std::vector<std::string>& log, const ReadoutState& state, bool opens)
        : m_log(log), m_state(state), m_opens(opens) {}

    bool OpenPort() override {
        m_log.push_back(std::string("OpenPort(") + comName(selected) + ")" + portOpenNote());
        return m_opens;
    }
    void ClosePort() override { m_log.push_back("ClosePort" + portOpenNote()); }
    void setComPort(TComPortNumber number) override {
        selected = number;
        m_log.push_back("setComPort(" + comName(number) + ")");
    }

    // Public so a test can preselect another port and then prove the click changed it.
    TComPortNumber selected = pnCOM1;

private:
    std::string portOpenNote() const { return m_state.PortOpen ? " [PortOpen]" : " [closed]"; }

    std::vector<std::string>& m_log;
    const ReadoutState& m_state;
    bool m_opens;
};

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

// Builds 16 cases: four ports, two open results and two prior states. The expected order is the
// Change Com Port caption, ClosePort with PortOpen still as before, the four menu marks,
// setComPort, then OpenPort still seeing the old PortOpen, so the state may only change after
// OpenPort returns. Success ends with the Port Open caption; failure ends with the error caption
// and one beep.
std::vector<ClickCase> clickCases() {
    std::vector<ClickCase> cases;
    const char* items[] = {"COM11", "Com21", "Com31", "Com41"};
    for (TComPortNumber n : {pnCOM1, pnCOM2, pnCOM3, pnCOM4}) {
        for (bool opens : {true, false}) {
            for (bool before : {true, false}) {
                const std::string name = comName(n);
                const std::string was = before ? " [PortOpen]" : " [closed]";
                std::vector<std::string> log = {"StatusBar1.caption=Change Com Port",
                                                "ClosePort" + was};
                // Comparing the index with n assumes pnCOM1 to pnCOM4 convert to 0 to 3 in the
                // order of items, so only the clicked item ends up checked.
                for (int i = 0; i < 4; ++i) {
                    log.push_back(std::string(items[i]) + (i == n ? ".checked" : ".unchecked"));
                }
                log.push_back("setComPort(" + name + ")");
                log.push_back("OpenPort(" + name + ")" + was);
                if (opens) {
                    log.push_back("StatusBar1.caption=" + name + " Port Open");
                } else {
                    log.push_back("StatusBar1.caption=Error: could not open " + name);
                    log.push_back("beep");
                }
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
    // Any port but the clicked one, so the last check can only pass if the click selected it.
    port.selected = c.number == pnCOM1 ? pnCOM3 : pnCOM1;

    comPortClick(c.number, state, elements, port);

    EXPECT_EQ(elements.log, c.log);
    EXPECT_EQ(state.PortOpen, c.portOpenAfter);
    EXPECT_EQ(port.selected, c.number);
}

// Names each case from its port, result and prior state, so all 16 names differ.
INSTANTIATE_TEST_SUITE_P(EveryItem, ComPortClick, ::testing::ValuesIn(clickCases()),
                         [](const auto& info) {
                             const ClickCase& c = info.param;
                             return comName(c.number) + (c.opens ? "Opens" : "Fails") +
                                    (c.portOpenBefore ? "FromOpen" : "FromClosed");
                         });

// The four menu handlers are the same click with their own number.
TEST(ComPortClick, EachMenuHandlerChoosesItsPort) {
    using Handler = void (*)(ReadoutState&, Elements&, PortOperations&);
    const std::pair<Handler, TComPortNumber> handlers[] = {
        {COM11Click, pnCOM1}, {Com21Click, pnCOM2}, {Com31Click, pnCOM3}, {Com41Click, pnCOM4}};
    for (const auto& [handler, number] : handlers) {
        ReadoutState state;
        FakeElements elements;
        FakePort port(elements.log, state, true);
        // Preselects a different port, so the check below proves the handler chose its own.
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

// The first open neither closes nor selects a port. The log holds only OpenPort on whatever port
// was selected, and the caption names Com1 whichever port that is.
TEST_P(OpenComms, OpensTheSelectedPortAndNamesCom1) {
    const ActivateCase& c = GetParam();
    ReadoutState state;
    state.PortOpen = !c.opens;  // the result must overwrite whatever stood before
    FakeElements elements;
    FakePort port(elements.log, state, c.opens);
    port.selected = c.selected;

    OpenCommsClick(state, elements, port);

    // OpenPort sees the preset opposite value, which shows the state is written only after
    // OpenPort returns.
    const std::string was = c.opens ? " [closed]" : " [PortOpen]";
    std::vector<std::string> expected = {"OpenPort(" + comName(c.selected) + ")" + was};
    if (c.opens) {
        expected.push_back("StatusBar1.caption=Com1 Port Open");
    } else {
        expected.push_back("StatusBar1.caption=Error: could not open Com1");
        expected.push_back("beep");
    }
    EXPECT_EQ(elements.log, expected);
    EXPECT_EQ(state.PortOpen, c.opens);
    EXPECT_EQ(port.selected, c.selected);
    EXPECT_EQ(elements.beeps, c.opens ? 0 : 1);
}

// pnCOM3 and pnCOM4 still expect captions naming Com1.
INSTANTIATE_TEST_SUITE_P(AnySelection, OpenComms,
                         ::testing::Values(ActivateCase{pnCOM1, true}, ActivateCase{pnCOM1, false},
                                           ActivateCase{pnCOM3, true}, ActivateCase{pnCOM4, false}),
                         [](const auto& info) {
                             return comName(info.param.selected) +
                                    (info.param.opens ? "Opens" : "Fails");
                         });

}  // namespace
}  // namespace kelvaro
