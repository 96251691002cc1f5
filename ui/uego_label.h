// Widgets that paint like the original window's graphic elements: a one-line label that sizes
// itself to its text and keeps its left (or right) edge, with an engraved disabled look, and a
// sunken box.
#pragma once

#include <QHash>
#include <QString>
#include <QWidget>

#include "glyph_images.h"

namespace kelvaro {

// Not a QLabel: QLabel's setText asks its parent for a new layout and repaints all of itself,
// which cost a wake-up of the event loop and a full repaint of the readout at every new reading.
class UegoLabel : public QWidget {
public:
    enum class Anchor { Left, Right };

    UegoLabel(const QString& text, const QFont& font, Anchor anchor, QWidget* parent);

    const QString& text() const { return m_text; }
    // Sets the text and resizes to it; a left-anchored label keeps its left edge, a
    // right-anchored one its right edge. Repaints at once what the new text changes.
    void setCaption(const QString& text);
    QSize textSize() const;
    QSize sizeHint() const override;
    // Between these, what setCaption would repaint at once is gathered and repainted on release.
    void holdRepaints() { m_holdRepaints = true; }
    void releaseRepaints();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int flags() const;
    int textWidth(const QString& text) const;
    QRect changedArea(const QString& before);
    void drawCaption(QPainter& painter, const QRect& rect, const QColor& colour, const QRect& exposed);

    QString m_text;
    Anchor m_anchor;
    bool m_holdRepaints = false;
    QRect m_heldRepaint;
    GlyphImages m_glyphImages;
    // Measuring a text shapes it; readings come back often.
    mutable QHash<QString, int> m_widths;
};

class SunkenBox : public QWidget {
public:
    explicit SunkenBox(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kelvaro
