#include "views/kit/Popover.h"

#include "theme/ThemeStore.h"

#include <QGuiApplication>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>

namespace qelt {

bool Popover::desktopComposites()
{
    const QByteArray forced = qgetenv("QELT_COMPOSITING");
    if (forced == "0" || forced == "1")
        return forced == "1";
    const auto *x11 = QGuiApplication::platformName() == QLatin1String("xcb")
                          ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                          : nullptr;
    if (x11 && x11->connection()) {
        xcb_connection_t *connection = x11->connection();
        // A compositing manager owns _NET_WM_CM_S<screen>; the display's
        // first screen is the one Qt's windows go on.
        static constexpr char kSelection[] = "_NET_WM_CM_S0";
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, sizeof kSelection - 1, kSelection), nullptr);
        if (!atom)
            return false;
        const xcb_atom_t selection = atom->atom;
        free(atom);
        if (selection == XCB_ATOM_NONE)
            return false; // nobody ever named it: no compositor
        xcb_get_selection_owner_reply_t *owner =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
        const bool owned = owner && owner->owner != XCB_NONE;
        free(owner);
        return owned;
    }
    // Wayland composites; offscreen windows draw into memory (the offscreen
    // platform answers as an X11 application too, without a connection).
    return true;
}

Popover::Popover(const ThemeStore &theme, QWidget *parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_theme(theme),
      m_translucent(desktopComposites())
{
    setAttribute(Qt::WA_NoMouseReplay);
    // The rounded corners show what lies behind the panel where the desktop
    // composites; elsewhere those pixels would be black, so a mask cuts them.
    if (m_translucent)
        setAttribute(Qt::WA_TranslucentBackground);
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

void Popover::showBelow(QWidget *anchor)
{
    fitToContent();
    const QPoint centre = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
    const int anchorTop = centre.y();
    const int anchorBottom = anchorTop + anchor->height();
    QPoint topLeft(centre.x() - width() / 2, anchorBottom + kGap);
    if (const QScreen *screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        if (topLeft.y() + height() > area.bottom() + 1 && anchorTop - kGap - height() >= area.top())
            topLeft.setY(anchorTop - kGap - height());
        topLeft.setX(qBound(area.left(), topLeft.x(), qMax(area.left(), area.right() + 1 - width())));
        topLeft.setY(qBound(area.top(), topLeft.y(), qMax(area.top(), area.bottom() + 1 - height())));
    }
    move(topLeft);
    show();
}

void Popover::fitToContent()
{
    ensurePolished();
    if (QLayout *content = layout())
        content->activate();
    // Not adjustSize(): it takes the height for the content's preferred
    // width and caps it at two thirds of the screen, where a fixed width
    // must win and wrapped text must get every line. Without content that
    // asks for a size, the size given by hand stays.
    const QSize wanted = sizeHint().isValid() ? sizeHint() : this->size();
    QSize size = wanted.expandedTo(minimumSize()).boundedTo(maximumSize());
    if (hasHeightForWidth())
        size.setHeight(qBound(minimumHeight(), heightForWidth(size.width()), maximumHeight()));
    resize(size);
}

void Popover::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    if (m_translucent)
        return;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void Popover::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = m_theme.palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_translucent)
        painter.fillRect(rect(), palette.backgroundElevated); // the mask's edge pixels too
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.backgroundElevated);
    painter.drawRoundedRect(rect(), kCornerRadius, kCornerRadius);
    // The translucent hairline lies over the fill; on half-pixel edges it stays crisp.
    painter.setPen(QPen(palette.hairline, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5, kCornerRadius - 0.5);
}

void Popover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    emit closed();
}

} // namespace qelt
