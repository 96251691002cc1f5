// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// A recording stand-in for the window: keeps the current value of every element operation and an
// ordered log of the calls, so tests can check both end state and order.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "elements.h"
#include "receive_queue.h"

namespace kelvaro::test {

// Gives each element the name used in log entries: setCaption(Element::Label3, "x") logs
// "Label3.caption=x", and any value matching no case logs "?".
inline const char* elementName(Element e) {
    switch (e) {
        case Element::Label2: return "Label2";
        case Element::Label3: return "Label3";
        case Element::Label7: return "Label7";
        case Element::Label9: return "Label9";
        case Element::CheckBox2: return "CheckBox2";
        case Element::StatusBar1: return "StatusBar1";
        case Element::COM11: return "COM11";
        case Element::Com21: return "Com21";
        case Element::Com31: return "Com31";
        case Element::Com41: return "Com41";
        case Element::Petrol2: return "Petrol2";
        case Element::Methanol1: return "Methanol1";
        case Element::Propane1: return "Propane1";
        case Element::AirFuelRatio1: return "AirFuelRatio1";
        case Element::Lambda1: return "Lambda1";
    }
    return "?";
}

class FakeElements : public Elements {
public:
    // Start state of the window: Label2 one blank, Label3 "Air Fuel Ratio", everything enabled,
    // Label9 hidden, no marks, empty status line, title "Kelvaro UEGO", application active.
    FakeElements() {
        // Only these four captions are seeded, so caption() of any other element reads as an empty
        // string until a setter stores one.
        captions[Element::Label2] = " ";
        captions[Element::Label3] = "Air Fuel Ratio";
        captions[Element::Label7] = "";
        captions[Element::StatusBar1] = "";
    }

    // Each setter both stores the value and appends one log entry, even when the value is
    // unchanged, so a repeated call shows up twice in the log.
    void setCaption(Element e, std::string_view text) override {
        captions[e] = std::string(text);
        log.push_back(std::string(elementName(e)) + ".caption=" + std::string(text));
    }
    void setEnabled(Element e, bool on) override {
        enabled[e] = on;
        log.push_back(std::string(elementName(e)) + (on ? ".enabled" : ".disabled"));
    }
    void setVisible(Element e, bool on) override {
        visible[e] = on;
        log.push_back(std::string(elementName(e)) + (on ? ".shown" : ".hidden"));
    }
    void setChecked(Element e, bool on) override {
        checked[e] = on;
        log.push_back(std::string(elementName(e)) + (on ? ".checked" : ".unchecked"));
    }
    void setApplicationTitle(std::string_view t) override {
        title = std::string(t);
        log.push_back("title=" + title);
    }
    bool isApplicationActive() const override { return active; }
    // Beeps are counted in beeps and also logged, so a test can see where a beep fell among the
    // other calls.
    void beep() override {
        ++beeps;
        log.push_back("beep");
    }

    std::string caption(Element e) const {
        auto it = captions.find(e);
        return it == captions.end() ? std::string() : it->second;
    }
    // An element never passed to setEnabled reads as enabled, matching the start state.
    bool isEnabled(Element e) const {
        auto it = enabled.find(e);
        return it == enabled.end() ? true : it->second;
    }
    // Unset visibility reads as shown for every element but Label9, which starts hidden.
    bool isVisible(Element e) const {
        auto it = visible.find(e);
        return it == visible.end() ? e != Element::Label9 : it->second;
    }
    // An element never passed to setChecked reads as unchecked.
    bool isChecked(Element e) const {
        auto it = checked.find(e);
        return it == checked.end() ? false : it->second;
    }

    // The maps and fields are public so a test can both read end state and preset it, for example
    // setting active to false before the code under test calls isApplicationActive.
    std::map<Element, std::string> captions;
    std::map<Element, bool> enabled;
    std::map<Element, bool> visible;
    std::map<Element, bool> checked;
    std::string title = "Kelvaro UEGO";
    bool active = true;
    int beeps = 0;
    // Entries read as "Label9.shown", "CheckBox2.unchecked" or "title=...", in call order.
    std::vector<std::string> log;
};

// Counts PurgeReceive calls and does nothing else, so a test can check how often a purge was asked
// for.
class CountingQueue : public ReceiveQueue {
public:
    void PurgeReceive() override { ++purges; }
    int purges = 0;
};

}  // namespace kelvaro::test
