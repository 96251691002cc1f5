// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "platform_choice.h"

#include <cstdlib>

#include <xcb/xcb.h>

namespace kelvaro {

namespace {

// An unset variable and an empty one both come back as an empty view, so callers test only for
// emptiness.
std::string_view env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool waylandSession(std::string_view waylandDisplay, std::string_view sessionType) {
    return !waylandDisplay.empty() || sessionType == "wayland";
}

// xcb requires xcb_disconnect even on a connection that reports an error, so it runs on both
// outcomes.
bool xServerAnswers() {
    if (env("DISPLAY").empty()) return false;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool ok = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return ok;
}

}  // namespace

const char* preferredPlatform(std::string_view qtPlatform, std::string_view waylandDisplay,
                              std::string_view sessionType, bool xServerReachable) {
    // Example: QT_QPA_PLATFORM unset, WAYLAND_DISPLAY set and an X server answering gives "xcb";
    // the same without an answering X server gives nullptr.
    if (!qtPlatform.empty() || !waylandSession(waylandDisplay, sessionType)) return nullptr;
    return xServerReachable ? "xcb" : nullptr;
}

void preferX11Platform(int argc, char** argv) {
    // A -platform argument in either spelling, with or without "=", wins, and the environment is
    // left as it is.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-platform" || arg == "--platform" || arg.starts_with("-platform=") ||
            arg.starts_with("--platform="))
            return;
    }
    const std::string_view qtPlatform = env("QT_QPA_PLATFORM");
    const std::string_view waylandDisplay = env("WAYLAND_DISPLAY");
    const std::string_view sessionType = env("XDG_SESSION_TYPE");
    // This repeats preferredPlatform's first test so that xServerAnswers, which runs as an
    // argument before the call, opens no X connection when it cannot matter.
    if (!qtPlatform.empty() || !waylandSession(waylandDisplay, sessionType)) return;
    if (const char* platform = preferredPlatform(qtPlatform, waylandDisplay, sessionType, xServerAnswers()))
        ::setenv("QT_QPA_PLATFORM", platform, 1);
}

}  // namespace kelvaro
