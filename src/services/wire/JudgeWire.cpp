#include "services/wire/JudgeWire.h"

namespace qelt {

QJsonObject CompareRequestDTO::toJson() const
{
    json::Out out;
    out.put(u"messages"_qs, json::arrayOf(messages))
        .putOptional(u"models"_qs, models)
        .putOptional(u"temperature"_qs, temperature);
    if (routingProfile)
        out.put(u"routing_profile"_qs, routingProfile->toJson());
    out.putOptional(u"session_id"_qs, sessionId)
        .put(u"use_cache"_qs, useCache)
        .put(u"run_probe"_qs, runProbe);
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
    out.put(u"model"_qs, model)
        .put(u"content"_qs, content)
        .put(u"cached"_qs, cached)
        .putOptional(u"error"_qs, error)
        .put(u"input_tokens"_qs, inputTokens)
        .put(u"output_tokens"_qs, outputTokens)
        .put(u"cost_usd"_qs, costUsd)
        .put(u"latency_ms"_qs, latencyMs)
        .putOptional(u"probe_latency_ms"_qs, probeLatencyMs);
    if (suggestedCategory)
        out.put(u"suggested_category"_qs, rawValue(*suggestedCategory));
    out.putOptional(u"category_confidence"_qs, categoryConfidence);
    return out.object();
}

CompareResultDTO CompareResultDTO::fromJson(const json::In &in)
{
    CompareResultDTO result;
    result.model = in[u"model"_qs].string();
    result.content = in[u"content"_qs].string();
    result.cached = in[u"cached"_qs].boolean();
    result.error = in[u"error"_qs].optString();
    result.inputTokens = in[u"input_tokens"_qs].integer();
    result.outputTokens = in[u"output_tokens"_qs].integer();
    result.costUsd = in[u"cost_usd"_qs].number();
    result.latencyMs = in[u"latency_ms"_qs].integer();
    result.probeLatencyMs = in[u"probe_latency_ms"_qs].optInteger();
    result.suggestedCategory = in[u"suggested_category"_qs].optional(
        [](const json::In &v) { return v.enumeration(kRouteCategories); });
    result.categoryConfidence = in[u"category_confidence"_qs].optNumber();
    return result;
}

QJsonObject CompareResponseDTO::toJson() const
{
    return json::Out()
        .put(u"results"_qs, json::arrayOf(results))
        .put(u"session_id"_qs, sessionId)
        .put(u"route_category"_qs, rawValue(routeCategory))
        .object();
}

CompareResponseDTO CompareResponseDTO::fromJson(const json::In &in)
{
    return CompareResponseDTO{
        in[u"results"_qs].records<CompareResultDTO>(),
        in[u"session_id"_qs].string(),
        in[u"route_category"_qs].enumeration(kRouteCategories),
    };
}

QJsonObject PreferRequestDTO::toJson() const
{
    json::Out out;
    out.put(u"prompt"_qs, prompt).put(u"model"_qs, model);
    if (category)
        out.put(u"category"_qs, rawValue(*category));
    out.putOptional(u"accuracy"_qs, accuracy)
        .put(u"category_overridden"_qs, categoryOverridden)
        .putOptional(u"session_id"_qs, sessionId);
    return out.object();
}

QJsonObject PreferResponseDTO::toJson() const
{
    return json::Out()
        .put(u"ok"_qs, ok)
        .put(u"category"_qs, category)
        .put(u"fingerprint"_qs, fingerprint)
        .put(u"model"_qs, model)
        .putOptional(u"accuracy"_qs, accuracy)
        .putOptional(u"category_wins"_qs, categoryWins)
        .putOptional(u"fingerprint_wins"_qs, fingerprintWins)
        .putOptional(u"classification_id"_qs, classificationId)
        .putOptional(u"category_overridden"_qs, categoryOverridden)
        .object();
}

PreferResponseDTO PreferResponseDTO::fromJson(const json::In &in)
{
    return PreferResponseDTO{
        in[u"ok"_qs].boolean(),
        in[u"category"_qs].string(),
        in[u"fingerprint"_qs].string(),
        in[u"model"_qs].string(),
        in[u"accuracy"_qs].optNumber(),
        in[u"category_wins"_qs].optInteger(),
        in[u"fingerprint_wins"_qs].optInteger(),
        in[u"classification_id"_qs].optString(),
        in[u"category_overridden"_qs].optBoolean(),
    };
}

} // namespace qelt
