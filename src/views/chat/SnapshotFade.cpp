#include "views/chat/SnapshotFade.h"

#include <QPainter>
#include <QVariantAnimation>

namespace qelt {

SnapshotFade::SnapshotFade(QWidget *leaving, int durationMs, qreal endScale, int endDrop, QWidget *parent)
    : QWidget(parent), m_picture(leaving->grab()), m_endScale(endScale), m_endDrop(endDrop)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(QRect(leaving->mapTo(parent, QPoint(0, 0)), leaving->size()).adjusted(0, 0, 0, endDrop));
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toReal();
        update();
    });
    connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
    show();
    raise();
    animation->start();
}

void SnapshotFade::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(1.0 - m_progress);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF size = m_picture.deviceIndependentSize();
    const QPointF centre(size.width() / 2, size.height() / 2 + m_endDrop * m_progress);
    const qreal scale = 1.0 + (m_endScale - 1.0) * m_progress;
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-size.width() / 2, -size.height() / 2);
    painter.drawPixmap(QPointF(0, 0), m_picture);
}

} // namespace qelt
