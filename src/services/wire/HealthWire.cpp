#include "services/wire/HealthWire.h"

namespace qelt {

QJsonObject HealthResponse::toJson() const
{
    return json::Out()
        .put(u"status"_qs, status)
        .putOptional(u"service"_qs, service)
        .putOptional(u"version"_qs, version)
        .putOptional(u"env"_qs, env)
        .putOptional(u"gateway"_qs, gateway)
        .putOptional(u"chat_provider"_qs, chatProvider)
        .putOptional(u"openrouter_configured"_qs, openrouterConfigured)
        .object();
}

HealthResponse HealthResponse::fromJson(const json::In &in)
{
    return HealthResponse{
        in[u"status"_qs].string(),
        in[u"service"_qs].optString(),
        in[u"version"_qs].optString(),
        in[u"env"_qs].optString(),
        in[u"gateway"_qs].optString(),
        in[u"chat_provider"_qs].optString(),
        in[u"openrouter_configured"_qs].optBoolean(),
    };
}

QJsonObject ContextLimitsDTO::toJson() const
{
    return json::Out()
        .put(u"max_total_chars"_qs, maxTotalChars)
        .put(u"max_message_chars"_qs, maxMessageChars)
        .put(u"cache_token_threshold"_qs, cacheTokenThreshold)
        .object();
}

ContextLimitsDTO ContextLimitsDTO::fromJson(const json::In &in)
{
    return ContextLimitsDTO{
        in[u"max_total_chars"_qs].integer(),
        in[u"max_message_chars"_qs].integer(),
        in[u"cache_token_threshold"_qs].integer(),
    };
}

} // namespace qelt
