#pragma once

#include "views/ViewContext.h"
#include "views/settings/SettingsForm.h"

namespace qelt {

// The "MCP" tab of the preferences.
class MCPSettingsTab final : public SettingsForm
{
    Q_OBJECT

public:
    MCPSettingsTab(const ViewContext &context, QWidget *parent = nullptr);
};

} // namespace qelt
