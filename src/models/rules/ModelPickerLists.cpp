#include "models/rules/ModelPickerLists.h"

#include "models/rules/ModelCatalogRules.h"

namespace qelt::pickers {

QStringList defaultPickerModels(const QStringList &shortlist, const QString &defaultModel)
{
    QStringList models = shortlist;
    if (!models.contains(defaultModel))
        models.prepend(defaultModel);
    return models;
}

QStringList recommended(RouteCategory category)
{
    QStringList models = RoutingProfile::recommendations(category);
    return models.isEmpty() ? catalog::factoryShortlist() : models;
}

QStringList pickerModels(RouteCategory category, const RoutingProfile &profile, const QStringList &shortlist)
{
    QStringList models = recommended(category);
    for (const QString &id : shortlist) {
        if (!models.contains(id))
            models.append(id);
    }
    const QString current = profile.model(category);
    if (!models.contains(current))
        models.prepend(current);
    return models;
}

} // namespace qelt::pickers
