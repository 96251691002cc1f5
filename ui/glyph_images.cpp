// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "glyph_images.h"

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QGlyphRun>
#include <QPaintDevice>
#include <QPainter>
#include <QRect>
#include <QTextLayout>
#include <QTextLine>
#include <QTransform>

namespace kelvaro {

namespace {

constexpr int kSubPixel = 64;  // the font engines' own fixed-point step
// A readout needs a few dozen images; more means colours or fonts came and went.
constexpr qsizetype kMostImages = 512;
// Readings of one session: a few hundred texts at most.
constexpr qsizetype kMostLayouts = 512;
constexpr int kAllowedFlags = Qt::TextSingleLine | Qt::AlignTop | Qt::AlignLeft | Qt::AlignRight;

bool plainLine(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c.isHighSurrogate() ||
            c.direction() == QChar::DirR || c.direction() == QChar::DirAL)
            return false;
    return true;
}

// The whole-pixel place of a glyph and its sub-pixel rest, as the images are keyed.
struct Spot {
    QPoint whole;
    int fractionX = 0;
    int fractionY = 0;
};

Spot spotOf(QPointF at) {
    Spot spot;
    int wholeX = int(std::floor(at.x()));
    int wholeY = int(std::floor(at.y()));
    spot.fractionX = int(std::lround((at.x() - wholeX) * kSubPixel));
    spot.fractionY = int(std::lround((at.y() - wholeY) * kSubPixel));
    if (spot.fractionX == kSubPixel) ++wholeX, spot.fractionX = 0;
    if (spot.fractionY == kSubPixel) ++wholeY, spot.fractionY = 0;
    spot.whole = QPoint(wholeX, wholeY);
    return spot;
}

// The image of a glyph: the outline's box at its sub-pixel place, widened by a pixel each way for
// the anti-aliased edge; relative to the glyph's whole-pixel origin.
QRect imageBox(const QRectF& ink, int fractionX, int fractionY) {
    const QRectF at = ink.translated(qreal(fractionX) / kSubPixel, qreal(fractionY) / kSubPixel);
    return QRect(QPoint(int(std::floor(at.left())) - 1, int(std::floor(at.top())) - 1),
                 QPoint(int(std::ceil(at.right())) + 1, int(std::ceil(at.bottom())) + 1));
}

// One line aligned to the top and to one side: what the images can draw.
bool oneLineFlags(int flags) {
    if ((flags & ~kAllowedFlags) != 0 || (flags & Qt::AlignTop) == 0) return false;
    return !((flags & Qt::AlignLeft) && (flags & Qt::AlignRight));
}

}  // namespace

QPointF GlyphImages::lineOrigin(const Layout& line, const QRect& rect, int flags) {
    const qreal left = (flags & Qt::AlignRight) ? rect.x() + rect.width() - line.advance : rect.x();
    return {left, qreal(rect.y())};
}

bool GlyphImages::clips(const Layout& line, const QRect& rect, int flags) {
    // drawText clips to its rectangle only when the line's box does not fit in it.
    const qreal boxLeft = (flags & Qt::AlignRight) ? rect.x() + rect.width() - line.naturalWidth : rect.x();
    return !QRectF(rect).contains(QRectF(boxLeft, rect.y(), line.naturalWidth, line.height));
}

bool GlyphImages::usable(const QPainter& painter, int flags) const {
    if (!oneLineFlags(flags)) return false;
    // Auto: the direction comes from the text, and plainLine() lets only left-to-right through.
    if (painter.layoutDirection() == Qt::RightToLeft || painter.opacity() != 1.0) return false;
    if (painter.compositionMode() != QPainter::CompositionMode_SourceOver) return false;
    const QPaintDevice* device = painter.device();
    if (!device || device->devicePixelRatioF() != 1.0) return false;
    // Whole-pixel translations only, so that a glyph's sub-pixel position is the same on the
    // device as in the painter's coordinates.
    const QTransform t = painter.deviceTransform();
    return t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) && t.dy() == std::floor(t.dy());
}

const GlyphImages::Layout& GlyphImages::layoutFor(const QString& text, const QFont& font, QPaintDevice* device) {
    const qreal dpiX = device ? device->logicalDpiX() : 0;
    const qreal dpiY = device ? device->logicalDpiY() : 0;
    if (font != m_font || dpiX != m_dpiX || dpiY != m_dpiY) {
        m_layouts.clear();
        m_images.clear();
        m_fonts.clear();
        ++m_fontGeneration;
        m_font = font;
        m_dpiX = dpiX;
        m_dpiY = dpiY;
    }
    if (auto found = m_layouts.constFind(text); found != m_layouts.constEnd()) return *found;
    if (m_layouts.size() >= kMostLayouts) m_layouts.clear();
    return *m_layouts.insert(text, layOut(text, font, device));
}

GlyphImages::Layout GlyphImages::layOut(const QString& text, const QFont& font, QPaintDevice* device) {
    Layout out;
    // Laid out as QPainter::drawText lays out one line: left-to-right, unbounded width, at 0,0.
    QTextLayout layout(text, font, device);
    QTextOption option;
    option.setAlignment(Qt::AlignLeft);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(0x01000000);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    if (!line.isValid()) return out;
    out.advance = line.horizontalAdvance();
    out.naturalWidth = line.naturalTextWidth();
    out.height = line.height();
    for (const QGlyphRun& run : line.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        std::size_t fontIndex = 0;
        while (fontIndex < m_fonts.size() && !(m_fonts[fontIndex] == raw)) ++fontIndex;
        if (fontIndex == m_fonts.size()) m_fonts.push_back(raw);
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i)
            out.glyphs.push_back({static_cast<int>(fontIndex), indexes[i], positions[i], raw.boundingRect(indexes[i])});
    }
    return out;
}

const GlyphImages::Image& GlyphImages::imageFor(const Key& key, const QRectF& ink) {
    if (auto found = m_images.constFind(key); found != m_images.constEnd()) return *found;
    if (m_images.size() >= kMostImages) m_images.clear();
    const QRawFont& raw = m_fonts[static_cast<std::size_t>(key.font)];
    const QPointF origin(qreal(key.fractionX) / kSubPixel, qreal(key.fractionY) / kSubPixel);
    const QRect box = imageBox(ink, key.fractionX, key.fractionY);
    Image entry;
    entry.offset = box.topLeft();
    if (box.width() > 0 && box.height() > 0 && !ink.isEmpty()) {
        entry.image = QImage(box.size(), QImage::Format_ARGB32_Premultiplied);
        entry.image.fill(Qt::transparent);
        QGlyphRun run;
        run.setRawFont(raw);
        run.setGlyphIndexes({key.glyph});
        run.setPositions({origin - QPointF(box.topLeft())});
        QPainter painter(&entry.image);
        painter.setPen(QColor::fromRgba(key.rgba));
        painter.drawGlyphRun(QPointF(0, 0), run);
    }
    return *m_images.insert(key, std::move(entry));
}

void GlyphImages::drawText(QPainter& painter, const QRect& rect, int flags, const QString& text, const QColor& colour,
                           const QRect& exposed, QPaintDevice* layoutDevice) {
    if (text.isEmpty()) return;
    if (!usable(painter, flags) || !plainLine(text)) {
        painter.save();
        painter.setPen(colour);
        painter.drawText(rect, flags, text);
        painter.restore();
        return;
    }
    const Layout& line = layoutFor(text, painter.font(), layoutDevice ? layoutDevice : painter.device());
    const QPointF origin = lineOrigin(line, rect, flags);
    const quint32 rgba = colour.rgba();
    const bool clip = clips(line, rect, flags);
    if (clip) {
        painter.save();
        painter.setClipRect(rect, Qt::IntersectClip);
    }
    for (const Placed& g : line.glyphs) {
        const Spot spot = spotOf(origin + g.position);
        if (!exposed.isNull() &&
            !imageBox(g.ink, spot.fractionX, spot.fractionY).translated(spot.whole).intersects(exposed))
            continue;
        const Image& image = imageFor({g.font, g.glyph, spot.fractionX, spot.fractionY, rgba}, g.ink);
        if (!image.image.isNull()) painter.drawImage(spot.whole + image.offset, image.image);
    }
    if (clip) painter.restore();
}

std::optional<std::vector<GlyphImages::Cell>> GlyphImages::cells(const QString& text, const QFont& font,
                                                                 QPaintDevice* device, const QRect& rect, int flags,
                                                                 bool engraved) {
    if (text.isEmpty() || !oneLineFlags(flags) || !plainLine(text)) return std::nullopt;
    const Layout& line = layoutFor(text, font, device);
    // A clip that cuts into a glyph would make its cell hold less than the glyph.
    const bool clipped = clips(line, rect, flags);
    const QPointF origin = lineOrigin(line, rect, flags);
    std::vector<Cell> out;
    out.reserve(line.glyphs.size());
    for (const Placed& g : line.glyphs) {
        const Spot spot = spotOf(origin + g.position);
        QRect box = imageBox(g.ink, spot.fractionX, spot.fractionY).translated(spot.whole);
        // The same glyph with no ink draws no image (see imageFor).
        if (box.isEmpty() || g.ink.isEmpty()) continue;
        // The engraved copy is drawn one whole pixel off, in a rectangle as far off: the same
        // image, moved, and clipped as far off, so the plain box tells for both.
        if (clipped && !rect.contains(box)) return std::nullopt;
        if (engraved) box |= box.translated(1, 1);
        for (const Cell& other : out)
            if (other.box.intersects(box)) return std::nullopt;
        out.push_back({g.font, g.glyph, spot.fractionX, spot.fractionY, box});
    }
    return out;
}

QRect GlyphImages::changedArea(const QString& before, const QString& after, const QFont& font, QPaintDevice* device,
                               const QRect& rect, int flags) {
    if ((flags & ~kAllowedFlags) != 0 || !plainLine(before) || !plainLine(after)) return rect;
    // Copied: the second lookup may drop the first from the cache.
    const Layout old = layoutFor(before, font, device);
    const Layout& now = layoutFor(after, font, device);
    const QPointF oldOrigin = lineOrigin(old, rect, flags);
    const QPointF newOrigin = lineOrigin(now, rect, flags);
    QRect changed;
    // A glyph counts as kept when the other line has the same glyph at exactly the same place:
    // then both paint the same image there.
    auto addUnmatched = [&](const Layout& from, QPointF fromOrigin, const Layout& other, QPointF otherOrigin) {
        for (const Placed& g : from.glyphs) {
            const QPointF at = fromOrigin + g.position;
            const bool kept = std::any_of(other.glyphs.begin(), other.glyphs.end(), [&](const Placed& o) {
                return o.font == g.font && o.glyph == g.glyph && otherOrigin + o.position == at;
            });
            if (kept) continue;
            const Spot spot = spotOf(at);
            changed |= imageBox(g.ink, spot.fractionX, spot.fractionY).translated(spot.whole);
        }
    };
    addUnmatched(old, oldOrigin, now, newOrigin);
    addUnmatched(now, newOrigin, old, oldOrigin);
    return changed & rect;
}

}  // namespace kelvaro
