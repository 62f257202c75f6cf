#include "views/kit/RoundedCard.h"

#include "theme/ThemeStore.h"

#include <QPainter>

namespace qelt {

RoundedCard::RoundedCard(const ThemeStore &theme, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_fill(&ThemePalette::backgroundElevated), m_stroke(&ThemePalette::hairline)
{
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

void RoundedCard::setFill(const ThemeColor &fill)
{
    m_fill = fill;
    update();
}

void RoundedCard::setStroke(const ThemeColor &stroke)
{
    m_stroke = stroke;
    update();
}

void RoundedCard::setCornerRadius(qreal radius)
{
    m_radius = qMax<qreal>(0, radius);
    update();
}

void RoundedCard::setStrokeWidth(qreal width)
{
    m_strokeWidth = qMax<qreal>(0, width);
    update();
}

QColor RoundedCard::fillColor() const
{
    return m_fill.resolve(m_theme.palette());
}

QColor RoundedCard::strokeColor() const
{
    return m_stroke.resolve(m_theme.palette());
}

void RoundedCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColor());
    painter.drawRoundedRect(rect(), m_radius, m_radius);
    if (m_strokeWidth <= 0)
        return;
    // The stroke lies inside the edge and over the fill, so a translucent
    // hairline shows against the card rather than what is behind it.
    const qreal inset = m_strokeWidth / 2;
    const qreal radius = qMax<qreal>(0, m_radius - inset);
    // Mitred, so a card without a radius keeps square corners.
    painter.setPen(QPen(strokeColor(), m_strokeWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
}

} // namespace qelt
