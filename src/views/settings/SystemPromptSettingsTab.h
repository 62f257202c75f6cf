#pragma once

#include "views/ViewContext.h"
#include "views/settings/SettingsForm.h"

namespace qelt {

// The "System Prompt" tab of the preferences.
class SystemPromptSettingsTab final : public SettingsForm
{
    Q_OBJECT

public:
    SystemPromptSettingsTab(const ViewContext &context, QWidget *parent = nullptr);
};

} // namespace qelt
