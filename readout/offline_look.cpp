// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "offline_look.h"

namespace kelvaro {

// Needs no state: each call writes the same three values, and writing a value already in force
// changes nothing, so a repeat call leaves the window as it was.
void showOffline(Elements& elements) {
    elements.setChecked(Element::CheckBox2, false);
    elements.setEnabled(Element::Label2, false);
    elements.setVisible(Element::Label9, false);
}

void restoreApplicationTitle(ReadoutState& state, Elements& elements) {
    // The flag guards the title write, and clearing it afterwards makes later calls return here
    // until something sets it again.
    if (!state.TitleShowsReading) return;
    elements.setApplicationTitle(kApplicationTitle);
    state.TitleShowsReading = false;
}

}  // namespace kelvaro
