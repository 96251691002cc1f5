// Widgets that paint like the original window's graphic elements: a one-line label that sizes
// itself to its text and keeps its left (or right) edge, with an engraved disabled look, and a
// sunken box.
#pragma once

#include <QLabel>
#include <QWidget>

#include "glyph_images.h"

namespace kelvaro {

class UegoLabel : public QLabel {
public:
    enum class Anchor { Left, Right };

    UegoLabel(const QString& text, const QFont& font, Anchor anchor, QWidget* parent);

    // Sets the text and resizes to it; a left-anchored label keeps its left edge, a
    // right-anchored one its right edge.
    void setCaption(const QString& text);
    QSize textSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fitToText();
    void drawCaption(QPainter& painter, const QRect& rect, int flags, const QColor& colour);
    Anchor m_anchor;
    GlyphImages m_glyphImages;
};

class SunkenBox : public QWidget {
public:
    explicit SunkenBox(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kelvaro
