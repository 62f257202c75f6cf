#include "services/wire/ProviderWire.h"

namespace qelt {

QJsonObject OpenRouterKeyStatusDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("configured"), configured)
        .put(QStringLiteral("required"), required)
        .put(QStringLiteral("masked_key"), maskedKey)
        .object();
}

OpenRouterKeyStatusDTO OpenRouterKeyStatusDTO::fromJson(const json::In &in)
{
    return OpenRouterKeyStatusDTO{
        in[QStringLiteral("configured")].boolean(),
        in[QStringLiteral("required")].boolean(),
        in[QStringLiteral("masked_key")].string(),
    };
}

QJsonObject OpenRouterKeyUpdateDTO::toJson() const
{
    return json::Out().put(QStringLiteral("api_key"), apiKey).object();
}

QJsonObject OpenRouterConnectionStatusDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("ready"), ready)
        .put(QStringLiteral("configured"), configured)
        .put(QStringLiteral("message"), message)
        .put(QStringLiteral("masked_key"), maskedKey)
        .putOptional(QStringLiteral("latency_ms"), latencyMs)
        .putOptional(QStringLiteral("checked_at"), checkedAt)
        .putOptional(QStringLiteral("credits_remaining"), creditsRemaining)
        .putOptional(QStringLiteral("credits_source"), creditsSource)
        .object();
}

OpenRouterConnectionStatusDTO OpenRouterConnectionStatusDTO::fromJson(const json::In &in)
{
    return OpenRouterConnectionStatusDTO{
        in[QStringLiteral("ready")].boolean(),
        in[QStringLiteral("configured")].boolean(),
        in[QStringLiteral("message")].string(),
        in[QStringLiteral("masked_key")].string(),
        in[QStringLiteral("latency_ms")].optInteger(),
        in[QStringLiteral("checked_at")].optString(),
        in[QStringLiteral("credits_remaining")].optNumber(),
        in[QStringLiteral("credits_source")].optString(),
    };
}

QJsonObject MCPCheckRequestDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("url"), url)
        .put(QStringLiteral("auth_style"), authStyle)
        .putOptional(QStringLiteral("auth_header_name"), authHeaderName)
        .putOptional(QStringLiteral("api_key"), apiKey)
        .object();
}

QJsonObject MCPCheckResponseDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("ok"), ok)
        .put(QStringLiteral("message"), message)
        .putOptional(QStringLiteral("tools_count"), toolsCount)
        .putOptional(QStringLiteral("tool_names"), toolNames)
        .putOptional(QStringLiteral("latency_ms"), latencyMs)
        .putOptional(QStringLiteral("checked_at"), checkedAt)
        .object();
}

MCPCheckResponseDTO MCPCheckResponseDTO::fromJson(const json::In &in)
{
    return MCPCheckResponseDTO{
        in[QStringLiteral("ok")].boolean(),
        in[QStringLiteral("message")].string(),
        in[QStringLiteral("tools_count")].optInteger(),
        in[QStringLiteral("tool_names")].optional([](const json::In &v) { return v.stringList(); }),
        in[QStringLiteral("latency_ms")].optInteger(),
        in[QStringLiteral("checked_at")].optNumber(),
    };
}

} // namespace qelt
