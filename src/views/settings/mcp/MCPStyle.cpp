#include "views/settings/mcp/MCPStyle.h"

#include "theme/ThemeApplier.h"


namespace qelt::mcpstyle {

QFont headline()
{
    return QELTTheme::headlineFont();
}

QFont caption()
{
    return QELTTheme::noteFont();
}

QFont caption2()
{
    return QELTTheme::badgeFont(QFont::Normal);
}

QFont monoCaption()
{
    return QELTTheme::monoFont();
}

} // namespace qelt::mcpstyle
