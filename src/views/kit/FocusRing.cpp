#include "views/kit/FocusRing.h"

#include "theme/Spacing.h"
#include "views/kit/FocusContrast.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

namespace qelt {

namespace {

constexpr char kOwnRing[] = "qeltDrawsOwnFocusRing";
constexpr qreal kRingWidth = 2;
constexpr qreal kRingRadius = 4;
constexpr qreal kInnerWidth = 1;
// Room kept between a control scrolled into sight and the view's edge.
constexpr int kViewMargin = spacing::kScreen;

// A focus frame, so screen readers skip it; it lies over its control and
// lets every click through. Inside the ring runs a line in the window's
// colour: where the control is filled with the ring's own colour (a chosen
// segment, a default button) that line still marks the edge.
class KeyboardFocusRing final : public QFocusFrame
{
public:
    using QFocusFrame::QFocusFrame;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ring = focusRingColour(palette());
        painter.setBrush(Qt::NoBrush);
        const qreal half = kRingWidth / 2;
        painter.setPen(QPen(ring, kRingWidth));
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), kRingRadius, kRingRadius);
        const qreal inner = kRingWidth + kInnerWidth / 2;
        painter.setPen(QPen(focuscontrast::colourBeside(palette().color(QPalette::Window), {ring}), kInnerWidth));
        painter.drawRoundedRect(QRectF(rect()).adjusted(inner, inner, -inner, -inner), kRingRadius - half,
                                kRingRadius - half);
    }
};

// How far to move a view of `extent` pixels so the span from `start` to
// `end` (exclusive) shows: whole with a margin when it fits; else, when
// none of it shows or its start could show, from its start.
int shift(int start, int end, int extent)
{
    const int length = end - start;
    if (length <= extent) {
        const int margin = qMin(kViewMargin, (extent - length) / 2);
        if (start < margin)
            return start - margin;
        if (end > extent - margin)
            return end - (extent - margin);
        return 0;
    }
    if (start > 0 || end <= 0)
        return start - qMin(kViewMargin, extent / 4);
    return 0;
}

void scrollBy(QScrollBar *bar, int delta)
{
    if (delta != 0 && bar)
        bar->setValue(bar->value() + delta);
}

class FocusRules final : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn:
            focusIn(watched, static_cast<QFocusEvent *>(event)->reason());
            break;
        case QEvent::FocusOut:
            if (m_host && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason
                && (watched == m_host || m_host->isAncestorOf(qobject_cast<QWidget *>(watched))))
                hideRing();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // The mouse has taken over: no ring until the keyboard moves the
            // focus again, and the style's own marks go with it.
            if (auto *widget = qobject_cast<QWidget *>(watched))
                widget->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
            hideRing();
            break;
        case QEvent::Resize:
            if (watched == m_host && m_ring)
                m_ring->setGeometry(m_host->rect());
            break;
        case QEvent::ChildAdded:
            if (watched == m_host && m_ring)
                m_ring->raise();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void focusIn(QObject *watched, Qt::FocusReason reason)
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget != QApplication::focusWidget() || widget->isWindow())
            return;
        QWidget *host = focusRingHost(widget);
        // A click lands on what shows already; a window given back its
        // focus, or a menu closing, leaves the views where the person left
        // them.
        if (reason != Qt::MouseFocusReason && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            bringIntoView(host);
        if (host->isWindow() || hasOwnFocusRing(host) || !host->window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
            hideRing();
            return;
        }
        showRing(host);
    }

    void showRing(QWidget *host)
    {
        if (!m_ring)
            m_ring = new KeyboardFocusRing(host);
        else if (m_ring->parentWidget() != host)
            m_ring->setParent(host);
        m_host = host;
        m_ring->setGeometry(host->rect());
        m_ring->raise();
        m_ring->show();
    }

    void hideRing()
    {
        if (m_ring)
            m_ring->hide();
        m_host = nullptr;
    }

    QPointer<QWidget> m_host;
    QPointer<KeyboardFocusRing> m_ring;
};

} // namespace

void installFocusRules()
{
    static const QString name = QStringLiteral("qeltFocusRules");
    if (!qApp || qApp->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return;
    auto *rules = new FocusRules(qApp);
    rules->setObjectName(name);
    qApp->installEventFilter(rules);
}

void drawsOwnFocusRing(QWidget *widget)
{
    widget->setProperty(kOwnRing, true);
}

bool hasOwnFocusRing(const QWidget *widget)
{
    return widget->property(kOwnRing).toBool();
}

QWidget *focusRingHost(QWidget *focused)
{
    QWidget *host = focused;
    for (QWidget *around = host->parentWidget(); around && !around->isWindow(); around = around->parentWidget()) {
        if (around->focusProxy() == host)
            host = around;
    }
    return host;
}

QColor focusRingColour(const QPalette &palette)
{
    return focuscontrast::colourBeside(
        palette.color(QPalette::Highlight),
        {palette.color(QPalette::Window), palette.color(QPalette::Base), palette.color(QPalette::Button),
         palette.color(QPalette::AlternateBase), palette.color(QPalette::Mid)});
}

void bringIntoView(QWidget *widget)
{
    for (QWidget *around = widget->parentWidget(); around; around = around->parentWidget()) {
        auto *area = qobject_cast<QAbstractScrollArea *>(around);
        // A list scrolls by rows, not by pixels.
        if (!area || qobject_cast<QAbstractItemView *>(area) || !area->viewport()->isAncestorOf(widget))
            continue;
        const QWidget *viewport = area->viewport();
        const QRect shown(widget->mapTo(viewport, QPoint()), widget->size());
        scrollBy(area->verticalScrollBar(), shift(shown.top(), shown.bottom() + 1, viewport->height()));
        scrollBy(area->horizontalScrollBar(), shift(shown.left(), shown.right() + 1, viewport->width()));
    }
}

} // namespace qelt
