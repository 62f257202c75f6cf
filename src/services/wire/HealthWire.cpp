#include "services/wire/HealthWire.h"

namespace qelt {

QJsonObject HealthResponse::toJson() const
{
    return json::Out()
        .put(QStringLiteral("status"), status)
        .putOptional(QStringLiteral("service"), service)
        .putOptional(QStringLiteral("version"), version)
        .putOptional(QStringLiteral("env"), env)
        .putOptional(QStringLiteral("gateway"), gateway)
        .putOptional(QStringLiteral("chat_provider"), chatProvider)
        .putOptional(QStringLiteral("openrouter_configured"), openrouterConfigured)
        .object();
}

HealthResponse HealthResponse::fromJson(const json::In &in)
{
    return HealthResponse{
        in[QStringLiteral("status")].string(),
        in[QStringLiteral("service")].optString(),
        in[QStringLiteral("version")].optString(),
        in[QStringLiteral("env")].optString(),
        in[QStringLiteral("gateway")].optString(),
        in[QStringLiteral("chat_provider")].optString(),
        in[QStringLiteral("openrouter_configured")].optBoolean(),
    };
}

QJsonObject ContextLimitsDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("max_total_chars"), maxTotalChars)
        .put(QStringLiteral("max_message_chars"), maxMessageChars)
        .put(QStringLiteral("cache_token_threshold"), cacheTokenThreshold)
        .object();
}

ContextLimitsDTO ContextLimitsDTO::fromJson(const json::In &in)
{
    return ContextLimitsDTO{
        in[QStringLiteral("max_total_chars")].integer(),
        in[QStringLiteral("max_message_chars")].integer(),
        in[QStringLiteral("cache_token_threshold")].integer(),
    };
}

} // namespace qelt
