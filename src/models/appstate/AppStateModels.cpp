// Models: the default and selected model, the shortlist, the routing
// profile, prices, the OpenRouter catalog and the weekly rankings.
#include "models/appstate/AppState.h"

#include "foundation/Json.h"
#include "foundation/SettingsKeys.h"
#include "foundation/UserDefaults.h"
#include "models/rules/ModelCatalogRules.h"
#include "models/rules/ModelPriceText.h"
#include "models/rules/ModelPricingRules.h"
#include "services/QELTAPIClient.h"

#include <QJsonDocument>
#include <QTimer>

namespace qelt {

namespace {

const QString kFactoryDefaultModel = QStringLiteral("openai/gpt-4.1");
constexpr qint64 kWeeklyRankingsLimit = 25;

} // namespace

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

QCoro::Task<> AppState::refreshModelPricing(bool forceRefresh, std::optional<QString> focusing)
{
    const auto self = lifetime();
    isLoadingModelPricing = true;
    QStringList ids = pricingModelIDs();
    if (focusing && !focusing->isEmpty() && !ids.contains(*focusing))
        ids.append(*focusing);

    const QString base = gatewayURL();
    const auto answer = co_await client().modelPricing(base, ids, forceRefresh);
    if (!self)
        co_return;
    if (answer) {
        modelPricingByID.mutate([&](auto &table) {
            for (const ModelPricingDTO &row : answer->models)
                table.insert(row.id, row);
        });
    } else {
        // The built-in prices keep estimates possible; nothing to tell the user.
        applyDefaultModelPricing();
    }
    fillMissingPricingWithDefaults();
    isLoadingModelPricing = false;
}

std::optional<QString> AppState::pricingLabel(const QString &id) const
{
    const auto row = modelPricingByID().constFind(id);
    if (row == modelPricingByID().constEnd())
        return std::nullopt;
    return display::pricePer1kText(row->promptPer1k, row->completionPer1k);
}

void AppState::saveRoutingProfile()
{
    // A profile that cannot be encoded leaves the stored one in place.
    const auto encoded = json::encodeObject(routingProfile());
    if (encoded)
        storeSetting(defaults().setData(settingkeys::routingProfile.name(), QJsonDocument(*encoded).toJson(QJsonDocument::Compact)));
}

void AppState::setRoutingModel(const QString &model, RouteCategory category)
{
    routingProfile.mutate([&](RoutingProfile &profile) { profile.setModel(model, category); });
    saveRoutingProfile();
    QTimer::singleShot(0, this, [this, model] { refreshPricingThenAnalysis(model); });
}

bool AppState::routingModelsDifferFromDefaults() const
{
    return routingProfile() != RoutingProfile::defaultProfile() || defaultModel() != kFactoryDefaultModel;
}

void AppState::resetRoutingModelsToDefaults()
{
    routingProfile = RoutingProfile::defaultProfile();
    saveRoutingProfile();
    setDefaultModel(kFactoryDefaultModel);
    QTimer::singleShot(0, this, [this] { refreshPricingThenAnalysis(std::nullopt); });
}

QCoro::Task<> AppState::refreshPricingThenAnalysis(std::optional<QString> focusing)
{
    const auto self = lifetime();
    co_await refreshModelPricing(true, focusing);
    if (!self)
        co_return;
    if (!draft.trimmed().isEmpty())
        schedulePreview();
}

void AppState::setDefaultModel(const QString &id)
{
    defaultModel = id;
    storeSetting(defaults().setString(settingkeys::defaultModel.name(), id));
    QTimer::singleShot(0, this, [this, id] { refreshModelPricing(true, id); });
}

void AppState::selectModel(const QString &id)
{
    selectedModel = id;
    routeMode = RouteMode::manual;
    storeSetting(defaults().setString(settingkeys::lastModel.name(), id));
}

void AppState::promoteModelToCatalog(const QString &id)
{
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty())
        return;
    QStringList shortlist = modelCatalog();
    shortlist.removeAll(trimmed);
    shortlist.prepend(trimmed);
    if (shortlist.size() > catalog::kMaxShortlist)
        shortlist.resize(catalog::kMaxShortlist);
    modelCatalog = shortlist;
    saveModelCatalog();
    QTimer::singleShot(0, this, [this, trimmed] { refreshModelPricing(false, trimmed); });
}

void AppState::pickCatalogModel(const QString &id)
{
    promoteModelToCatalog(id);
    selectModel(id);
}

void AppState::pickCatalogDefaultModel(const QString &id)
{
    promoteModelToCatalog(id);
    setDefaultModel(id);
}

void AppState::pickCatalogRoutingModel(const QString &id, RouteCategory category)
{
    promoteModelToCatalog(id);
    setRoutingModel(id, category);
}

void AppState::saveModelCatalog()
{
    storeSetting(defaults().setStringArray(settingkeys::modelCatalog.name(), modelCatalog()));
}

RoutingProfile AppState::loadRoutingProfile() const
{
    if (const auto bytes = defaults().data(settingkeys::routingProfile.name())) {
        if (auto decoded = json::decodeAs<RoutingProfile>(*bytes))
            return decoded.value();
    }
    return RoutingProfile::defaultProfile();
}

QStringList AppState::loadModelCatalog() const
{
    return catalog::cleanedShortlist(defaults().stringArray(settingkeys::modelCatalog.name()));
}

QCoro::Task<> AppState::refreshOpenRouterCatalog(QString query, bool forceRefresh)
{
    const auto self = lifetime();
    isLoadingOpenRouterCatalog = true;
    openRouterCatalogError = std::nullopt;
    const QString base = gatewayURL();
    const auto answer = co_await client().openRouterCatalog(base, query, forceRefresh);
    if (!self)
        co_return;
    if (!answer) {
        openRouterCatalogError = answer.error().text;
        isLoadingOpenRouterCatalog = false;
        co_return;
    }
    openRouterCatalog = answer->models;
    modelPricingByID.mutate([&](auto &table) {
        for (const OpenRouterCatalogModelDTO &model : answer->models) {
            table.insert(model.id, ModelPricingDTO{model.id, QStringLiteral("openrouter"), model.promptPer1k,
                                                   model.completionPer1k, model.webSearchPerRequest});
        }
    });
    isLoadingOpenRouterCatalog = false;
}

QCoro::Task<> AppState::refreshWeeklyRankings(bool forceRefresh)
{
    const auto self = lifetime();
    isLoadingWeeklyRankings = true;
    weeklyRankingsError = std::nullopt;
    const QString base = gatewayURL();
    const auto answer = co_await client().openRouterWeeklyRankings(base, kWeeklyRankingsLimit, forceRefresh);
    if (!self)
        co_return;
    if (answer)
        openRouterWeeklyRankings = answer->models;
    else
        weeklyRankingsError = answer.error().text;
    isLoadingWeeklyRankings = false;
}

QCoro::Task<> AppState::refreshCatalogThenRankings(QString query, StillWanted withRankings)
{
    const auto self = lifetime();
    co_await refreshOpenRouterCatalog(std::move(query), true);
    if (!self || (withRankings && !withRankings()))
        co_return;
    co_await refreshWeeklyRankings(true);
}

} // namespace qelt
