#pragma once

#include "theme/ThemePalette.h"
#include "views/kit/ThemeColor.h"

#include <QColor>
#include <QFont>

// The MCP tab and its editor: the desktop's text styles (the application
// palette's primary and secondary text and accent) and three fixed state
// colours.
namespace qelt::mcpstyle {

QFont headline();    // 13 px semibold
QFont caption();     // 11 px
QFont caption2();    // 10 px
QFont monoCaption(); // 11 px fixed-width

inline ThemeColor primary() { return ThemeColor(&ThemePalette::text); }
inline ThemeColor secondary(qreal opacity = 1.0) { return ThemeColor(&ThemePalette::textMuted, opacity); }
inline ThemeColor accent(qreal opacity = 1.0) { return ThemeColor(&ThemePalette::accent, opacity); }

inline const QColor kGreen{0x34, 0xc7, 0x59};
inline const QColor kRed{0xff, 0x3b, 0x30};
inline const QColor kOrange{0xff, 0x95, 0x00};

inline QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

} // namespace qelt::mcpstyle
