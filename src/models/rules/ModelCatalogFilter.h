#pragma once

#include "models/RoutingProfile.h"
#include "services/wire/CatalogWire.h"
#include "services/wire/RouteCategory.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qelt {

// What the model browser lists: which catalog entries fit a route category,
// which ones are recommended there, their order, the search over them, the
// count line and the message for an empty list. Nothing is cached; every call
// works from the inputs it is given.
class ModelCatalogFilter
{
public:
    // The catalog in delivered order, the selected category (none = All), the
    // search text and the user's routing profile.
    ModelCatalogFilter(QList<OpenRouterCatalogModelDTO> catalog, std::optional<RouteCategory> category,
                       QString query, RoutingProfile profile);

    // The category's entries in priority order (the catalog's order for All),
    // narrowed to those whose id or name holds the trimmed query, any case.
    QList<OpenRouterCatalogModelDTO> filtered() const;
    // What to show when filtered() is empty.
    QString emptyFilterMessage() const;

    // The category's recommended ids followed by the profile's id for it.
    static QStringList recommendedIds(RouteCategory category, const RoutingProfile &profile);
    // Equal, or either one a prefix of the other (case-sensitive). An id that
    // is blank corresponds to nothing, so a blank profile entry recommends
    // nothing.
    static bool idsCorrespond(const QString &id, const QString &recommended);
    static bool isRecommended(const QString &id, RouteCategory category, const RoutingProfile &profile);
    // Recommended, else the category's own test (keywords over the lower-cased
    // "id name", the image-input flag for Vision, the price for Cost).
    static bool matches(const OpenRouterCatalogModelDTO &model, RouteCategory category, const RoutingProfile &profile);
    // Stable: recommended first, then (Cost only) the lower prompt price, then
    // the id in the user's locale ignoring case.
    static QList<OpenRouterCatalogModelDTO> prioritize(const QList<OpenRouterCatalogModelDTO> &models,
                                                       RouteCategory category, const RoutingProfile &profile);

    // "N models", without a singular form.
    static QString countText(qsizetype count);
    // The tooltip of the category's chip.
    static QString chipHelpText(RouteCategory category);

    // US dollars per 1,000 prompt tokens at or under which an entry fits Cost.
    static constexpr double kCostCeilingPer1k = 0.001;

private:
    QList<OpenRouterCatalogModelDTO> m_catalog;
    std::optional<RouteCategory> m_category;
    QString m_query;
    RoutingProfile m_profile;
};

} // namespace qelt
