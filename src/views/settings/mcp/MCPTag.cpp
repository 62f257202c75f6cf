#include "views/settings/mcp/MCPTag.h"

#include "views/kit/AccessibleRole.h"
#include "views/settings/mcp/MCPStyle.h"

#include <QPainter>

namespace qelt {

namespace {

constexpr int kPadX = 6;
constexpr int kPadY = 2;
constexpr qreal kRadius = 4;

} // namespace

MCPTag::MCPTag(const ThemeStore &theme, QWidget *parent) : ThemedWidget(theme, parent)
{
    setAccessibleRole(this, QAccessible::StaticText);
    setFont(mcpstyle::caption2());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MCPTag::setTag(const QString &text, const Look &look)
{
    m_look = look;
    QFont font = mcpstyle::caption2();
    if (look.semibold)
        font.setWeight(QFont::DemiBold);
    if (text != m_text || font != this->font()) {
        m_text = text;
        setFont(font);
        setAccessibleName(text);
        updateGeometry();
    }
    setVisible(!text.isEmpty());
    update();
}

QColor MCPTag::textColor() const
{
    return resolve(m_look.text);
}

QColor MCPTag::fillColor() const
{
    return m_look.fill ? resolve(*m_look.fill) : QColor(Qt::transparent);
}

QColor MCPTag::outlineColor() const
{
    return m_look.outline ? resolve(*m_look.outline) : QColor(Qt::transparent);
}

QSize MCPTag::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const int padX = m_look.padded ? kPadX : 0;
    const int padY = m_look.padded ? kPadY : 0;
    return {metrics.horizontalAdvance(m_text) + 2 * padX + 1, metrics.height() + 2 * padY};
}

void MCPTag::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_look.fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fillColor());
        painter.drawRoundedRect(box, kRadius, kRadius);
    }
    if (m_look.outline) {
        painter.setPen(QPen(outlineColor(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, kRadius, kRadius);
    }
    painter.setPen(textColor());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

} // namespace qelt
