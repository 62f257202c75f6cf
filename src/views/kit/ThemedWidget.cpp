#include "views/kit/ThemedWidget.h"

#include "theme/ThemeStore.h"

namespace qelt {

ThemedWidget::ThemedWidget(const ThemeStore &theme, QWidget *parent) : QWidget(parent), m_theme(theme)
{
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

QColor ThemedWidget::resolve(const ThemeColor &color) const
{
    return color.resolve(m_theme.palette());
}

} // namespace qelt
