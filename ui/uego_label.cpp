#include "uego_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>

namespace kelvaro {

namespace {

// Above this pixel size Qt stops caching glyphs and fills their outlines at every paint.
constexpr int kLargestGlyphQtCaches = 64;
constexpr qsizetype kMostWidths = 512;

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

UegoLabel::UegoLabel(const QString& text, const QFont& font, Anchor anchor, QWidget* parent)
    : QWidget(parent), m_text(text), m_anchor(anchor) {
    static const bool factoryInstalled = (QAccessible::installFactory(accessibleUegoLabel), true);
    (void)factoryInstalled;
    setFont(font);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(textSize());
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
    return {textWidth(m_text.isEmpty() ? QStringLiteral(" ") : m_text), QFontMetrics(font()).height()};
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
    const QRect changed = changedArea(before);
    if (m_holdRepaints) m_heldRepaint |= changed;
    else if (!changed.isEmpty()) repaint(changed);
}

void UegoLabel::releaseRepaints() {
    m_holdRepaints = false;
    const QRect held = std::exchange(m_heldRepaint, QRect()) & rect();
    if (!held.isEmpty()) repaint(held);
}

QRect UegoLabel::changedArea(const QString& before) {
    if (font().pixelSize() <= kLargestGlyphQtCaches) return rect();
    QRect changed = m_glyphImages.changedArea(before, m_text, font(), this, rect(), flags());
    // The engraved look draws a second copy one pixel right and down.
    if (!isEnabled()) changed |= changed.translated(1, 1);
    return changed & rect();
}

void UegoLabel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QPalette& pal = palette();
    const QRect exposed = event->rect();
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
        m_glyphImages.drawText(painter, rect, flags(), m_text, colour, exposed);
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
