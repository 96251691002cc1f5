// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "window_manager.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include <QWidget>

#include "x11_connection.h"

namespace kelvaro::x11 {

bool available() {
    return connection() != nullptr;
}

// The server lets only one client select SubstructureRedirect on the root window, and
// all_event_masks is the union of every client's mask on it, so the bit being set means a window
// manager holds it; a failed reply counts as none running.
bool windowManagerRunning() {
    xcb_connection_t* c = connection();
    if (!c) return false;
    auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, rootWindow(c)), nullptr);
    const bool redirected = reply && (reply->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
    std::free(reply);
    return redirected;
}

// Blocks the calling thread for up to `timeout`, reading the property every 2 ms. A
// _NET_FRAME_EXTENTS that was already on the window returns at once, before the window manager
// answers the request.
std::optional<QMargins> requestFrameExtents(QWidget* window, std::chrono::milliseconds timeout) {
    xcb_connection_t* c = connection();
    if (!c || !windowManagerRunning()) return std::nullopt;
    sendToRoot(c, static_cast<xcb_window_t>(window->winId()), atom(c, "_NET_REQUEST_FRAME_EXTENTS"), {});
    // Polling the property leaves the events on Qt's queue untouched; the answer takes a few ms.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const std::optional<QMargins> frame = frameExtents(window)) return frame;
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Reads what the window manager last wrote, without asking for it. A missing property, or one with
// any count other than four, gives no margins.
std::optional<QMargins> frameExtents(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c) return std::nullopt;
    const std::vector<std::uint32_t> v =
        cardinals(c, static_cast<xcb_window_t>(window->winId()), atom(c, "_NET_FRAME_EXTENTS"));
    if (v.size() != 4) return std::nullopt;
    // _NET_FRAME_EXTENTS is left, right, top, bottom, while QMargins takes left, top, right,
    // bottom. For example, {4, 4, 30, 4} becomes left 4, top 30, right 4, bottom 4.
    return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
}

std::optional<QPoint> placeOnScreen(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c) return std::nullopt;
    // Translates the window's own origin, the top-left of its client area rather than of its
    // frame, into root coordinates.
    auto* reply = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, static_cast<xcb_window_t>(window->winId()), rootWindow(c), 0, 0), nullptr);
    if (!reply) return std::nullopt;
    const QPoint place(reply->dst_x, reply->dst_y);
    std::free(reply);
    return place;
}

std::string windowManagerName() {
    xcb_connection_t* c = connection();
    if (!c) return {};
    const std::vector<std::uint32_t> check = cardinals(c, rootWindow(c), atom(c, "_NET_SUPPORTING_WM_CHECK"));
    if (check.empty()) return {};
    // The type asked for must match: a name stored as another type comes back with no value, and
    // the result is empty. At most 64 four-byte units, 256 bytes, are read.
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, check.front(), atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 0, 64), nullptr);
    std::string name;
    if (reply)
        name.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return name;
}

bool isLabwcXwayland(std::string_view labwcPid, std::string_view windowManagerName) {
    // Both must hold: a non-empty labwc pid and a window manager whose name is exactly this.
    return !labwcPid.empty() && windowManagerName == "wlroots wm";
}

QRect centredFrame(const QRect& area, const QSize& frameSize) {
    // Integer division rounds the offset down. A frame wider than the area gives a negative
    // offset, which the clamp below pins to the area's edge. For example, with area width 1920 and
    // frame width 2000, (1920 - 2000) / 2 = -40, so left is area.left().
    const int left = area.left() + (area.width() - frameSize.width()) / 2;
    const int top = area.top() + (area.height() - frameSize.height()) / 2;
    return QRect(QPoint(std::max(left, area.left()), std::max(top, area.top())), frameSize);
}

void skipTaskBarAndPager(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c) return;
    // Qt merges what it finds in _NET_WM_STATE with its own states when it maps the window.
    const xcb_atom_t states[] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    // Replaces whatever list the property held and does not flush: the next flush of the
    // connection carries it.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), atom(c, "_NET_WM_STATE"),
                        XCB_ATOM_ATOM, 32, 2, states);
}

void focusOnOffer(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c) return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    // Qt's own hints with the input field cleared; Qt keeps the field when it writes them again.
    auto* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
    std::uint32_t hints[9] = {};
    if (reply && reply->format == 32) {
        // The value length is in bytes, so /4 gives words; a longer property is cut to nine words,
        // and a missing one or one not of format 32 leaves all nine at zero.
        const int n = std::min(xcb_get_property_value_length(reply) / 4, 9);
        std::copy_n(static_cast<const std::uint32_t*>(xcb_get_property_value(reply)), n, hints);
    }
    std::free(reply);
    enum : std::uint32_t { kInputHint = 1u << 0 };
    // Bit 0 of the flags word marks the input field as present, and word 1, the input field
    // itself, is set to zero.
    hints[0] |= kInputHint;
    hints[1] = 0;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    // An empty list: wlroots keeps the type it read when the property is deleted.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 0, nullptr);
}

void takeOfferedFocus(QWidget* window, std::uint32_t time) {
    xcb_connection_t* c = connection();
    if (!c) return;
    // The focus reverts to the parent if the window goes away; `time` should be the offer's own
    // time. The flush sends the request at once.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window->winId()), time);
    xcb_flush(c);
}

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
    const xcb_atom_t motif = atom(c, "_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), motif, motif, 32, 5,
                        hints);
}

}  // namespace kelvaro::x11
