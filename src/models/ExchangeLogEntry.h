#pragma once

#include "foundation/EnumTable.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace qelt {

// One chat exchange in the in-memory log (newest first, at most 20).
struct ExchangeLogEntry
{
    enum class Status { completed, error, cancelled, compare };
    static constexpr EnumTable<Status, 4> kStatuses{{
        {Status::completed, u"completed"},
        {Status::error, u"error"},
        {Status::cancelled, u"cancelled"},
        {Status::compare, u"compare"},
    }};

    QUuid id = QUuid::createUuid();
    QDateTime timestamp = QDateTime::currentDateTimeUtc();
    QString prompt;
    QString response;
    QString model;
    QString mode; // the route mode's display name at the time: "Auto", "Manual", "Judge"
    Status status = Status::completed;
    std::optional<qint64> latencyMs;
    std::optional<QString> errorMessage;

    bool operator==(const ExchangeLogEntry &) const = default;

    static QString statusString(Status status) { return enumToString(kStatuses, status); }
};

} // namespace qelt
