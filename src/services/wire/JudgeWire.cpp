#include "services/wire/JudgeWire.h"

namespace qelt {

QJsonObject CompareRequestDTO::toJson() const
{
    json::Out out;
    out.put(QStringLiteral("messages"), json::arrayOf(messages))
        .putOptional(QStringLiteral("models"), models)
        .putOptional(QStringLiteral("temperature"), temperature);
    if (routingProfile)
        out.put(QStringLiteral("routing_profile"), routingProfile->toJson());
    out.putOptional(QStringLiteral("session_id"), sessionId)
        .put(QStringLiteral("use_cache"), useCache)
        .put(QStringLiteral("run_probe"), runProbe);
    return out.object();
}

QString CompareResultDTO::id() const
{
    // One multi-argument arg(): chained calls would also replace a "%n" inside the model id.
    return QStringLiteral("%1-%2-%3-%4")
        .arg(model, QString::number(latencyMs), QString::number(inputTokens), QString::number(outputTokens));
}

QJsonObject CompareResultDTO::toJson() const
{
    json::Out out;
    out.put(QStringLiteral("model"), model)
        .put(QStringLiteral("content"), content)
        .put(QStringLiteral("cached"), cached)
        .putOptional(QStringLiteral("error"), error)
        .put(QStringLiteral("input_tokens"), inputTokens)
        .put(QStringLiteral("output_tokens"), outputTokens)
        .put(QStringLiteral("cost_usd"), costUsd)
        .put(QStringLiteral("latency_ms"), latencyMs)
        .putOptional(QStringLiteral("probe_latency_ms"), probeLatencyMs);
    if (suggestedCategory)
        out.put(QStringLiteral("suggested_category"), rawValue(*suggestedCategory));
    out.putOptional(QStringLiteral("category_confidence"), categoryConfidence);
    return out.object();
}

CompareResultDTO CompareResultDTO::fromJson(const json::In &in)
{
    CompareResultDTO result;
    result.model = in[QStringLiteral("model")].string();
    result.content = in[QStringLiteral("content")].string();
    result.cached = in[QStringLiteral("cached")].boolean();
    result.error = in[QStringLiteral("error")].optString();
    result.inputTokens = in[QStringLiteral("input_tokens")].integer();
    result.outputTokens = in[QStringLiteral("output_tokens")].integer();
    result.costUsd = in[QStringLiteral("cost_usd")].number();
    result.latencyMs = in[QStringLiteral("latency_ms")].integer();
    result.probeLatencyMs = in[QStringLiteral("probe_latency_ms")].optInteger();
    result.suggestedCategory = in[QStringLiteral("suggested_category")].optional(
        [](const json::In &v) { return v.enumeration(kRouteCategories); });
    result.categoryConfidence = in[QStringLiteral("category_confidence")].optNumber();
    return result;
}

QJsonObject CompareResponseDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("results"), json::arrayOf(results))
        .put(QStringLiteral("session_id"), sessionId)
        .put(QStringLiteral("route_category"), rawValue(routeCategory))
        .object();
}

CompareResponseDTO CompareResponseDTO::fromJson(const json::In &in)
{
    return CompareResponseDTO{
        in[QStringLiteral("results")].records<CompareResultDTO>(),
        in[QStringLiteral("session_id")].string(),
        in[QStringLiteral("route_category")].enumeration(kRouteCategories),
    };
}

QJsonObject PreferRequestDTO::toJson() const
{
    json::Out out;
    out.put(QStringLiteral("prompt"), prompt).put(QStringLiteral("model"), model);
    if (category)
        out.put(QStringLiteral("category"), rawValue(*category));
    out.putOptional(QStringLiteral("accuracy"), accuracy)
        .put(QStringLiteral("category_overridden"), categoryOverridden)
        .putOptional(QStringLiteral("session_id"), sessionId);
    return out.object();
}

QJsonObject PreferResponseDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("ok"), ok)
        .put(QStringLiteral("category"), category)
        .put(QStringLiteral("fingerprint"), fingerprint)
        .put(QStringLiteral("model"), model)
        .putOptional(QStringLiteral("accuracy"), accuracy)
        .putOptional(QStringLiteral("category_wins"), categoryWins)
        .putOptional(QStringLiteral("fingerprint_wins"), fingerprintWins)
        .putOptional(QStringLiteral("classification_id"), classificationId)
        .putOptional(QStringLiteral("category_overridden"), categoryOverridden)
        .object();
}

PreferResponseDTO PreferResponseDTO::fromJson(const json::In &in)
{
    return PreferResponseDTO{
        in[QStringLiteral("ok")].boolean(),
        in[QStringLiteral("category")].string(),
        in[QStringLiteral("fingerprint")].string(),
        in[QStringLiteral("model")].string(),
        in[QStringLiteral("accuracy")].optNumber(),
        in[QStringLiteral("category_wins")].optInteger(),
        in[QStringLiteral("fingerprint_wins")].optInteger(),
        in[QStringLiteral("classification_id")].optString(),
        in[QStringLiteral("category_overridden")].optBoolean(),
    };
}

} // namespace qelt
