#include "views/settings/SystemPromptSettingsTab.h"

namespace qelt {

SystemPromptSettingsTab::SystemPromptSettingsTab(const ViewContext &, QWidget *parent)
    : SettingsForm(parent)
{
    setObjectName(QStringLiteral("systemPromptSettingsTab"));
}

} // namespace qelt
