// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Which Qt platform the program asks for before its QApplication exists.
#include <gtest/gtest.h>

#include <string>

#include "platform_choice.h"

namespace kelvaro {
namespace {

// Each row gives the QT_QPA_PLATFORM value, WAYLAND_DISPLAY, XDG_SESSION_TYPE and whether an X
// server answers; a null `expected` means preferredPlatform returns null and Qt picks. The rows
// show that either Wayland hint alone is enough for "xcb", but only when an X server answers.
TEST(PlatformChoice, WaylandSessionsRunThroughTheirXServerUnlessTheUserChose) {
    struct Case {
        const char* qtPlatform;
        const char* waylandDisplay;
        const char* sessionType;
        bool xServer;
        const char* expected;
        const char* what;
    };
    const Case cases[] = {
        {"", "wayland-0", "wayland", true, "xcb", "Wayland session with XWayland"},
        {"", "wayland-0", "", true, "xcb", "only WAYLAND_DISPLAY tells"},
        {"", "", "wayland", true, "xcb", "only XDG_SESSION_TYPE tells"},
        {"", "wayland-0", "wayland", false, nullptr, "no X server: Qt's own choice, Wayland"},
        {"wayland", "wayland-0", "wayland", true, nullptr, "the user chose Wayland"},
        {"offscreen", "", "", true, nullptr, "the user chose another platform"},
        {"", "", "x11", true, nullptr, "an X11 session: Qt picks X11 anyway"},
        {"", "", "", false, nullptr, "nothing known"},
    };
    for (const Case& c : cases) {
        const char* got = preferredPlatform(c.qtPlatform, c.waylandDisplay, c.sessionType, c.xServer);
        // Both sides map null to the same text, so a null result compares as a string and prints
        // readably on failure.
        EXPECT_EQ(std::string(got ? got : "(Qt's choice)"), std::string(c.expected ? c.expected : "(Qt's choice)"))
            << c.what;
    }
}

// preferX11Platform reads and writes the real process environment: WAYLAND_DISPLAY marks a Wayland
// session, and DISPLAY names a display with no server behind it.
TEST(PlatformChoice, ArgumentOrVariableOfTheUserIsLeftAlone) {
    ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    ::setenv("DISPLAY", ":nonexistent", 1);
    ::unsetenv("QT_QPA_PLATFORM");
    char program[] = "kelvaro-uego", flag[] = "-platform", name[] = "offscreen";
    char* argv[] = {program, flag, name, nullptr};
    // With argc 3 the "-platform offscreen" pair is visible, so the user's own choice leaves the
    // variable unset.
    preferX11Platform(3, argv);
    EXPECT_EQ(std::getenv("QT_QPA_PLATFORM"), nullptr) << "-platform given";
    // With argc 1 the flag is hidden, and only the unreachable DISPLAY keeps "xcb" from being set.
    preferX11Platform(1, argv);
    EXPECT_EQ(std::getenv("QT_QPA_PLATFORM"), nullptr) << "no X server answers on :nonexistent";
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    // A value the user already set stays as it is rather than becoming "xcb".
    preferX11Platform(1, argv);
    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "wayland");
}

}  // namespace
}  // namespace kelvaro
