// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "x11_desktop.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include "x11_connection.h"

namespace kelvaro::x11 {

// Returns null when there is no QGuiApplication or the platform is not X11, such as under Wayland;
// every function below treats null as "not on X11" and does nothing.
xcb_connection_t* connection() {
    if (!qGuiApp) return nullptr;
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) return x11->connection();
    return nullptr;
}

// Takes the root of the first screen in the setup and reads it without checking that any screen is
// there.
xcb_window_t rootWindow(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// Each call is a round trip to the server. Passing 0 for only_if_exists makes the server create
// the atom if it is missing. A failed reply gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
}

// Asks for at most 64 32-bit units of any type. Anything not in format 32 gives an empty vector.
// The value length is in bytes, hence the division by 4.
std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    std::vector<std::uint32_t> values;
    auto* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

bool available() {
    return connection() != nullptr;
}

// Only one client can select SubstructureRedirect on the root, and a window manager does so.
// all_event_masks joins every client's selection, so the bit shows whether one is running.
bool windowManagerRunning() {
    xcb_connection_t* c = connection();
    if (!c) return false;
    auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, rootWindow(c)), nullptr);
    const bool redirected = reply && (reply->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
    std::free(reply);
    return redirected;
}

// Blocks the calling thread for up to `timeout`. Without a window manager it returns nullopt at
// once, since no one would answer.
std::optional<QMargins> requestFrameExtents(QWidget* window, std::chrono::milliseconds timeout) {
    xcb_connection_t* c = connection();
    if (!c || !windowManagerRunning()) return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = id;
    request.type = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c, 0, rootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&request));
    // Polling the property leaves the events on Qt's queue untouched; the answer takes a few ms.
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Waiting for the first property reply also flushes the queued request. The window manager
    // writes _NET_FRAME_EXTENTS as left, right, top, bottom, while QMargins takes left, top,
    // right, bottom, hence the order 0, 2, 1, 3.
    for (;;) {
        const std::vector<std::uint32_t> v = cardinals(c, id, extents);
        if (v.size() == 4)
            return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                            static_cast<int>(v[3]));
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        // The property is checked about every 2 ms until it holds four values or the time runs
        // out.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Example: area 0,0 1920x1080 and frame 300x320 give left 810 and top 380. A frame 2000 wide gives
// left -40, which is clamped to 0, so the frame's top left, and with it the title bar, stays
// inside the area.
QRect centredFrame(const QRect& area, const QSize& frameSize) {
    const int left = area.left() + (area.width() - frameSize.width()) / 2;
    const int top = area.top() + (area.height() - frameSize.height()) / 2;
    return QRect(QPoint(std::max(left, area.left()), std::max(top, area.top())), frameSize);
}

void skipTaskBarAndPager(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c) return;
    // Qt merges what it finds in _NET_WM_STATE with its own states when it maps the window.
    const xcb_atom_t states[] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    // REPLACE writes exactly these two atoms as the whole property.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), atom(c, "_NET_WM_STATE"),
                        XCB_ATOM_ATOM, 32, 2, states);
}

// Writes _MOTIF_WM_HINTS. The functions list leaves out resize, so the window manager drops the
// resize handles but keeps the maximise button.
void fixedFrameWithMaximise(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c) return;
    enum : std::uint32_t {
        kFunctions = 1u << 0,
        kDecorations = 1u << 1,
        kFuncMove = 1u << 2,
        kFuncMinimize = 1u << 3,
        kFuncMaximize = 1u << 4,
        kFuncClose = 1u << 5,
        kDecorBorder = 1u << 1,
        kDecorTitle = 1u << 3,
        kDecorMenu = 1u << 4,
        kDecorMinimize = 1u << 5,
        kDecorMaximize = 1u << 6,
    };
    // flags, functions, decorations, input mode, status
    const std::uint32_t hints[5] = {kFunctions | kDecorations, kFuncMove | kFuncMinimize | kFuncMaximize | kFuncClose,
                                    kDecorBorder | kDecorTitle | kDecorMenu | kDecorMinimize | kDecorMaximize, 0, 0};
    // The property's type is the _MOTIF_WM_HINTS atom itself, as window managers expect.
    const xcb_atom_t motif = atom(c, "_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), motif, motif, 32, 5,
                        hints);
}

}  // namespace kelvaro::x11
