// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#pragma once

#include <string_view>

namespace kelvaro {

// The Qt platform to ask for, or nullptr for Qt's own choice: X11 ("xcb") in a Wayland session
// whose X server answers (XWayland), because the task-bar entry and the centring by the frame need
// the X11 window manager; nothing when the user named a platform (QT_QPA_PLATFORM).
const char* preferredPlatform(std::string_view qtPlatform, std::string_view waylandDisplay,
                              std::string_view sessionType, bool xServerReachable);

// Applies preferredPlatform to this process's environment; call with main's arguments before the
// QApplication. Tries the X server only in a Wayland session without a platform of the user's
// (QT_QPA_PLATFORM or Qt's -platform argument).
void preferX11Platform(int argc, char** argv);

}  // namespace kelvaro
