#pragma once

#include "theme/ThemePalette.h"
#include "views/kit/ThemeColor.h"

#include <QColor>
#include <QFont>

// The MCP tab and its editor: the desktop's text styles (the application
// palette's primary and secondary text and accent) and the state colours.
namespace qelt::mcpstyle {

QFont headline();    // 13 px semibold
QFont caption();     // 11 px
QFont caption2();    // 10 px
QFont monoCaption(); // 11 px fixed-width

inline ThemeColor primary() { return ThemeColor(&ThemePalette::text); }
inline ThemeColor secondary(qreal opacity = 1.0) { return ThemeColor(&ThemePalette::textMuted, opacity); }
inline ThemeColor accent(qreal opacity = 1.0) { return ThemeColor(&ThemePalette::accent, opacity); }

inline ThemeColor success(qreal opacity = 1.0) { return ThemeColor(&ThemePalette::success, opacity); }
inline ThemeColor failure(qreal opacity = 1.0) { return ThemeColor(&ThemePalette::failure, opacity); }
inline ThemeColor warning(qreal opacity = 1.0) { return ThemeColor(&ThemePalette::warning, opacity); }

} // namespace qelt::mcpstyle
