#include "views/chat/input/CircleButton.h"

#include "theme/SymbolIcons.h"
#include "theme/ThemeStore.h"
#include "views/kit/FocusContrast.h"
#include "views/kit/FocusRing.h"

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
    drawsOwnFocusRing(this);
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
        // A band inside the rim, with fill on both sides of it: the circle
        // fills the whole button, and the card around it has any colour.
        QColor fill = m_fill.resolve(palette);
        fill.setAlpha(255);
        painter.setOpacity(1);
        painter.setBrush(Qt::NoBrush);
        // The ring is drawn over the fill: the symbol's colour when it
        // stands out clearly, else black or white.
        painter.setPen(QPen(focuscontrast::colourBeside(m_glyph.resolve(palette), {fill}), kRingWidth));
        const qreal inset = kRingInset + kRingWidth / 2.0;
        painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }
}

} // namespace qelt
