#include "views/kit/Popover.h"

#include "theme/ThemeStore.h"

#include <QLayout>
#include <QPainter>
#include <QScreen>

namespace qelt {

Popover::Popover(const ThemeStore &theme, QWidget *parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_theme(theme)
{
    setAttribute(Qt::WA_NoMouseReplay);
    // The rounded corners show what lies behind the panel.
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

void Popover::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = m_theme.palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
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
