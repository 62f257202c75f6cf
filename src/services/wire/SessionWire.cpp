#include "services/wire/SessionWire.h"

namespace qelt {

QJsonObject SessionSummaryDTO::toJson() const
{
    return json::Out()
        .put(u"id"_qs, id)
        .put(u"title"_qs, title)
        .put(u"updated_at"_qs, updatedAt)
        .put(u"message_count"_qs, messageCount)
        .object();
}

SessionSummaryDTO SessionSummaryDTO::fromJson(const json::In &in)
{
    return SessionSummaryDTO{
        in[u"id"_qs].string(),
        in[u"title"_qs].string(),
        in[u"updated_at"_qs].string(),
        in[u"message_count"_qs].integer(),
    };
}

QJsonObject SessionDetailDTO::toJson() const
{
    return json::Out()
        .put(u"id"_qs, id)
        .put(u"title"_qs, title)
        .put(u"messages"_qs, json::arrayOf(messages))
        .put(u"updated_at"_qs, updatedAt)
        .object();
}

SessionDetailDTO SessionDetailDTO::fromJson(const json::In &in)
{
    return SessionDetailDTO{
        in[u"id"_qs].string(),
        in[u"title"_qs].string(),
        in[u"messages"_qs].records<APIChatMessage>(),
        in[u"updated_at"_qs].string(),
    };
}

QJsonObject SessionUpsertDTO::toJson() const
{
    return json::Out()
        .putOptional(u"id"_qs, id)
        .put(u"title"_qs, title)
        .put(u"messages"_qs, json::arrayOf(messages))
        .object();
}

} // namespace qelt
