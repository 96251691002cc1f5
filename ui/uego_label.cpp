// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 Kelvaro
#include "uego_label.h"

#include <QAccessible>
#include <QEvent>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>

#include <optional>
#include <vector>

#include "x11_connection.h"
#include "x11_image.h"

namespace kelvaro {

namespace {

// Above this pixel size Qt stops caching glyphs and fills their outlines at every paint.
constexpr int kLargestGlyphQtCaches = 64;
constexpr qsizetype kMostWidths = 512;
// Server memory for the looks a label has shown: about a hundred readings of the large digits.
constexpr qsizetype kMostPixmapBytes = 8 << 20;
// The large digits' cells: a dozen glyphs at the few places a reading puts them, in two looks.
constexpr qsizetype kMostCellBytes = 2 << 20;

// What assistive technology was told of a QLabel: static text named by its text.
class AccessibleUegoLabel : public QAccessibleWidget {
public:
    explicit AccessibleUegoLabel(UegoLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? static_cast<const UegoLabel*>(widget())->text() : name;
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* accessibleUegoLabel(const QString&, QObject* object) {
    if (auto* label = dynamic_cast<UegoLabel*>(object)) return new AccessibleUegoLabel(label);
    return nullptr;
}

}  // namespace

// A look as the background and the cells of its glyphs, each of which holds all of one glyph.
struct UegoLabelCells {
    std::vector<GlyphImages::Cell> cells;
    std::uint32_t background = 0;  // the X pixel
    bool engraved = false;
    int fontGeneration = 0;
};

size_t qHash(const UegoLabelLook& look, size_t seed) {
    return qHashMulti(seed, look.text, look.enabled, look.size.width(), look.size.height());
}

// The label's X window and the server's images of the looks it has shown there: a reading that
// comes back is one CopyArea request, not its pixels again.
class UegoLabelWindow {
public:
    explicit UegoLabelWindow(xcb_connection_t* c) : m_connection(c) {}
    ~UegoLabelWindow() {
        // Gone with the application's connection otherwise.
        if (x11::connection() != m_connection) return;
        clear();
        if (m_gc != 0) xcb_free_gc(m_connection, m_gc);
    }
    UegoLabelWindow(const UegoLabelWindow&) = delete;
    UegoLabelWindow& operator=(const UegoLabelWindow&) = delete;

    using Look = UegoLabelLook;

    // Shows `area` of `look` in `window`. A look the server does not hold yet is put together
    // on the server from the cells of its glyphs when `cells` gives them (each cell painted and
    // sent once); otherwise it starts as a copy of `base` (the look shown before, when held and
    // of the same size and state), and only `changedFrom(base text)` of it is painted and sent;
    // without either, all of it is. `render(painter, part)` paints `part` of the label with the
    // painter's origin at the label's.
    template <typename Render, typename ChangedFrom, typename Cells>
    void show(xcb_window_t window, const Look& look, const QRect& area, const Look* base, Render&& render,
              ChangedFrom&& changedFrom, Cells&& cells) {
        if (m_gc == 0) {
            m_gc = xcb_generate_id(m_connection);
            const std::uint32_t noExposures = 0;  // no NoExpose event back for each copy
            xcb_create_gc(m_connection, m_gc, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
        }
        auto found = m_pixmaps.constFind(look);
        if (found == m_pixmaps.constEnd()) found = create(window, look, base, render, changedFrom, cells);
        copy(*found, window, area);
    }

    // Images sent to the server so far, for tests.
    int imagesSent() const { return m_imagesSent; }
    // Carries whatever else is queued (the task-bar text at a tick) in the same write.
    void flush() { xcb_flush(m_connection); }

    // After a change of palette or font: every look is drawn anew.
    void clear() {
        for (const xcb_pixmap_t pixmap : std::as_const(m_pixmaps)) xcb_free_pixmap(m_connection, pixmap);
        m_pixmaps.clear();
        m_bytes = 0;
        clearCells();
    }

private:
    template <typename Render, typename ChangedFrom, typename Cells>
    QHash<Look, xcb_pixmap_t>::const_iterator create(xcb_window_t window, const Look& look, const Look* base,
                                                     Render&& render, ChangedFrom&& changedFrom, Cells&& cells) {
        const QRect whole(QPoint(0, 0), look.size);
        const qsizetype bytes = qsizetype(look.size.width()) * look.size.height() * 4;
        if (m_bytes + bytes > kMostPixmapBytes) clear();
        const xcb_pixmap_t pixmap = newPixmap(window, look.size);
        if (const std::optional<UegoLabelCells> layout = cells()) {
            assemble(window, pixmap, whole, *layout, render);
        } else {
            QRect part = whole;
            if (base && base->size == look.size && base->enabled == look.enabled) {
                if (auto from = m_pixmaps.constFind(*base); from != m_pixmaps.constEnd()) {
                    copy(*from, pixmap, whole);
                    part = changedFrom(base->text) & whole;
                }
            }
            send(pixmap, part, part.topLeft(), render);
        }
        m_bytes += bytes;
        return m_pixmaps.insert(look, pixmap);
    }

    // The background everywhere, then each glyph's cell in its place; a cell the server lacks
    // is painted (from the look being made, whose glyph it is) and sent first.
    template <typename Render>
    void assemble(xcb_window_t window, xcb_pixmap_t pixmap, const QRect& whole, const UegoLabelCells& layout,
                  Render&& render) {
        if (layout.fontGeneration != m_cellsFontGeneration) {
            clearCells();
            m_cellsFontGeneration = layout.fontGeneration;
        }
        const std::uint32_t background = layout.background;
        xcb_change_gc(m_connection, m_gc, XCB_GC_FOREGROUND, &background);
        const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(whole.width()),
                                  static_cast<std::uint16_t>(whole.height())};
        xcb_poly_fill_rectangle(m_connection, pixmap, m_gc, 1, &all);
        for (const GlyphImages::Cell& cell : layout.cells) {
            const QRect place = cell.box & whole;
            if (place.isEmpty()) continue;
            const CellKey key{cell.font, cell.glyph, cell.fractionX, cell.fractionY, layout.engraved};
            auto found = m_cells.constFind(key);
            if (found == m_cells.constEnd()) {
                const qsizetype bytes = qsizetype(cell.box.width()) * cell.box.height() * 4;
                if (m_cellBytes + bytes > kMostCellBytes) clearCells();
                const xcb_pixmap_t image = newPixmap(window, cell.box.size());
                send(image, cell.box, QPoint(0, 0), render);
                m_cellBytes += bytes;
                found = m_cells.insert(key, image);
            }
            copy(*found, pixmap, place.translated(-cell.box.topLeft()), place.topLeft());
        }
    }

    xcb_pixmap_t newPixmap(xcb_window_t window, QSize size) {
        const xcb_pixmap_t pixmap = xcb_generate_id(m_connection);
        xcb_create_pixmap(m_connection, x11::kRgb32Depth, pixmap, window, static_cast<std::uint16_t>(size.width()),
                          static_cast<std::uint16_t>(size.height()));
        return pixmap;
    }

    // Paints `part` of the label and sends it to `at` in `drawable`.
    template <typename Render>
    void send(xcb_drawable_t drawable, const QRect& part, QPoint at, Render&& render) {
        if (part.isEmpty()) return;
        QImage image(part.size(), QImage::Format_RGB32);
        {
            QPainter painter(&image);
            painter.translate(-part.topLeft());
            render(painter, part);
        }
        x11::putImage(m_connection, drawable, m_gc, image, at);
        ++m_imagesSent;
    }

    void clearCells() {
        for (const xcb_pixmap_t pixmap : std::as_const(m_cells)) xcb_free_pixmap(m_connection, pixmap);
        m_cells.clear();
        m_cellBytes = 0;
    }

    // `area` of `from` to the same place in `to`, or to `at`.
    void copy(xcb_drawable_t from, xcb_drawable_t to, const QRect& area) { copy(from, to, area, area.topLeft()); }
    void copy(xcb_drawable_t from, xcb_drawable_t to, const QRect& area, QPoint at) {
        xcb_copy_area(m_connection, from, to, m_gc, static_cast<std::int16_t>(area.x()),
                      static_cast<std::int16_t>(area.y()), static_cast<std::int16_t>(at.x()),
                      static_cast<std::int16_t>(at.y()), static_cast<std::uint16_t>(area.width()),
                      static_cast<std::uint16_t>(area.height()));
    }

    xcb_connection_t* m_connection;
    xcb_gcontext_t m_gc = 0;
    QHash<Look, xcb_pixmap_t> m_pixmaps;
    qsizetype m_bytes = 0;
    // The glyph of a cell at its sub-pixel place, in the label's font, colours and state of now.
    struct CellKey {
        int font;
        quint32 glyph;
        int fractionX;
        int fractionY;
        bool engraved;
        bool operator==(const CellKey&) const = default;
        friend size_t qHash(const CellKey& k, size_t seed) {
            return qHashMulti(seed, k.font, k.glyph, k.fractionX, k.fractionY, k.engraved);
        }
    };
    QHash<CellKey, xcb_pixmap_t> m_cells;
    qsizetype m_cellBytes = 0;
    int m_cellsFontGeneration = 0;
    int m_imagesSent = 0;
};

int UegoLabel::imagesSent() const {
    return m_ownWindow ? m_ownWindow->imagesSent() : 0;
}

UegoLabel::UegoLabel(const QString& text, const QFont& font, Anchor anchor, QWidget* parent)
    : QWidget(parent), m_text(text), m_anchor(anchor) {
    static const bool factoryInstalled = (QAccessible::installFactory(accessibleUegoLabel), true);
    (void)factoryInstalled;
    setFont(font);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_lineHeight = QFontMetrics(this->font()).height();
    if (xcb_connection_t* c = x11::connection(); c && x11::takesRgb32(c)) {
        m_ownWindow = std::make_unique<UegoLabelWindow>(c);
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    resize(textSize());
}

UegoLabel::~UegoLabel() = default;

QPaintEngine* UegoLabel::paintEngine() const {
    // None: Qt then leaves the label's window to the label.
    return m_ownWindow ? nullptr : QWidget::paintEngine();
}

int UegoLabel::flags() const {
    return Qt::TextSingleLine | Qt::AlignTop | (m_anchor == Anchor::Right ? Qt::AlignRight : Qt::AlignLeft);
}

int UegoLabel::textWidth(const QString& text) const {
    if (auto found = m_widths.constFind(text); found != m_widths.constEnd()) return *found;
    if (m_widths.size() >= kMostWidths) m_widths.clear();
    return *m_widths.insert(text, QFontMetrics(font()).horizontalAdvance(text));
}

QSize UegoLabel::textSize() const {
    // An empty label still measures as one blank, so it never collapses to nothing.
    return {textWidth(m_text.isEmpty() ? QStringLiteral(" ") : m_text), m_lineHeight};
}

QSize UegoLabel::sizeHint() const {
    return textSize();
}

void UegoLabel::setCaption(const QString& caption) {
    if (caption == m_text) return;
    const QString before = std::exchange(m_text, caption);
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    const QRect old = geometry();
    const QSize size = textSize();
    if (size != old.size()) {
        const int left = m_anchor == Anchor::Right ? old.left() + old.width() - size.width() : old.left();
        setGeometry(left, old.top(), size.width(), size.height());
        update();
        return;
    }
    // Painted now rather than from a posted request, which would wake the event loop once more.
    // The server holds the looks of an own window: showing the new one whole is one copy request,
    // cheaper than finding what changed.
    const QRect changed = m_ownWindow ? rect() : changedArea(before);
    if (m_holdRepaints) m_heldRepaint |= changed;
    else repaintNow(changed);
}

void UegoLabel::releaseRepaints() {
    m_holdRepaints = false;
    repaintNow(std::exchange(m_heldRepaint, QRect()) & rect());
}

void UegoLabel::repaintNow(const QRect& area) {
    if (area.isEmpty()) return;
    if (!m_ownWindow) {
        repaint(area);
        return;
    }
    // Past Qt's repaint machinery; a window not yet made or not shown is painted when it is.
    if (internalWinId() && isVisible() && updatesEnabled()) paintOwnWindow(area);
}

QRect UegoLabel::changedArea(const QString& before) {
    if (font().pixelSize() <= kLargestGlyphQtCaches) return rect();
    QRect changed = m_glyphImages.changedArea(before, m_text, font(), this, rect(), flags());
    // The engraved look draws a second copy one pixel right and down.
    if (!isEnabled()) changed |= changed.translated(1, 1);
    return changed & rect();
}

void UegoLabel::paintEvent(QPaintEvent* event) {
    // A grab or render still paints through a painter of Qt's.
    if (m_ownWindow && !redirected(nullptr)) {
        paintOwnWindow(event->rect());
        return;
    }
    QPainter painter(this);
    paint(painter, event->rect());
}

void UegoLabel::paintOwnWindow(const QRect& exposed) {
    const QRect area = exposed & rect();
    if (area.isEmpty()) return;
    UegoLabelLook look{m_text, isEnabled(), size()};
    m_ownWindow->show(
        static_cast<xcb_window_t>(winId()), look, area, m_shownLook ? &*m_shownLook : nullptr,
        [this](QPainter& painter, const QRect& part) { paint(painter, part); },
        [this](const QString& baseText) { return changedArea(baseText); }, [this] { return cells(); });
    m_shownLook = std::move(look);
    m_ownWindow->flush();
}

std::optional<UegoLabelCells> UegoLabel::cells() {
    // Small text is Qt's own drawText, whose glyphs' extents are not ours to tell.
    if (font().pixelSize() <= kLargestGlyphQtCaches) return std::nullopt;
    const QColor background = palette().color(QPalette::Active, QPalette::Window);
    if (background.alpha() != 255) return std::nullopt;
    const bool engraved = !isEnabled();
    std::optional<std::vector<GlyphImages::Cell>> found =
        m_glyphImages.cells(m_text, font(), this, rect(), flags(), engraved);
    if (!found) return std::nullopt;
    return UegoLabelCells{std::move(*found), background.rgb() & 0xffffffu, engraved, m_glyphImages.fontGeneration()};
}

void UegoLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        m_lineHeight = QFontMetrics(font()).height();
        m_widths.clear();
    }
    if (m_ownWindow && (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
                        event->type() == QEvent::StyleChange))
        m_ownWindow->clear();
    QWidget::changeEvent(event);
}

void UegoLabel::paint(QPainter& painter, const QRect& exposed) {
    const QPalette& pal = palette();
    painter.fillRect(exposed, pal.color(QPalette::Active, QPalette::Window));
    painter.setFont(font());
    if (isEnabled()) {
        drawCaption(painter, rect(), pal.color(QPalette::Active, QPalette::WindowText), exposed);
    } else {
        // Engraved: a highlight copy one pixel right and down, then the shadow colour in place.
        drawCaption(painter, rect().translated(1, 1), pal.color(QPalette::Active, QPalette::Light), exposed);
        drawCaption(painter, rect(), pal.color(QPalette::Active, QPalette::Dark), exposed);
    }
}

void UegoLabel::drawCaption(QPainter& painter, const QRect& rect, const QColor& colour, const QRect& exposed) {
    if (painter.font().pixelSize() > kLargestGlyphQtCaches) {
        m_glyphImages.drawText(painter, rect, flags(), m_text, colour, exposed, this);
        return;
    }
    painter.setPen(colour);
    painter.drawText(rect, flags(), m_text);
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
