#include "services/wire/SessionWire.h"

namespace qelt {

QJsonObject SessionSummaryDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("id"), id)
        .put(QStringLiteral("title"), title)
        .put(QStringLiteral("updated_at"), updatedAt)
        .put(QStringLiteral("message_count"), messageCount)
        .object();
}

SessionSummaryDTO SessionSummaryDTO::fromJson(const json::In &in)
{
    return SessionSummaryDTO{
        in[QStringLiteral("id")].string(),
        in[QStringLiteral("title")].string(),
        in[QStringLiteral("updated_at")].string(),
        in[QStringLiteral("message_count")].integer(),
    };
}

QJsonObject SessionDetailDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("id"), id)
        .put(QStringLiteral("title"), title)
        .put(QStringLiteral("messages"), json::arrayOf(messages))
        .put(QStringLiteral("updated_at"), updatedAt)
        .object();
}

SessionDetailDTO SessionDetailDTO::fromJson(const json::In &in)
{
    return SessionDetailDTO{
        in[QStringLiteral("id")].string(),
        in[QStringLiteral("title")].string(),
        in[QStringLiteral("messages")].records<APIChatMessage>(),
        in[QStringLiteral("updated_at")].string(),
    };
}

QJsonObject SessionUpsertDTO::toJson() const
{
    return json::Out()
        .putOptional(QStringLiteral("id"), id)
        .put(QStringLiteral("title"), title)
        .put(QStringLiteral("messages"), json::arrayOf(messages))
        .object();
}

} // namespace qelt
