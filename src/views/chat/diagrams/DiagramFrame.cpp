#include "views/chat/diagrams/DiagramFrame.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace qelt {

DiagramFrame::DiagramFrame(QWidget *content, int padding, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(content);
}

void DiagramFrame::setColours(const QColor &fill, const QColor &outline)
{
    m_fill = fill;
    m_outline = outline;
    update();
}

void DiagramFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(m_outline, 1));
    painter.setBrush(m_fill);
    painter.drawRoundedRect(box, kRadius, kRadius);
}

} // namespace qelt
