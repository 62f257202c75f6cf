#include "views/kit/QELTSpinningArrowMark.h"

#include "views/kit/AccessibleRole.h"
#include "views/kit/AnimationTicker.h"
#include "views/kit/ArrowMark.h"

#include <QPainter>

namespace qelt {

QELTSpinningArrowMark::QELTSpinningArrowMark(const QColor &color, int size, QWidget *parent)
    : QWidget(parent), m_color(color), m_size(size)
{
    setFixedSize(std::max(size, 0), std::max(size, 0));
    setAccessibleRole(this, QAccessible::Animation);
    setAccessibleName(QStringLiteral("Waiting"));
    AnimationTicker::shared().attach(this);
}

void QELTSpinningArrowMark::paintEvent(QPaintEvent *)
{
    if (m_size <= 0)
        return;
    QPainter painter(this);
    paintArrowMark(painter, QSizeF(m_size, m_size), m_color, arrowMarkAngle(AnimationTicker::shared().now()));
}

} // namespace qelt
