#include "views/settings/MCPSettingsTab.h"

namespace qelt {

MCPSettingsTab::MCPSettingsTab(const ViewContext &, QWidget *parent)
    : SettingsForm(parent)
{
    setObjectName(QStringLiteral("mcpSettingsTab"));
}

} // namespace qelt
