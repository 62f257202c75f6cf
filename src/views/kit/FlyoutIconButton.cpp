#include "views/kit/FlyoutIconButton.h"

#include "theme/SymbolIcons.h"
#include "theme/ThemeStore.h"

namespace qelt {

FlyoutIconButton::FlyoutIconButton(const ThemeStore &theme, const QString &symbol, int pixelSize, QWidget *parent)
    : QToolButton(parent), m_theme(theme), m_symbol(symbol)
{
    setAutoRaise(true);
    setIconSize({pixelSize, pixelSize});
    setCursor(Qt::PointingHandCursor);
    applyIcon();
    connect(&theme, &ThemeStore::paletteChanged, this, &FlyoutIconButton::applyIcon);
}

void FlyoutIconButton::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    applyIcon();
}

void FlyoutIconButton::applyIcon()
{
    setIcon(symbolIcon(m_symbol, m_theme.palette().textMuted));
}

} // namespace qelt
