#include "views/catalog/FilterChip.h"

#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"

#include <QFontMetrics>
#include <QPainter>

namespace qelt {

namespace {
constexpr int kPadX = 10;
constexpr int kPadY = 6;
constexpr int kIconGap = 4;
constexpr qreal kRadius = 8;
} // namespace

FilterChip::FilterChip(const ThemeStore &theme, const QString &label, QWidget *parent)
    : QAbstractButton(parent), m_theme(theme)
{
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

void FilterChip::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    updateGeometry(); // the weight changes the width
    update();
}

void FilterChip::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

void FilterChip::setOutlined(bool outlined)
{
    m_outlined = outlined;
    update();
}

void FilterChip::setAlwaysSemibold(bool semibold)
{
    m_alwaysSemibold = semibold;
    updateGeometry();
    update();
}

QColor FilterChip::fillColor() const
{
    const ThemePalette &palette = m_theme.palette();
    return m_selected ? palette.accentStrong : palette.inputFill;
}

QColor FilterChip::labelColor() const
{
    const ThemePalette &palette = m_theme.palette();
    return m_selected ? palette.background : palette.text;
}

qreal FilterChip::outlineWidth() const
{
    return m_outlined && !m_selected ? 1 : 0;
}

QFont FilterChip::labelFont() const
{
    QFont font = QELTTheme::captionFont();
    font.setWeight(m_selected || m_alwaysSemibold ? QFont::DemiBold : QFont::Normal);
    return font;
}

QSize FilterChip::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    int width = metrics.horizontalAdvance(text());
    if (!m_symbol.isEmpty())
        width += metrics.height() + kIconGap;
    return {width + 2 * kPadX, metrics.height() + 2 * kPadY};
}

void FilterChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(fillColor());
    if (outlineWidth() > 0)
        painter.setPen(QPen(m_theme.palette().hairline, outlineWidth()));
    else
        painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(box, kRadius, kRadius);

    const QFont font = labelFont();
    const QFontMetrics metrics(font);
    QRect content = rect().adjusted(kPadX, 0, -kPadX, 0);
    if (!m_symbol.isEmpty()) {
        const int side = metrics.height() - 2;
        const QPixmap icon = symbolPixmap(m_symbol, labelColor(), side, devicePixelRatioF());
        painter.drawPixmap(content.left(), (height() - side) / 2, icon);
        content.setLeft(content.left() + side + 2 + kIconGap);
    }
    painter.setFont(font);
    painter.setPen(labelColor());
    painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter, text());

    if (hasFocus()) {
        const ThemePalette &palette = m_theme.palette();
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette.accent, 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius - 1, kRadius - 1);
        // A filled chip's ring is parted from its fill, which may be near the accent.
        if (m_selected) {
            painter.setPen(QPen(palette.background, 1));
            painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), kRadius - 2.5, kRadius - 2.5);
        }
    }
}

} // namespace qelt
