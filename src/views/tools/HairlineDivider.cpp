#include "views/tools/HairlineDivider.h"

#include "theme/ThemeStore.h"

#include <QPainter>

namespace qelt {

HairlineDivider::HairlineDivider(const ThemeStore &theme, QWidget *parent) : QWidget(parent), m_theme(theme)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

void HairlineDivider::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_theme.palette().hairline);
}

} // namespace qelt
