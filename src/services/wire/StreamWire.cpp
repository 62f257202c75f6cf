#include "services/wire/StreamWire.h"

namespace qelt {

QJsonObject StreamTokenEvent::toJson() const
{
    return json::Out().put(u"content"_qs, content).putOptional(u"model"_qs, model).object();
}

StreamTokenEvent StreamTokenEvent::fromJson(const json::In &in)
{
    return StreamTokenEvent{in[u"content"_qs].string(), in[u"model"_qs].optString()};
}

std::optional<StreamTokenEvent> StreamTokenEvent::fromObject(const QJsonObject &object)
{
    const QJsonValue content = object.value(QLatin1String("content"));
    const QJsonValue model = object.value(QLatin1String("model"));
    if (!content.isString() || !(model.isUndefined() || model.isNull() || model.isString()))
        return std::nullopt;
    return StreamTokenEvent{content.toString(), model.isString() ? std::optional<QString>(model.toString()) : std::nullopt};
}

QJsonObject StreamDoneEvent::toJson() const
{
    return json::Out()
        .put(u"model"_qs, model)
        .putOptional(u"cached"_qs, cached)
        .put(u"session_id"_qs, sessionId)
        .putOptional(u"route_category"_qs, routeCategory)
        .putOptional(u"input_tokens"_qs, inputTokens)
        .putOptional(u"output_tokens"_qs, outputTokens)
        .putOptional(u"cost_usd"_qs, costUsd)
        .putOptional(u"latency_ms"_qs, latencyMs)
        .putOptional(u"preference_reason"_qs, preferenceReason)
        .object();
}

StreamDoneEvent StreamDoneEvent::fromJson(const json::In &in)
{
    return StreamDoneEvent{
        in[u"model"_qs].string(),
        in[u"cached"_qs].optBoolean(),
        in[u"session_id"_qs].string(),
        in[u"route_category"_qs].optString(),
        in[u"input_tokens"_qs].optInteger(),
        in[u"output_tokens"_qs].optInteger(),
        in[u"cost_usd"_qs].optNumber(),
        in[u"latency_ms"_qs].optInteger(),
        in[u"preference_reason"_qs].optString(),
    };
}

} // namespace qelt
