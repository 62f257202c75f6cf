#pragma once

#include "models/RoutingProfile.h"
#include "services/wire/CatalogWire.h"

#include <QMap>
#include <QStringList>

// The local price table: known fallback prices, and rows for every model the
// client may send to, so a cost can always be estimated.
namespace qelt::pricing {

using PriceTable = QMap<QString, ModelPricingDTO>;

struct FallbackPrice
{
    double promptPer1k = 0;
    double completionPer1k = 0;
};

inline constexpr double kFallbackWebSearchPerRequest = 0.005;
inline constexpr FallbackPrice kUnknownModelPrice{0.01, 0.03};

// USD per 1,000 tokens of the models the client ships with.
const QMap<QString, FallbackPrice> &fallbackModelPricing();

// A "fallback" row of `id` with the given prices.
ModelPricingDTO fallbackRow(const QString &id, FallbackPrice price);

// Every model id the client may price, distinct and sorted: the routing
// profile's, the default and selected models, the shortlist and the
// recommendations.
QStringList pricingModelIDs(const RoutingProfile &profile, const QString &defaultModel, const QString &selectedModel,
                            const QStringList &modelCatalog);

// Known fallback rows replace everything but OpenRouter's own prices; ids
// still without a row get the unknown-model price.
PriceTable withDefaultPricing(PriceTable table, const QStringList &modelIDs);
// Adds a row only for ids that have none; existing rows stay. `added`
// tells whether anything was added.
PriceTable withMissingPricingFilled(PriceTable table, const QStringList &modelIDs, bool *added = nullptr);

} // namespace qelt::pricing
