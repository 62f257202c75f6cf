#pragma once

#include "views/ViewContext.h"
#include "views/settings/SettingsForm.h"

namespace qelt {

// The "Subscription" tab of the preferences.
class SubscriptionSettingsTab final : public SettingsForm
{
    Q_OBJECT

public:
    SubscriptionSettingsTab(const ViewContext &context, QWidget *parent = nullptr);
};

} // namespace qelt
