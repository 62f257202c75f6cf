// Models: the default and selected model, the shortlist, the routing
// profile, prices, the OpenRouter catalog and the weekly rankings.
#include "models/appstate/AppState.h"

#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "models/rules/ModelCatalogRules.h"
#include "models/rules/ModelPricingRules.h"

namespace qelt {

QStringList AppState::pricingModelIDs() const
{
    return pricing::pricingModelIDs(routingProfile(), defaultModel(), selectedModel(), modelCatalog());
}

void AppState::applyDefaultModelPricing()
{
    modelPricingByID = pricing::withDefaultPricing(modelPricingByID(), pricingModelIDs());
}

void AppState::fillMissingPricingWithDefaults()
{
    bool added = false;
    auto filled = pricing::withMissingPricingFilled(modelPricingByID(), pricingModelIDs(), &added);
    if (added)
        modelPricingByID = std::move(filled);
}

QCoro::Task<> AppState::refreshModelPricing(bool, std::optional<QString>)
{
    co_return;
}

std::optional<QString> AppState::pricingLabel(const QString &) const
{
    return std::nullopt;
}

void AppState::saveRoutingProfile()
{
}

void AppState::setRoutingModel(const QString &, RouteCategory)
{
}

bool AppState::routingModelsDifferFromDefaults() const
{
    return false;
}

void AppState::resetRoutingModelsToDefaults()
{
}

void AppState::setDefaultModel(const QString &)
{
}

void AppState::selectModel(const QString &)
{
}

void AppState::promoteModelToCatalog(const QString &)
{
}

void AppState::saveModelCatalog()
{
}

RoutingProfile AppState::loadRoutingProfile() const
{
    if (const auto bytes = defaults().data(QStringLiteral("qelt.routingProfile"))) {
        if (auto decoded = json::decodeAs<RoutingProfile>(*bytes))
            return decoded.value();
    }
    return RoutingProfile::defaultProfile();
}

QStringList AppState::loadModelCatalog() const
{
    return catalog::cleanedShortlist(defaults().stringArray(QStringLiteral("qelt.modelCatalog")));
}

QCoro::Task<> AppState::refreshOpenRouterCatalog(QString, bool)
{
    co_return;
}

QCoro::Task<> AppState::refreshWeeklyRankings(bool)
{
    co_return;
}

} // namespace qelt
