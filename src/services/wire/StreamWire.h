#pragma once

#include "foundation/Json.h"

#include <optional>

namespace qelt {

// Payload of a "token" event of the chat stream.
struct StreamTokenEvent
{
    QString content;
    std::optional<QString> model;

    bool operator==(const StreamTokenEvent &) const = default;
    QJsonObject toJson() const;
    static StreamTokenEvent fromJson(const json::In &in);
    // Accepts exactly what fromJson accepts, without the codec's failure texts
    // and bookkeeping, which cost more than the parse: the chat stream reads
    // one of these per piece of reply text.
    static std::optional<StreamTokenEvent> fromObject(const QJsonObject &object);
};

// Payload of the "done" event: the closing statistics of one streamed reply.
struct StreamDoneEvent
{
    QString model;
    std::optional<bool> cached;
    QString sessionId;
    std::optional<QString> routeCategory; // plain text here, not the enumeration
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
    std::optional<double> costUsd;
    std::optional<qint64> latencyMs;
    std::optional<QString> preferenceReason;

    bool operator==(const StreamDoneEvent &) const = default;
    QJsonObject toJson() const;
    static StreamDoneEvent fromJson(const json::In &in);
};

} // namespace qelt
