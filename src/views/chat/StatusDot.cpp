#include "views/chat/StatusDot.h"

#include "theme/ThemeStore.h"

#include <QPainter>

namespace qelt {

StatusDot::StatusDot(const ThemeStore &theme, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_color(&ThemePalette::textMuted)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

void StatusDot::setColor(const ThemeColor &color)
{
    m_color = color;
    update();
}

QColor StatusDot::color() const
{
    return m_color.resolve(m_theme.palette());
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color());
    painter.drawEllipse(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25));
}

} // namespace qelt
