#include "views/chat/input/CircleButton.h"

#include "theme/SymbolIcons.h"
#include "theme/ThemeStore.h"

#include <QPainter>

namespace qelt {

CircleButton::CircleButton(const ThemeStore &theme, QString symbol, int symbolSize, ThemeColor fill,
                           ThemeColor glyph, QWidget *parent)
    : QAbstractButton(parent), m_theme(theme), m_symbol(std::move(symbol)), m_symbolSize(symbolSize),
      m_fill(fill), m_glyph(glyph)
{
    setFixedSize(kDiameter, kDiameter);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

void CircleButton::setOpacity(qreal opacity)
{
    if (qFuzzyCompare(m_opacity, opacity))
        return;
    m_opacity = opacity;
    update();
}

void CircleButton::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = m_theme.palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill.resolve(palette));
    painter.drawEllipse(rect());
    const QPixmap glyph = symbolPixmap(m_symbol, m_glyph.resolve(palette), m_symbolSize, devicePixelRatioF());
    const QPointF corner((width() - m_symbolSize) / 2.0, (height() - m_symbolSize) / 2.0);
    painter.drawPixmap(corner, glyph);
    if (hasFocus()) {
        painter.setOpacity(1);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette.accent, 1.5));
        painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
}

} // namespace qelt
