#include "services/wire/StreamWire.h"

namespace qelt {

QJsonObject StreamTokenEvent::toJson() const
{
    return json::Out().put(QStringLiteral("content"), content).putOptional(QStringLiteral("model"), model).object();
}

StreamTokenEvent StreamTokenEvent::fromJson(const json::In &in)
{
    return StreamTokenEvent{in[QStringLiteral("content")].string(), in[QStringLiteral("model")].optString()};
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
        .put(QStringLiteral("model"), model)
        .putOptional(QStringLiteral("cached"), cached)
        .put(QStringLiteral("session_id"), sessionId)
        .putOptional(QStringLiteral("route_category"), routeCategory)
        .putOptional(QStringLiteral("input_tokens"), inputTokens)
        .putOptional(QStringLiteral("output_tokens"), outputTokens)
        .putOptional(QStringLiteral("cost_usd"), costUsd)
        .putOptional(QStringLiteral("latency_ms"), latencyMs)
        .putOptional(QStringLiteral("preference_reason"), preferenceReason)
        .object();
}

StreamDoneEvent StreamDoneEvent::fromJson(const json::In &in)
{
    return StreamDoneEvent{
        in[QStringLiteral("model")].string(),
        in[QStringLiteral("cached")].optBoolean(),
        in[QStringLiteral("session_id")].string(),
        in[QStringLiteral("route_category")].optString(),
        in[QStringLiteral("input_tokens")].optInteger(),
        in[QStringLiteral("output_tokens")].optInteger(),
        in[QStringLiteral("cost_usd")].optNumber(),
        in[QStringLiteral("latency_ms")].optInteger(),
        in[QStringLiteral("preference_reason")].optString(),
    };
}

} // namespace qelt
