#include "views/kit/QELTLogoImage.h"

#include "views/kit/AccessibleRole.h"
#include "views/kit/QELTMark.h"

#include <QPainter>
#include <QPixmapCache>

namespace qelt {

QELTLogoImage::QELTLogoImage(int size, std::optional<qreal> cornerRadius, QWidget *parent)
    : QWidget(parent), m_size(size), m_cornerRadius(cornerRadius)
{
    setFixedSize(std::max(size, 0), std::max(size, 0));
    setAccessibleRole(this, QAccessible::Graphic);
    setAccessibleName(QStringLiteral("QELT"));
}

void QELTLogoImage::paintEvent(QPaintEvent *)
{
    if (m_size <= 0)
        return;
    const qreal ratio = devicePixelRatioF();
    const qreal radius = QELTMark::clipRadius(m_size, m_cornerRadius);
    // Every logo of one size shares its pixels (avatars repeat down a transcript).
    const QString key = QStringLiteral("qelt-mark:%1:%2:%3").arg(m_size).arg(radius).arg(ratio);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = QPixmap::fromImage(QELTMark::render(QELTMark::renderer(), m_size, radius, ratio));
        if (pixmap.isNull())
            return;
        QPixmapCache::insert(key, pixmap);
    }
    QPainter painter(this);
    painter.drawPixmap(QRectF(0, 0, m_size, m_size), pixmap, pixmap.rect());
}

} // namespace qelt
