#include "views/kit/QELTSpinningArrowMark.h"

#include "views/kit/AccessibleRole.h"
#include "views/kit/AnimationTicker.h"
#include "views/kit/ArrowMark.h"
#include "views/kit/Backdrop.h"

#include <QEvent>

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

bool QELTSpinningArrowMark::event(QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)
        setAttribute(Qt::WA_OpaquePaintEvent, backdropBehind(this) != nullptr);
    return QWidget::event(event);
}

void QELTSpinningArrowMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (testAttribute(Qt::WA_OpaquePaintEvent)) {
        QPoint offset;
        if (const Backdrop *backdrop = backdropBehind(this, &offset)) {
            painter.save();
            painter.translate(-offset);
            backdrop->paintBackdrop(painter, rect().translated(offset));
            painter.restore();
        } else {
            painter.fillRect(rect(), palette().window());
        }
    }
    if (m_size <= 0)
        return;
    paintArrowMark(painter, QSizeF(m_size, m_size), m_color, arrowMarkAngle(AnimationTicker::shared().now()));
}

} // namespace qelt
