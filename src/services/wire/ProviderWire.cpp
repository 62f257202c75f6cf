#include "services/wire/ProviderWire.h"

namespace qelt {

QJsonObject OpenRouterKeyStatusDTO::toJson() const
{
    return json::Out()
        .put(u"configured"_qs, configured)
        .put(u"required"_qs, required)
        .put(u"masked_key"_qs, maskedKey)
        .object();
}

OpenRouterKeyStatusDTO OpenRouterKeyStatusDTO::fromJson(const json::In &in)
{
    return OpenRouterKeyStatusDTO{
        in[u"configured"_qs].boolean(),
        in[u"required"_qs].boolean(),
        in[u"masked_key"_qs].string(),
    };
}

QJsonObject OpenRouterKeyUpdateDTO::toJson() const
{
    return json::Out().put(u"api_key"_qs, apiKey).object();
}

QJsonObject OpenRouterConnectionStatusDTO::toJson() const
{
    return json::Out()
        .put(u"ready"_qs, ready)
        .put(u"configured"_qs, configured)
        .put(u"message"_qs, message)
        .put(u"masked_key"_qs, maskedKey)
        .putOptional(u"latency_ms"_qs, latencyMs)
        .putOptional(u"checked_at"_qs, checkedAt)
        .putOptional(u"credits_remaining"_qs, creditsRemaining)
        .putOptional(u"credits_source"_qs, creditsSource)
        .object();
}

OpenRouterConnectionStatusDTO OpenRouterConnectionStatusDTO::fromJson(const json::In &in)
{
    return OpenRouterConnectionStatusDTO{
        in[u"ready"_qs].boolean(),
        in[u"configured"_qs].boolean(),
        in[u"message"_qs].string(),
        in[u"masked_key"_qs].string(),
        in[u"latency_ms"_qs].optInteger(),
        in[u"checked_at"_qs].optString(),
        in[u"credits_remaining"_qs].optNumber(),
        in[u"credits_source"_qs].optString(),
    };
}

QJsonObject MCPCheckRequestDTO::toJson() const
{
    return json::Out()
        .put(u"url"_qs, url)
        .put(u"auth_style"_qs, authStyle)
        .putOptional(u"auth_header_name"_qs, authHeaderName)
        .putOptional(u"api_key"_qs, apiKey)
        .object();
}

QJsonObject MCPCheckResponseDTO::toJson() const
{
    return json::Out()
        .put(u"ok"_qs, ok)
        .put(u"message"_qs, message)
        .putOptional(u"tools_count"_qs, toolsCount)
        .putOptional(u"tool_names"_qs, toolNames)
        .putOptional(u"latency_ms"_qs, latencyMs)
        .putOptional(u"checked_at"_qs, checkedAt)
        .object();
}

MCPCheckResponseDTO MCPCheckResponseDTO::fromJson(const json::In &in)
{
    return MCPCheckResponseDTO{
        in[u"ok"_qs].boolean(),
        in[u"message"_qs].string(),
        in[u"tools_count"_qs].optInteger(),
        in[u"tool_names"_qs].optional([](const json::In &v) { return v.stringList(); }),
        in[u"latency_ms"_qs].optInteger(),
        in[u"checked_at"_qs].optNumber(),
    };
}

} // namespace qelt
