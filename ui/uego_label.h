// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
// Widgets that paint like the original window's graphic elements: a one-line label that sizes
// itself to its text and keeps its left (or right) edge, with an engraved disabled look, and a
// sunken box.
#pragma once

#include <QHash>
#include <memory>
#include <optional>
#include <QString>
#include <QWidget>

#include "glyph_images.h"

namespace kelvaro {

class UegoLabelWindow;
struct UegoLabelCells;

// What a label shows: the server keeps an image of each look it has shown.
struct UegoLabelLook {
    QString text;
    bool enabled = true;
    QSize size;
    bool operator==(const UegoLabelLook&) const = default;
};

// Not a QLabel: QLabel's setText asks its parent for a new layout and repaints all of itself,
// which cost a wake-up of the event loop and a full repaint of the readout at every new reading.
// On X11 each label is an X window of its own that it paints itself, outside Qt's backing store:
// a repaint through the backing store cost about 150 µs however few pixels changed, most of what
// the program spent at a tick.
class UegoLabel : public QWidget {
public:
    enum class Anchor { Left, Right };

    UegoLabel(const QString& text, const QFont& font, Anchor anchor, QWidget* parent);
    ~UegoLabel() override;
    UegoLabel(const UegoLabel&) = delete;
    UegoLabel& operator=(const UegoLabel&) = delete;

    const QString& text() const { return m_text; }
    // Sets the text and resizes to it; a left-anchored label keeps its left edge, a
    // right-anchored one its right edge. Repaints at once what the new text changes.
    void setCaption(const QString& text);
    QSize textSize() const;
    QSize sizeHint() const override;
    // Between these, what setCaption would repaint at once is gathered and repainted on release.
    void holdRepaints() { m_holdRepaints = true; }
    void releaseRepaints();
    // Whether the label paints its own X window.
    bool paintsOwnWindow() const { return m_ownWindow != nullptr; }
    // Images painted and sent to the label's X window so far, for tests.
    int imagesSent() const;

    QPaintEngine* paintEngine() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void repaintNow(const QRect& area);
    void paint(QPainter& painter, const QRect& exposed);
    void paintOwnWindow(const QRect& exposed);
    int flags() const;
    int textWidth(const QString& text) const;
    QRect changedArea(const QString& before);
    std::optional<UegoLabelCells> cells();
    void drawCaption(QPainter& painter, const QRect& rect, const QColor& colour, const QRect& exposed);

    QString m_text;
    Anchor m_anchor;
    std::unique_ptr<UegoLabelWindow> m_ownWindow;
    // What the own window shows, the base of the next look.
    std::optional<UegoLabelLook> m_shownLook;
    int m_lineHeight = 0;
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
