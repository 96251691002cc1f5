// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "port_menu.h"

#include <string>

#include "offline_look.h"
#include "port_names.h"

namespace kelvaro {

namespace {

void reportOpen(bool opened, const std::string& name, ReadoutState& state, Elements& elements) {
    if (opened) {
        elements.setCaption(Element::StatusBar1, name + " Port Open");
        state.PortOpen = true;
    } else {
        elements.setCaption(Element::StatusBar1, "Error: could not open " + name);
        elements.beep();
        state.PortOpen = false;
        // The ticks stop with the port: the last reading must not stay looking live.
        restoreApplicationTitle(state, elements);
        showOffline(elements);
    }
}

}  // namespace

void OpenCommsClick(ReadoutState& state, Elements& elements, PortOperations& port) {
    // Activation comes once, with Com1 selected, so the texts always name Com1.
    reportOpen(port.OpenPort(), "Com1", state, elements);
}

void comPortClick(TComPortNumber number, ReadoutState& state, Elements& elements, PortOperations& port) {
    elements.setCaption(Element::StatusBar1, "Change Com Port");
    port.ClosePort();
    elements.setChecked(Element::COM11, number == pnCOM1);
    elements.setChecked(Element::Com21, number == pnCOM2);
    elements.setChecked(Element::Com31, number == pnCOM3);
    elements.setChecked(Element::Com41, number == pnCOM4);
    port.setComPort(number);
    reportOpen(port.OpenPort(), comName(number), state, elements);
}

}  // namespace kelvaro
