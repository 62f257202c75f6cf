#include "views/sidebar/SidebarFonts.h"

#include "theme/ThemeApplier.h"
#include "views/kit/DigitFont.h"

namespace qelt::SidebarFonts {

const QFont &title()
{
    return QELTTheme::bodyFont();
}

const QFont &caption()
{
    return QELTTheme::captionFont();
}

const QFont &costDigits()
{
    static const QFont font = tabularDigitFont(QELTTheme::captionFont());
    return font;
}

const QFont &snippet()
{
    static const QFont font = QELTTheme::badgeFont(QFont::Normal);
    return font;
}

const QFont &percent()
{
    static const QFont font = tabularDigitFont(QELTTheme::microFont(QFont::Medium));
    return font;
}

} // namespace qelt::SidebarFonts
