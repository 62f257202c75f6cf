#pragma once

#include "theme/ThemePalette.h"

#include <QFont>
#include <QPalette>

namespace qelt {

class ThemeStore;

// The Qt palette of a theme: Fusion's roles filled from the theme's colours,
// so dialogs, menus and tooltips match the windows.
QPalette qtPalette(const ThemePalette &palette);

// Sets the Fusion style once and the application and tooltip palettes now
// and whenever the store republishes.
void applyThemeToApplication(ThemeStore &store);

// The desktop's own accent: the highlight of the palette the platform gave
// Qt, which the theme's palette replaces in the application's.
QColor platformAccent();

// The three shared fonts, sized in pixels.
namespace QELTTheme {
const QFont &bodyFont();     // 13 px regular
const QFont &captionFont();  // 11 px medium
const QFont &wordmarkFont(); // 44 px bold serif
} // namespace QELTTheme

} // namespace qelt
