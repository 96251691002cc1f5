#include "uego_label.h"

#include <QPaintEvent>
#include <QPainter>

namespace kelvaro {

namespace {

// Above this pixel size Qt stops caching glyphs and fills their outlines at every paint.
constexpr int kLargestGlyphQtCaches = 64;

}  // namespace

UegoLabel::UegoLabel(const QString& text, const QFont& font, Anchor anchor, QWidget* parent)
    : QLabel(text, parent), m_anchor(anchor) {
    setFont(font);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(anchor == Anchor::Right ? Qt::AlignRight | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
    resize(textSize());
}

QSize UegoLabel::textSize() const {
    const QFontMetrics metrics(font());
    // An empty label still measures as one blank, so it never collapses to nothing.
    const QString measured = text().isEmpty() ? QStringLiteral(" ") : text();
    return {metrics.horizontalAdvance(measured), metrics.height()};
}

void UegoLabel::fitToText() {
    const QRect old = geometry();
    const QSize size = textSize();
    const int left = m_anchor == Anchor::Right ? old.left() + old.width() - size.width() : old.left();
    setGeometry(left, old.top(), size.width(), size.height());
}

void UegoLabel::setCaption(const QString& caption) {
    if (caption == text()) return;
    setText(caption);
    fitToText();
    update();
}

void UegoLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& pal = palette();
    painter.fillRect(rect(), pal.color(QPalette::Active, QPalette::Window));
    painter.setFont(font());
    const int flags = Qt::TextSingleLine | Qt::AlignTop | (m_anchor == Anchor::Right ? Qt::AlignRight : Qt::AlignLeft);
    if (isEnabled()) {
        drawCaption(painter, rect(), flags, pal.color(QPalette::Active, QPalette::WindowText));
    } else {
        // Engraved: a highlight copy one pixel right and down, then the shadow colour in place.
        drawCaption(painter, rect().translated(1, 1), flags, pal.color(QPalette::Active, QPalette::Light));
        drawCaption(painter, rect(), flags, pal.color(QPalette::Active, QPalette::Dark));
    }
}

void UegoLabel::drawCaption(QPainter& painter, const QRect& rect, int flags, const QColor& colour) {
    if (painter.font().pixelSize() > kLargestGlyphQtCaches) {
        m_glyphImages.drawText(painter, rect, flags, text(), colour);
        return;
    }
    painter.setPen(colour);
    painter.drawText(rect, flags, text());
}

SunkenBox::SunkenBox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SunkenBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& pal = palette();
    const int r = width() - 1;
    const int b = height() - 1;
    painter.setPen(pal.color(QPalette::Active, QPalette::Dark));
    painter.drawLine(0, 0, r, 0);
    painter.drawLine(0, 0, 0, b);
    painter.setPen(pal.color(QPalette::Active, QPalette::Light));
    painter.drawLine(0, b, r, b);
    painter.drawLine(r, 0, r, b);
}

}  // namespace kelvaro
