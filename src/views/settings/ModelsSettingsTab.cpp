#include "views/settings/ModelsSettingsTab.h"

namespace qelt {

ModelsSettingsTab::ModelsSettingsTab(const ViewContext &, QWidget *parent)
    : SettingsForm(parent)
{
    setObjectName(QStringLiteral("modelsSettingsTab"));
}

} // namespace qelt
