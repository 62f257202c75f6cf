#include "models/rules/ModelPricingRules.h"

#include <QSet>

#include <algorithm>

namespace qelt::pricing {

const QMap<QString, FallbackPrice> &fallbackModelPricing()
{
    static const QMap<QString, FallbackPrice> table{
        {QStringLiteral("openai/gpt-4.1"), {0.002, 0.008}},
        {QStringLiteral("openai/gpt-4.1-mini"), {0.0004, 0.0016}},
        {QStringLiteral("anthropic/claude-sonnet-4"), {0.003, 0.015}},
        {QStringLiteral("anthropic/claude-opus-4"), {0.015, 0.075}},
        {QStringLiteral("google/gemini-2.5-flash"), {0.0003, 0.0025}},
        {QStringLiteral("google/gemini-2.5-flash-image"), {0.0003, 0.0025}},
        {QStringLiteral("meta-llama/llama-3.3-70b-instruct"), {0.0001, 0.0003}},
    };
    return table;
}

ModelPricingDTO fallbackRow(const QString &id, FallbackPrice price)
{
    ModelPricingDTO row;
    row.id = id;
    row.source = QStringLiteral("fallback");
    row.promptPer1k = price.promptPer1k;
    row.completionPer1k = price.completionPer1k;
    row.webSearchPerRequest = kFallbackWebSearchPerRequest;
    return row;
}

QStringList pricingModelIDs(const RoutingProfile &profile, const QString &defaultModel, const QString &selectedModel,
                            const QStringList &modelCatalog)
{
    QSet<QString> ids;
    for (const QString &id : profile.selectedModels())
        ids.insert(id);
    ids.insert(defaultModel);
    ids.insert(selectedModel);
    for (const QString &id : modelCatalog)
        ids.insert(id);
    for (const RouteCategory category : kAllRouteCategories)
        for (const QString &id : RoutingProfile::recommendations(category))
            ids.insert(id);
    QStringList sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end()); // plain code-unit order
    return sorted;
}

PriceTable withDefaultPricing(PriceTable table, const QStringList &modelIDs)
{
    const auto &fallback = fallbackModelPricing();
    for (auto it = fallback.cbegin(); it != fallback.cend(); ++it) {
        const auto existing = table.constFind(it.key());
        if (existing != table.cend() && existing->source == QLatin1String("openrouter"))
            continue;
        table.insert(it.key(), fallbackRow(it.key(), it.value()));
    }
    for (const QString &id : modelIDs) {
        if (!table.contains(id))
            table.insert(id, fallbackRow(id, kUnknownModelPrice));
    }
    return table;
}

PriceTable withMissingPricingFilled(PriceTable table, const QStringList &modelIDs, bool *added)
{
    bool any = false;
    const auto &fallback = fallbackModelPricing();
    for (const QString &id : modelIDs) {
        if (table.contains(id))
            continue;
        table.insert(id, fallbackRow(id, fallback.value(id, kUnknownModelPrice)));
        any = true;
    }
    if (added)
        *added = any;
    return table;
}

} // namespace qelt::pricing
