#include "views/settings/SubscriptionSettingsTab.h"

namespace qelt {

SubscriptionSettingsTab::SubscriptionSettingsTab(const ViewContext &, QWidget *parent)
    : SettingsForm(parent)
{
    setObjectName(QStringLiteral("subscriptionSettingsTab"));
}

} // namespace qelt
