// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "x11_image.h"

#include <QImage>
#include <QSysInfo>

#include <algorithm>
#include <cstdint>

namespace kelvaro::x11 {

namespace {

// Format_RGB32 keeps each pixel as a native-order 32-bit word 0xffRRGGBB, so the root visual must
// put its colours at these bit positions.
constexpr std::uint32_t kRedMask = 0xff0000;
constexpr std::uint32_t kGreenMask = 0x00ff00;
constexpr std::uint32_t kBlueMask = 0x0000ff;
// The request's own header and fields, in bytes.
constexpr std::uint32_t kPutImageHeader = 24;

}  // namespace

// Rows go out byte for byte: byte order, 32 bits a pixel and 32-bit scanline padding must match
// QImage's rows, whose length is always a multiple of 4.
bool takesRgb32(xcb_connection_t* c) {
    if (!c || xcb_connection_has_error(c)) return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const bool littleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    if (setup->image_byte_order != (littleEndian ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST)) return false;
    bool format = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == kRgb32Depth) format = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
    if (!format) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    if (!screen || screen->root_depth != kRgb32Depth) return false;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != kRgb32Depth) continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual)
                return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == kRedMask &&
                       v.data->green_mask == kGreenMask && v.data->blue_mask == kBlueMask;
    }
    return false;
}

void putImage(xcb_connection_t* c, xcb_drawable_t drawable, xcb_gcontext_t gc, const QImage& image, QPoint at) {
    // Images in any other format are dropped without a word.
    if (image.isNull() || image.format() != QImage::Format_RGB32) return;
    const auto rowBytes = static_cast<std::uint32_t>(image.bytesPerLine());
    // xcb counts the limit in 4-byte units and raises it with BIG-REQUESTS on its own.
    const std::uint32_t limit = xcb_get_maximum_request_length(c) * 4u;
    // Example: a limit of 262140 bytes and an image 1000 pixels wide (4000 bytes a row) give
    // (262140 - 24) / 4000 = 65 rows. The minimum is 1 row, even when a single row is over the
    // limit.
    const int rowsPerRequest = std::max(1, static_cast<int>((limit - kPutImageHeader) / rowBytes));
    for (int top = 0; top < image.height(); top += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, image.height() - top);
        // Each strip is drawn at the target y plus its first row, so the strips join into the
        // whole image.
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc, static_cast<std::uint16_t>(image.width()),
                      static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(at.x()),
                      static_cast<std::int16_t>(at.y() + top), 0, kRgb32Depth,
                      rowBytes * static_cast<std::uint32_t>(rows), image.constScanLine(top));
    }
}

}  // namespace kelvaro::x11
