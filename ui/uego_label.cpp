#include "uego_label.h"

#include <QAccessible>
#include <QEvent>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>

#include "x11_connection.h"
#include "x11_image.h"

namespace kelvaro {

namespace {

// Above this pixel size Qt stops caching glyphs and fills their outlines at every paint.
constexpr int kLargestGlyphQtCaches = 64;
constexpr qsizetype kMostWidths = 512;
// Server memory for the looks a label has shown: about a hundred readings of the large digits.
constexpr qsizetype kMostPixmapBytes = 8 << 20;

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

    // Shows `area` of `look` in `window`. A look the server does not hold yet starts as a copy of
    // `base` (the look shown before, when held and of the same size and state), and only
    // `changedFrom(base text)` of it is painted and sent; without a base all of it is.
    // `render(painter, part)` paints `part` of the label with the painter's origin at the label's.
    template <typename Render, typename ChangedFrom>
    void show(xcb_window_t window, const Look& look, const QRect& area, const Look* base, Render&& render,
              ChangedFrom&& changedFrom) {
        if (m_gc == 0) {
            m_gc = xcb_generate_id(m_connection);
            const std::uint32_t noExposures = 0;  // no NoExpose event back for each copy
            xcb_create_gc(m_connection, m_gc, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
        }
        auto found = m_pixmaps.constFind(look);
        if (found == m_pixmaps.constEnd()) found = create(window, look, base, render, changedFrom);
        copy(*found, window, area);
    }

    // After a change of palette or font: every look is drawn anew.
    void clear() {
        for (const xcb_pixmap_t pixmap : std::as_const(m_pixmaps)) xcb_free_pixmap(m_connection, pixmap);
        m_pixmaps.clear();
        m_bytes = 0;
    }

private:
    template <typename Render, typename ChangedFrom>
    QHash<Look, xcb_pixmap_t>::const_iterator create(xcb_window_t window, const Look& look, const Look* base,
                                                     Render&& render, ChangedFrom&& changedFrom) {
        const QRect whole(QPoint(0, 0), look.size);
        const qsizetype bytes = qsizetype(look.size.width()) * look.size.height() * 4;
        if (m_bytes + bytes > kMostPixmapBytes) clear();
        const xcb_pixmap_t pixmap = xcb_generate_id(m_connection);
        xcb_create_pixmap(m_connection, x11::kRgb32Depth, pixmap, window, static_cast<std::uint16_t>(look.size.width()),
                          static_cast<std::uint16_t>(look.size.height()));
        QRect part = whole;
        if (base && base->size == look.size && base->enabled == look.enabled) {
            if (auto from = m_pixmaps.constFind(*base); from != m_pixmaps.constEnd()) {
                copy(*from, pixmap, whole);
                part = changedFrom(base->text) & whole;
            }
        }
        if (!part.isEmpty()) {
            QImage image(part.size(), QImage::Format_RGB32);
            {
                QPainter painter(&image);
                painter.translate(-part.topLeft());
                render(painter, part);
            }
            x11::putImage(m_connection, pixmap, m_gc, image, part.topLeft());
        }
        m_bytes += bytes;
        return m_pixmaps.insert(look, pixmap);
    }

    void copy(xcb_drawable_t from, xcb_drawable_t to, const QRect& area) {
        xcb_copy_area(m_connection, from, to, m_gc, static_cast<std::int16_t>(area.x()),
                      static_cast<std::int16_t>(area.y()), static_cast<std::int16_t>(area.x()),
                      static_cast<std::int16_t>(area.y()), static_cast<std::uint16_t>(area.width()),
                      static_cast<std::uint16_t>(area.height()));
    }

    xcb_connection_t* m_connection;
    xcb_gcontext_t m_gc = 0;
    QHash<Look, xcb_pixmap_t> m_pixmaps;
    qsizetype m_bytes = 0;
};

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
        [this](const QString& baseText) { return changedArea(baseText); });
    m_shownLook = std::move(look);
    // Carries whatever else the tick queued (the task-bar text) in the same write.
    xcb_flush(x11::connection());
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
