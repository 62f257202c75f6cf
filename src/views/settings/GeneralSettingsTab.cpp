#include "views/settings/GeneralSettingsTab.h"

namespace qelt {

GeneralSettingsTab::GeneralSettingsTab(const ViewContext &, QWidget *parent)
    : SettingsForm(parent)
{
    setObjectName(QStringLiteral("generalSettingsTab"));
}

} // namespace qelt
