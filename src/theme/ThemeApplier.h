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

// The shared fonts and text styles, sized in pixels. Every size a screen
// uses is one of these.
namespace QELTTheme {
const QFont &bodyFont();     // 13 px regular
const QFont &captionFont();  // 11 px medium
const QFont &wordmarkFont(); // 44 px bold serif

QFont compactFont();                                  // 12 px regular: popover text, code
QFont scoreFont();                                    // 28 px semibold: a score shown large
QFont headlineFont();                                 // 13 px semibold: a row's or a card's title
QFont noteFont();                                     // 11 px regular: notes and secondary lines
QFont badgeFont(QFont::Weight weight = QFont::Bold);  // 10 px: badges, chips, tags
QFont sectionTitleFont();                             // 10 px bold: section titles in capitals
QFont microFont(QFont::Weight weight = QFont::Bold);  // 9 px: the smallest titles and tags
// The desktop's fixed-width face at `style`'s size and weight (the note's
// size unless given).
QFont monoFont(const QFont &style = noteFont());
} // namespace QELTTheme

} // namespace qelt
