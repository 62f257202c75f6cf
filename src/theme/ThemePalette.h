#pragma once

#include "theme/AppThemeOption.h"

#include <QColor>

namespace qelt {

// The fourteen colours every screen draws with, and the scheme they are made
// for. Replaced whole, never edited.
struct ThemePalette
{
    QColor background;
    QColor backgroundElevated;
    QColor analysisFill;
    QColor sidebar;
    QColor text;
    QColor assistantText;
    QColor textMuted;
    QColor accent;
    QColor accentStrong;
    QColor hairline;
    QColor inputFill;
    QColor danger;
    QColor preferredHighlight;
    QColor costFooter;
    ColorScheme colorScheme = ColorScheme::dark;

    bool operator==(const ThemePalette &) const = default;

    // The palette of `option`; "system" is graphite on a dark desktop and
    // sand on a light one, every other option ignores `systemIsDark`.
    static ThemePalette palette(AppThemeOption option, bool systemIsDark);
};

} // namespace qelt
