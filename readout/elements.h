// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The seam between the logic and the window: everything the readout, the link and the refresh
// tick do to the window goes through this interface. ui/ implements it on Qt widgets; tests
// implement it with a recording fake. Writing the value already in force must change nothing.
#pragma once

#include <string_view>

namespace kelvaro {

enum class Element {
    Label2,      // large readout
    Label3,      // kind of readout
    Label7,      // supply-voltage value
    Label9,      // warm-up notice
    CheckBox2,   // online indicator
    StatusBar1,  // status line
    COM11,
    Com21,
    Com31,
    Com41,
    Petrol2,
    Methanol1,
    Propane1,
    AirFuelRatio1,
    Lambda1,
};

class Elements {
public:
    virtual ~Elements() = default;
    // Text of Label2, Label3 or Label7, or the status text of StatusBar1 (UTF-8).
    virtual void setCaption(Element element, std::string_view text) = 0;
    // Label2 is the only element the logic disables (drawn engraved grey).
    virtual void setEnabled(Element element, bool enabled) = 0;
    // Label9 is the only element the logic shows and hides.
    virtual void setVisible(Element element, bool visible) = 0;
    // Mark of CheckBox2 or check mark of a menu item.
    virtual void setChecked(Element element, bool checked) = 0;
    // Text of the program's task-bar button (not the window's title bar).
    virtual void setApplicationTitle(std::string_view title) = 0;
    // True while one of the program's windows has the focus.
    virtual bool isApplicationActive() const = 0;
    // The default beep, after a failed port opening.
    virtual void beep() = 0;
};

}  // namespace kelvaro
