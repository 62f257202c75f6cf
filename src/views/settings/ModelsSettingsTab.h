#pragma once

#include "views/ViewContext.h"
#include "views/settings/SettingsForm.h"

namespace qelt {

// The "Models" tab of the preferences.
class ModelsSettingsTab final : public SettingsForm
{
    Q_OBJECT

public:
    ModelsSettingsTab(const ViewContext &context, QWidget *parent = nullptr);
};

} // namespace qelt
