// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Qt's xcb connection and the small requests the window-manager code shares.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include <xcb/xcb.h>

namespace kelvaro::x11 {

// Qt's connection; nullptr off X11.
xcb_connection_t* connection();
xcb_window_t rootWindow(xcb_connection_t* c);
// One round trip each: for start-up, never on a tick.
xcb_atom_t atom(xcb_connection_t* c, const char* name);
std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property);
// A client message about `window` to the window manager (EWMH: sent to the root window); not flushed.
void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, std::initializer_list<std::uint32_t> data);

}  // namespace kelvaro::x11
