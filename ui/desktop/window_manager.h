// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// The few window-manager conversations the program has on X11 (EWMH/ICCCM), on Qt's own xcb
// connection. Every function is a no-op off X11.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace kelvaro::x11 {

// True when the program runs on the xcb platform.
bool available();

// True when a window manager runs (someone redirects the root window's map requests).
bool windowManagerRunning();

// The name the window manager gives itself (_NET_WM_NAME of its _NET_SUPPORTING_WM_CHECK
// window); empty without one.
std::string windowManagerName();

// Whether the X server is labwc's Xwayland: labwc names itself to the programs of its session
// (LABWC_PID) and the X window manager is the one of wlroots.
bool isLabwcXwayland(std::string_view labwcPid, std::string_view windowManagerName);

// Asks the window manager for the frame it will put round the not yet mapped `window` and waits
// at most `timeout` for the answer; nullopt when there is no window manager or it did not answer.
std::optional<QMargins> requestFrameExtents(QWidget* window, std::chrono::milliseconds timeout);
// The frame the window manager tells for `window` (_NET_FRAME_EXTENTS); nullopt while it tells none.
std::optional<QMargins> frameExtents(QWidget* window);
// Where `window`'s client area is on the screen as the X server has it now, ahead of what Qt has
// heard; nullopt off X11.
std::optional<QPoint> placeOnScreen(QWidget* window);

// Where a frame of `frameSize` sits centred on `area`, never off its top or left edge.
QRect centredFrame(const QRect& area, const QSize& frameSize);

// Keeps `window` out of the task bar and the pager; call before it is first shown.
void skipTaskBarAndPager(QWidget* window);

// The focus taken by the window itself when the window manager offers it (ICCCM "globally
// active", WM_TAKE_FOCUS), and no window type: labwc lists in its task bar only the windows
// that want the focus from it, and then gives it to them all the same. Call after the native
// window exists, before it is shown; answer the offers with takeOfferedFocus.
void focusOnOffer(QWidget* window);
// Takes the focus for `window` at `time`, as the window manager offered it.
void takeOfferedFocus(QWidget* window, std::uint32_t time);

// Motif hints: move, minimise, maximise and close, no resize; a title bar with the system menu,
// minimise and maximise buttons and a border without resize handles. Call after the native
// window exists, before it is shown.
void fixedFrameWithMaximise(QWidget* window);

}  // namespace kelvaro::x11
