// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Where the window's frame goes on the work area before it is first shown.
#include <gtest/gtest.h>

#include "window_manager.h"

namespace kelvaro {
namespace {

TEST(WindowPlacement, FrameIsCentredOnTheWorkAreaNeverOffItsTopOrLeft) {
    struct Case {
        QRect area;
        QSize frame;
        QRect expected;
        const char* what;
    };
    const Case cases[] = {
        {{0, 0, 1024, 739}, {305, 320}, {359, 209, 305, 320}, "panel at the bottom (xfce4-panel)"},
        {{0, 30, 1024, 738}, {305, 320}, {359, 239, 305, 320}, "panel at the top"},
        {{64, 0, 960, 768}, {296, 310}, {396, 229, 296, 310}, "panel on the left"},
        {{0, 0, 300, 200}, {305, 320}, {0, 0, 305, 320}, "larger than the area: kept at its top left"},
        {{1920, 0, 1280, 1024}, {305, 320}, {2407, 352, 305, 320}, "second monitor"},
    };
    for (const Case& c : cases) EXPECT_EQ(x11::centredFrame(c.area, c.frame), c.expected) << c.what;
}

TEST(WindowPlacement, OffX11NothingIsAsked) {
    // The widget tests' platform: no window manager to ask, so the caller falls back to no frame.
    EXPECT_FALSE(x11::available());
    EXPECT_FALSE(x11::windowManagerRunning());
    EXPECT_EQ(x11::windowManagerName(), "");
}

TEST(WindowManagerKind, LabwcXwaylandIsLabwcNamingItselfAndTheWindowManagerOfWlroots) {
    struct Case {
        const char* labwcPid;
        const char* windowManager;
        bool labwc;
        const char* what;
    };
    const Case cases[] = {
        {"1234", "wlroots wm", true, "labwc's Xwayland"},
        {"", "wlroots wm", false, "another wlroots compositor (sway, wayfire)"},
        {"1234", "Xfwm4", false, "an X server of its own started from a labwc session"},
        {"1234", "", false, "no window manager"},
        {"", "Openbox", false, "an X11 desktop"},
    };
    for (const Case& c : cases) EXPECT_EQ(x11::isLabwcXwayland(c.labwcPid, c.windowManager), c.labwc) << c.what;
}

}  // namespace
}  // namespace kelvaro
