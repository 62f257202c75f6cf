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
        .put(QStringLiteral("id"), id)
        .put(QStringLiteral("source"), source)
        .put(QStringLiteral("prompt_per_1k"), promptPer1k)
        .put(QStringLiteral("completion_per_1k"), completionPer1k)
        .putOptional(QStringLiteral("web_search_per_request"), webSearchPerRequest)
        .object();
}

ModelPricingDTO ModelPricingDTO::fromJson(const json::In &in)
{
    return ModelPricingDTO{
        in[QStringLiteral("id")].string(),
        in[QStringLiteral("source")].string(),
        in[QStringLiteral("prompt_per_1k")].number(),
        in[QStringLiteral("completion_per_1k")].number(),
        in[QStringLiteral("web_search_per_request")].optNumber(),
    };
}

QJsonObject ModelPricingResponseDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("models"), json::arrayOf(models))
        .putOptional(QStringLiteral("refreshed"), refreshed)
        .object();
}

ModelPricingResponseDTO ModelPricingResponseDTO::fromJson(const json::In &in)
{
    return ModelPricingResponseDTO{in[QStringLiteral("models")].records<ModelPricingDTO>(), in[QStringLiteral("refreshed")].optBoolean()};
}

std::optional<bool> OpenRouterCatalogModelDTO::acceptsImageInput() const { return mentionsImage(inputModalities); }
std::optional<bool> OpenRouterCatalogModelDTO::emitsImageOutput() const { return mentionsImage(outputModalities); }

QJsonObject OpenRouterCatalogModelDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("id"), id)
        .put(QStringLiteral("name"), name)
        .put(QStringLiteral("prompt_per_1k"), promptPer1k)
        .put(QStringLiteral("completion_per_1k"), completionPer1k)
        .putOptional(QStringLiteral("web_search_per_request"), webSearchPerRequest)
        .putOptional(QStringLiteral("context_length"), contextLength)
        .putOptional(QStringLiteral("input_modalities"), inputModalities)
        .putOptional(QStringLiteral("output_modalities"), outputModalities)
        .object();
}

OpenRouterCatalogModelDTO OpenRouterCatalogModelDTO::fromJson(const json::In &in)
{
    const auto strings = [](const json::In &v) { return v.stringList(); };
    return OpenRouterCatalogModelDTO{
        in[QStringLiteral("id")].string(),
        in[QStringLiteral("name")].string(),
        in[QStringLiteral("prompt_per_1k")].number(),
        in[QStringLiteral("completion_per_1k")].number(),
        in[QStringLiteral("web_search_per_request")].optNumber(),
        in[QStringLiteral("context_length")].optInteger(),
        in[QStringLiteral("input_modalities")].optional(strings),
        in[QStringLiteral("output_modalities")].optional(strings),
    };
}

QJsonObject OpenRouterCatalogResponseDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("models"), json::arrayOf(models))
        .put(QStringLiteral("count"), count)
        .putOptional(QStringLiteral("refreshed"), refreshed)
        .object();
}

OpenRouterCatalogResponseDTO OpenRouterCatalogResponseDTO::fromJson(const json::In &in)
{
    return OpenRouterCatalogResponseDTO{
        in[QStringLiteral("models")].records<OpenRouterCatalogModelDTO>(),
        in[QStringLiteral("count")].integer(),
        in[QStringLiteral("refreshed")].optBoolean(),
    };
}

QJsonObject OpenRouterWeeklyRankingDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("rank"), rank)
        .put(QStringLiteral("id"), id)
        .put(QStringLiteral("name"), name)
        .putOptional(QStringLiteral("prompt_per_1k"), promptPer1k)
        .putOptional(QStringLiteral("completion_per_1k"), completionPer1k)
        .object();
}

OpenRouterWeeklyRankingDTO OpenRouterWeeklyRankingDTO::fromJson(const json::In &in)
{
    return OpenRouterWeeklyRankingDTO{
        in[QStringLiteral("rank")].integer(),
        in[QStringLiteral("id")].string(),
        in[QStringLiteral("name")].string(),
        in[QStringLiteral("prompt_per_1k")].optNumber(),
        in[QStringLiteral("completion_per_1k")].optNumber(),
    };
}

QJsonObject OpenRouterWeeklyRankingsResponseDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("models"), json::arrayOf(models))
        .put(QStringLiteral("count"), count)
        .putOptional(QStringLiteral("period"), period)
        .putOptional(QStringLiteral("refreshed"), refreshed)
        .putOptional(QStringLiteral("source"), source)
        .object();
}

OpenRouterWeeklyRankingsResponseDTO OpenRouterWeeklyRankingsResponseDTO::fromJson(const json::In &in)
{
    return OpenRouterWeeklyRankingsResponseDTO{
        in[QStringLiteral("models")].records<OpenRouterWeeklyRankingDTO>(),
        in[QStringLiteral("count")].integer(),
        in[QStringLiteral("period")].optString(),
        in[QStringLiteral("refreshed")].optBoolean(),
        in[QStringLiteral("source")].optString(),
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
