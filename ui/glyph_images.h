// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Text in large fonts drawn from images of its glyphs. Qt draws glyphs above 64 px as painter
// paths and rasterises each outline afresh at every paint (the TrueType hinting interpreter and
// the path filler), which made the large readout the most expensive thing the window did at
// every tick. Each glyph is rendered once per colour and sub-pixel position, exactly where
// QPainter::drawText would put it, and later paints only copy the images.
#pragma once

#include <QHash>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QFont>
#include <optional>
#include <vector>

class QColor;
class QPainter;
class QPaintDevice;

namespace kelvaro {

class GlyphImages {
public:
    // Paints as painter.drawText(rect, flags, text) does with the pen in `colour`, for one line
    // aligned to the top and to the left or right. Falls back to drawText where the images
    // could not stand in for it (a scaled or rotated painter, other flags).
    // Only glyphs whose images meet `exposed` (when not null) are drawn; the painter's clip must
    // keep the rest of the line as it was. The line is laid out for `layoutDevice` (the painter's
    // device when null), so that a widget painted into an image of its own keeps its layouts.
    void drawText(QPainter& painter, const QRect& rect, int flags, const QString& text, const QColor& colour,
                  const QRect& exposed = QRect(), QPaintDevice* layoutDevice = nullptr);

    // The part of `rect` where drawText of `after` leaves other pixels than drawText of `before`:
    // the boxes of the glyphs that are not the same glyph at the same place in both. All of
    // `rect` when that cannot be told.
    QRect changedArea(const QString& before, const QString& after, const QFont& font, QPaintDevice* device,
                      const QRect& rect, int flags);

    // One glyph of a line whose pixels depend on that glyph alone: `box` (in the painter's
    // coordinates) holds all that drawText paints of it and nothing that it paints of any other
    // glyph, so what drawText leaves there is the same wherever else the glyph appears at the same
    // sub-pixel place. Glyphs without ink paint nothing and have no cell.
    struct Cell {
        int font = 0;
        quint32 glyph = 0;
        int fractionX = 0;
        int fractionY = 0;
        QRect box;
    };
    // The line that drawText(painter, rect, flags, text, …) paints, as cells; with `engraved`,
    // as two drawText calls paint it, the first one pixel right and down. Nothing when the
    // glyphs' boxes overlap, when drawText would clip one of them or not draw from images, or
    // when the line cannot be told. Outside the cells drawText leaves every pixel as it was.
    std::optional<std::vector<Cell>> cells(const QString& text, const QFont& font, QPaintDevice* device,
                                           const QRect& rect, int flags, bool engraved);

    // Changes whenever the fonts that Cell::font counts in are dropped: cells taken before stand
    // for other glyphs then.
    int fontGeneration() const { return m_fontGeneration; }

    // How many glyph images are held, for tests.
    int imageCount() const { return static_cast<int>(m_images.size()); }

private:
    struct Placed {
        int font = 0;  // index into m_fonts
        quint32 glyph = 0;
        QPointF position;  // from the left end of the line, on its baseline
        QRectF ink;        // the outline's box around the glyph's origin
    };
    struct Layout {
        qreal advance = 0;
        qreal naturalWidth = 0;
        qreal height = 0;
        std::vector<Placed> glyphs;
    };
    struct Key {
        int font;
        quint32 glyph;
        int fractionX;  // sub-pixel position in 1/64 px
        int fractionY;
        quint32 rgba;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed) {
        return qHashMulti(seed, key.font, key.glyph, key.fractionX, key.fractionY, key.rgba);
    }
    struct Image {
        QImage image;
        QPoint offset;  // of its top left corner from the glyph's whole-pixel origin
    };

    bool usable(const QPainter& painter, int flags) const;
    // The line as QPainter::drawText lays it out, kept per text: a reading comes back often, and
    // shaping it is most of what a paint costs once the images exist.
    const Layout& layoutFor(const QString& text, const QFont& font, QPaintDevice* device);
    Layout layOut(const QString& text, const QFont& font, QPaintDevice* device);
    const Image& imageFor(const Key& key, const QRectF& ink);
    static QPointF lineOrigin(const Layout& line, const QRect& rect, int flags);
    static bool clips(const Layout& line, const QRect& rect, int flags);

    QFont m_font;
    int m_fontGeneration = 0;
    qreal m_dpiX = 0;
    qreal m_dpiY = 0;
    QHash<QString, Layout> m_layouts;
    std::vector<QRawFont> m_fonts;
    QHash<Key, Image> m_images;
};

}  // namespace kelvaro
