#include "views/chat/EntranceEffect.h"

#include <QPainter>

namespace qelt {

EntranceEffect::EntranceEffect(Start start, QObject *parent) : QGraphicsEffect(parent), m_start(start) {}

void EntranceEffect::setProgress(qreal progress)
{
    m_progress = qBound(0.0, progress, 1.0);
    update();
}

QRectF EntranceEffect::boundingRectFor(const QRectF &rect) const
{
    return rect.adjusted(0, 0, 0, m_start.drop);
}

void EntranceEffect::draw(QPainter *painter)
{
    if (m_progress >= 1.0) {
        drawSource(painter);
        return;
    }
    const auto between = [this](qreal from, qreal to) { return from + (to - from) * m_progress; };
    const qreal opacity = painter->opacity() * between(m_start.opacity, 1.0);
    if (opacity <= 0)
        return; // nothing to see yet (the first frame): the widget need not be drawn
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull())
        return;
    const QRectF target(offset, pixmap.deviceIndependentSize());
    const QPointF centre = target.center();
    const qreal scale = between(m_start.scale, 1.0);
    painter->save();
    painter->setOpacity(opacity);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->translate(centre.x(), centre.y() + between(m_start.drop, 0.0));
    painter->scale(scale, scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

} // namespace qelt
