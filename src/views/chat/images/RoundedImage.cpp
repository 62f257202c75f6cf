#include "views/chat/images/RoundedImage.h"

#include <QPainter>
#include <QPainterPath>

namespace qelt {

RoundedImage::RoundedImage(QWidget *parent)
    : QWidget(parent)
{
    setMaximumWidth(kMaxWidth);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void RoundedImage::setImage(const QImage &image)
{
    m_image = image;
    m_scaled = {};
    updateGeometry();
    update();
}

QSize RoundedImage::sizeHint() const
{
    return {kMaxWidth, heightForWidth(kMaxWidth)};
}

QSize RoundedImage::minimumSizeHint() const
{
    return {1, 1};
}

int RoundedImage::heightForWidth(int width) const
{
    if (m_image.isNull() || m_image.width() == 0)
        return 0;
    const qint64 shown = qMin(width, kMaxWidth);
    const qreal natural = qreal(shown) * m_image.height() / m_image.width();
    return int(qBound<qreal>(1, qRound64(natural), qreal(qMax<qint64>(1, shown * kMaxHeightPerWidth))));
}

QRect RoundedImage::imageRect() const
{
    if (m_image.isNull())
        return {};
    QSize fitted = m_image.size().scaled(rect().size(), Qt::KeepAspectRatio);
    // A strip thinner than a pixel at this height still shows.
    fitted = fitted.expandedTo(QSize(1, 1)).boundedTo(rect().size());
    QRect target(QPoint(0, 0), fitted);
    target.moveCenter(rect().center());
    return target;
}

void RoundedImage::paintEvent(QPaintEvent *)
{
    const QRect target = imageRect();
    if (target.isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(target.size()) * ratio).toSize();
    if (m_scaled.size() != pixels) {
        m_scaled = QPixmap::fromImage(m_image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_scaled.setDevicePixelRatio(ratio);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(target), kRadius, kRadius);
    painter.setClipPath(clip);
    painter.drawPixmap(target.topLeft(), m_scaled);
}

} // namespace qelt
