#include "views/kit/HairlineDivider.h"

#include "theme/ThemeStore.h"
#include "views/kit/ThemeColor.h"

#include <QPainter>

namespace qelt {

HairlineDivider::HairlineDivider(const ThemeStore &theme, QWidget *parent, Qt::Orientation orientation)
    : QWidget(parent), m_theme(theme)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

void HairlineDivider::setOpacity(qreal opacity)
{
    m_opacity = opacity;
    update();
}

QColor HairlineDivider::color() const
{
    return ThemeColor(&ThemePalette::hairline, m_opacity).resolve(m_theme.palette());
}

void HairlineDivider::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), color());
}

} // namespace qelt
