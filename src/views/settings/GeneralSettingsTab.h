#pragma once

#include "views/ViewContext.h"
#include "views/settings/SettingsForm.h"

namespace qelt {

// The "General" tab of the preferences.
class GeneralSettingsTab final : public SettingsForm
{
    Q_OBJECT

public:
    GeneralSettingsTab(const ViewContext &context, QWidget *parent = nullptr);
};

} // namespace qelt
