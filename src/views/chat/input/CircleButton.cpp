#include "views/chat/input/CircleButton.h"

#include "theme/SymbolIcons.h"
#include "theme/ThemeStore.h"

#include <QPainter>

#include <cmath>

namespace qelt {

namespace {

double luminance(const QColor &color)
{
    const auto channel = [](float value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The ring is drawn over the fill, so it must stand out from the fill by
// 3:1 even at its anti-aliased edges: the symbol's colour when it stands out
// clearly, else black or white.
QColor ringColour(const QColor &fill, const QColor &glyph)
{
    constexpr double kClearContrast = 4.5;
    if (contrast(glyph, fill) >= kClearContrast)
        return glyph;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return contrast(black, fill) >= contrast(white, fill) ? black : white;
}

} // namespace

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
        // A band inside the rim, with fill on both sides of it: the circle
        // fills the whole button, and the card around it has any colour.
        QColor fill = m_fill.resolve(palette);
        fill.setAlpha(255);
        painter.setOpacity(1);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ringColour(fill, m_glyph.resolve(palette)), kRingWidth));
        const qreal inset = kRingInset + kRingWidth / 2.0;
        painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }
}

} // namespace qelt
