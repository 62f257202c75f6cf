#pragma once

#include "services/wire/ChatWire.h"

namespace qelt {

// One element of the array GET /v1/sessions returns.
struct SessionSummaryDTO
{
    QString id;
    QString title;
    QString updatedAt; // the gateway's timestamp text, not parsed here
    qint64 messageCount = 0;

    bool operator==(const SessionSummaryDTO &) const = default;
    QJsonObject toJson() const;
    static SessionSummaryDTO fromJson(const json::In &in);
};

// Reply of GET /v1/sessions/<id> and of the upsert.
struct SessionDetailDTO
{
    QString id;
    QString title;
    QList<APIChatMessage> messages;
    QString updatedAt;

    bool operator==(const SessionDetailDTO &) const = default;
    QJsonObject toJson() const;
    static SessionDetailDTO fromJson(const json::In &in);
};

// Body of PUT /v1/sessions.
struct SessionUpsertDTO
{
    std::optional<QString> id; // lower-case UUID text
    QString title;
    QList<APIChatMessage> messages;

    bool operator==(const SessionUpsertDTO &) const = default;
    QJsonObject toJson() const;
};

} // namespace qelt
