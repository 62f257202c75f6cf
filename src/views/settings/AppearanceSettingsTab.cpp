#include "views/settings/AppearanceSettingsTab.h"

namespace qelt {

AppearanceSettingsTab::AppearanceSettingsTab(const ViewContext &, QWidget *parent)
    : SettingsForm(parent)
{
    setObjectName(QStringLiteral("appearanceSettingsTab"));
}

} // namespace qelt
