#include "glyph_images.h"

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
constexpr int kAllowedFlags = Qt::TextSingleLine | Qt::AlignTop | Qt::AlignLeft | Qt::AlignRight;

bool plainLine(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c.isHighSurrogate() ||
            c.direction() == QChar::DirR || c.direction() == QChar::DirAL)
            return false;
    return true;
}

}  // namespace

bool GlyphImages::usable(const QPainter& painter, int flags) const {
    if ((flags & ~kAllowedFlags) != 0 || (flags & Qt::AlignTop) == 0) return false;
    if ((flags & Qt::AlignLeft) && (flags & Qt::AlignRight)) return false;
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

void GlyphImages::layOut(const QString& text, const QFont& font, QPaintDevice* device) {
    m_text = text;
    m_font = font;
    m_laidOut = true;
    m_glyphs.clear();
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
    if (!line.isValid()) {
        m_advance = m_naturalWidth = m_height = 0;
        return;
    }
    m_advance = line.horizontalAdvance();
    m_naturalWidth = line.naturalTextWidth();
    m_height = line.height();
    for (const QGlyphRun& run : line.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        std::size_t fontIndex = 0;
        while (fontIndex < m_fonts.size() && !(m_fonts[fontIndex] == raw)) ++fontIndex;
        if (fontIndex == m_fonts.size()) m_fonts.push_back(raw);
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i)
            m_glyphs.push_back({static_cast<int>(fontIndex), indexes[i], positions[i]});
    }
}

const GlyphImages::Image& GlyphImages::imageFor(const Key& key) {
    if (auto found = m_images.constFind(key); found != m_images.constEnd()) return *found;
    if (m_images.size() >= kMostImages) m_images.clear();
    const QRawFont& raw = m_fonts[static_cast<std::size_t>(key.font)];
    const QPointF origin(qreal(key.fractionX) / kSubPixel, qreal(key.fractionY) / kSubPixel);
    // The outline's box, widened by a pixel each way for the anti-aliased edge.
    const QRectF ink = raw.boundingRect(key.glyph).translated(origin);
    const QRect box(QPoint(int(std::floor(ink.left())) - 1, int(std::floor(ink.top())) - 1),
                    QPoint(int(std::ceil(ink.right())) + 1, int(std::ceil(ink.bottom())) + 1));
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

void GlyphImages::drawText(QPainter& painter, const QRect& rect, int flags, const QString& text, const QColor& colour) {
    if (text.isEmpty()) return;
    if (!usable(painter, flags) || !plainLine(text)) {
        painter.save();
        painter.setPen(colour);
        painter.drawText(rect, flags, text);
        painter.restore();
        return;
    }
    if (!m_laidOut || text != m_text || painter.font() != m_font) {
        if (painter.font() != m_font) {
            m_images.clear();
            m_fonts.clear();
        }
        layOut(text, painter.font(), painter.device());
    }
    const qreal left = (flags & Qt::AlignRight) ? rect.x() + rect.width() - m_advance : rect.x();
    const QPointF lineOrigin(left, rect.y());
    const quint32 rgba = colour.rgba();
    // drawText clips to its rectangle only when the line's box does not fit in it.
    const qreal boxLeft = (flags & Qt::AlignRight) ? rect.x() + rect.width() - m_naturalWidth : rect.x();
    const bool clip = !QRectF(rect).contains(QRectF(boxLeft, rect.y(), m_naturalWidth, m_height));
    if (clip) {
        painter.save();
        painter.setClipRect(rect, Qt::IntersectClip);
    }
    for (const Placed& g : m_glyphs) {
        const QPointF at = lineOrigin + g.position;
        int wholeX = int(std::floor(at.x()));
        int wholeY = int(std::floor(at.y()));
        int fractionX = int(std::lround((at.x() - wholeX) * kSubPixel));
        int fractionY = int(std::lround((at.y() - wholeY) * kSubPixel));
        if (fractionX == kSubPixel) ++wholeX, fractionX = 0;
        if (fractionY == kSubPixel) ++wholeY, fractionY = 0;
        const Image& image = imageFor({g.font, g.glyph, fractionX, fractionY, rgba});
        if (!image.image.isNull()) painter.drawImage(QPoint(wholeX, wholeY) + image.offset, image.image);
    }
    if (clip) painter.restore();
}

}  // namespace kelvaro
