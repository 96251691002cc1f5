// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Pixels sent straight to an X window, for widgets that paint their own windows.
#pragma once

#include <QPoint>

#include <cstdint>

#include <xcb/xcb.h>

class QImage;

namespace kelvaro::x11 {

// The depth of the windows and pixmaps that take RGB32 images.
constexpr std::uint8_t kRgb32Depth = 24;

// Whether a QImage::Format_RGB32 image can go to this display's windows as it is: a 24-bit
// true-colour root visual with red, green and blue in Qt's places, 32 bits a pixel, and the
// server's byte order the same as ours.
bool takesRgb32(xcb_connection_t* c);

// Sends `image` (Format_RGB32) to `drawable` with its top left corner at `at`, split into as
// many requests as the server's request limit needs. Queued only: the caller flushes.
void putImage(xcb_connection_t* c, xcb_drawable_t drawable, xcb_gcontext_t gc, const QImage& image, QPoint at);

}  // namespace kelvaro::x11
