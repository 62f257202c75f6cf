#include "views/settings/MCPStyle.h"

#include "theme/ThemeApplier.h"

#include <QFontDatabase>

namespace qelt::mcpstyle {

QFont headline()
{
    QFont font = QELTTheme::bodyFont();
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont caption()
{
    QFont font = QELTTheme::bodyFont();
    font.setPixelSize(11);
    return font;
}

QFont caption2()
{
    QFont font = QELTTheme::bodyFont();
    font.setPixelSize(10);
    return font;
}

QFont monoCaption()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    return font;
}

} // namespace qelt::mcpstyle
