#pragma once

#include "theme/AppThemeOption.h"

#include <QColor>

namespace qelt {

// The fourteen colours every screen draws with, the scheme they are made
// for, and the state colours every theme shares. Replaced whole, never
// edited.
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
    // The same in every theme: a state that went well, one to watch, one
    // that failed, and text on a filled accent button.
    QColor success{0x34, 0xc7, 0x59};
    QColor warning{0xff, 0x95, 0x00};
    QColor failure{0xff, 0x3b, 0x30};
    QColor textOnAccent{Qt::white};

    bool operator==(const ThemePalette &) const = default;

    // The palette of `option`; "system" is graphite on a dark desktop and
    // sand on a light one, every other option ignores `systemIsDark`.
    static ThemePalette palette(AppThemeOption option, bool systemIsDark);
};

} // namespace qelt
