#pragma once

#include "views/ViewContext.h"
#include "views/settings/SettingsForm.h"

namespace qelt {

// The "Appearance" tab of the preferences.
class AppearanceSettingsTab final : public SettingsForm
{
    Q_OBJECT

public:
    AppearanceSettingsTab(const ViewContext &context, QWidget *parent = nullptr);
};

} // namespace qelt
