#pragma once

#include "views/kit/ThemeColor.h"

class QAbstractButton;

namespace qelt {

class ThemeStore;

// The filled accent button: text-on-accent on a flat fill (accentStrong
// unless given), a shade darker while pressed, on textMuted while disabled,
// following the theme. Calling it again on the same button changes its
// fill or size.
enum class PrimarySize
{
    regular, // radius 6, 5 px above and below, 12 px beside
    small,   // radius 5, 3 px above and below, 10 px beside
};
void makePrimary(const ThemeStore &theme, QAbstractButton *button, PrimarySize size = PrimarySize::regular,
                 const ThemeColor &fill = &ThemePalette::accentStrong);

} // namespace qelt
