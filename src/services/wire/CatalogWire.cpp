#include "services/wire/CatalogWire.h"

#include <QHashFunctions>

namespace qelt {

namespace {

std::optional<bool> mentionsImage(const std::optional<QStringList> &modalities)
{
    if (!modalities || modalities->isEmpty())
        return std::nullopt;
    for (const QString &modality : *modalities) {
        if (modality.compare(u"image", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Optional values hash their presence too, so absent differs from a value.
template<typename T>
size_t hashOptional(const std::optional<T> &value, size_t seed)
{
    return value ? qHashMulti(seed, true, *value) : qHashMulti(seed, false);
}

} // namespace

QJsonObject ModelPricingDTO::toJson() const
{
    return json::Out()
        .put(u"id"_qs, id)
        .put(u"source"_qs, source)
        .put(u"prompt_per_1k"_qs, promptPer1k)
        .put(u"completion_per_1k"_qs, completionPer1k)
        .putOptional(u"web_search_per_request"_qs, webSearchPerRequest)
        .object();
}

ModelPricingDTO ModelPricingDTO::fromJson(const json::In &in)
{
    return ModelPricingDTO{
        in[u"id"_qs].string(),
        in[u"source"_qs].string(),
        in[u"prompt_per_1k"_qs].number(),
        in[u"completion_per_1k"_qs].number(),
        in[u"web_search_per_request"_qs].optNumber(),
    };
}

QJsonObject ModelPricingResponseDTO::toJson() const
{
    return json::Out()
        .put(u"models"_qs, json::arrayOf(models))
        .putOptional(u"refreshed"_qs, refreshed)
        .object();
}

ModelPricingResponseDTO ModelPricingResponseDTO::fromJson(const json::In &in)
{
    return ModelPricingResponseDTO{in[u"models"_qs].records<ModelPricingDTO>(), in[u"refreshed"_qs].optBoolean()};
}

std::optional<bool> OpenRouterCatalogModelDTO::acceptsImageInput() const { return mentionsImage(inputModalities); }
std::optional<bool> OpenRouterCatalogModelDTO::emitsImageOutput() const { return mentionsImage(outputModalities); }

QJsonObject OpenRouterCatalogModelDTO::toJson() const
{
    return json::Out()
        .put(u"id"_qs, id)
        .put(u"name"_qs, name)
        .put(u"prompt_per_1k"_qs, promptPer1k)
        .put(u"completion_per_1k"_qs, completionPer1k)
        .putOptional(u"web_search_per_request"_qs, webSearchPerRequest)
        .putOptional(u"context_length"_qs, contextLength)
        .putOptional(u"input_modalities"_qs, inputModalities)
        .putOptional(u"output_modalities"_qs, outputModalities)
        .object();
}

OpenRouterCatalogModelDTO OpenRouterCatalogModelDTO::fromJson(const json::In &in)
{
    const auto strings = [](const json::In &v) { return v.stringList(); };
    return OpenRouterCatalogModelDTO{
        in[u"id"_qs].string(),
        in[u"name"_qs].string(),
        in[u"prompt_per_1k"_qs].number(),
        in[u"completion_per_1k"_qs].number(),
        in[u"web_search_per_request"_qs].optNumber(),
        in[u"context_length"_qs].optInteger(),
        in[u"input_modalities"_qs].optional(strings),
        in[u"output_modalities"_qs].optional(strings),
    };
}

QJsonObject OpenRouterCatalogResponseDTO::toJson() const
{
    return json::Out()
        .put(u"models"_qs, json::arrayOf(models))
        .put(u"count"_qs, count)
        .putOptional(u"refreshed"_qs, refreshed)
        .object();
}

OpenRouterCatalogResponseDTO OpenRouterCatalogResponseDTO::fromJson(const json::In &in)
{
    return OpenRouterCatalogResponseDTO{
        in[u"models"_qs].records<OpenRouterCatalogModelDTO>(),
        in[u"count"_qs].integer(),
        in[u"refreshed"_qs].optBoolean(),
    };
}

QJsonObject OpenRouterWeeklyRankingDTO::toJson() const
{
    return json::Out()
        .put(u"rank"_qs, rank)
        .put(u"id"_qs, id)
        .put(u"name"_qs, name)
        .putOptional(u"prompt_per_1k"_qs, promptPer1k)
        .putOptional(u"completion_per_1k"_qs, completionPer1k)
        .object();
}

OpenRouterWeeklyRankingDTO OpenRouterWeeklyRankingDTO::fromJson(const json::In &in)
{
    return OpenRouterWeeklyRankingDTO{
        in[u"rank"_qs].integer(),
        in[u"id"_qs].string(),
        in[u"name"_qs].string(),
        in[u"prompt_per_1k"_qs].optNumber(),
        in[u"completion_per_1k"_qs].optNumber(),
    };
}

QJsonObject OpenRouterWeeklyRankingsResponseDTO::toJson() const
{
    return json::Out()
        .put(u"models"_qs, json::arrayOf(models))
        .put(u"count"_qs, count)
        .putOptional(u"period"_qs, period)
        .putOptional(u"refreshed"_qs, refreshed)
        .putOptional(u"source"_qs, source)
        .object();
}

OpenRouterWeeklyRankingsResponseDTO OpenRouterWeeklyRankingsResponseDTO::fromJson(const json::In &in)
{
    return OpenRouterWeeklyRankingsResponseDTO{
        in[u"models"_qs].records<OpenRouterWeeklyRankingDTO>(),
        in[u"count"_qs].integer(),
        in[u"period"_qs].optString(),
        in[u"refreshed"_qs].optBoolean(),
        in[u"source"_qs].optString(),
    };
}

size_t qHash(const OpenRouterCatalogModelDTO &model, size_t seed)
{
    seed = qHashMulti(seed, model.id, model.name, model.promptPer1k, model.completionPer1k);
    seed = hashOptional(model.webSearchPerRequest, seed);
    seed = hashOptional(model.contextLength, seed);
    seed = hashOptional(model.inputModalities, seed);
    return hashOptional(model.outputModalities, seed);
}

size_t qHash(const OpenRouterWeeklyRankingDTO &entry, size_t seed)
{
    seed = qHashMulti(seed, entry.rank, entry.id, entry.name);
    seed = hashOptional(entry.promptPer1k, seed);
    return hashOptional(entry.completionPer1k, seed);
}

} // namespace qelt
