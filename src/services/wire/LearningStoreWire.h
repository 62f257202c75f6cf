#pragma once

#include "foundation/Json.h"
#include "services/wire/RouteCategory.h"

#include <QMap>

#include <optional>

namespace qelt {

// One prompt classification the gateway learned.
struct ClassificationRecordDTO
{
    QString id;
    QString prompt;
    QString fingerprint;
    QString category; // free text
    QString model;
    std::optional<double> accuracy;
    QString promptSnippet;
    bool categoryOverridden = false;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;

    bool operator==(const ClassificationRecordDTO &) const = default;
    QJsonObject toJson() const;
    static ClassificationRecordDTO fromJson(const json::In &in);
};

using WinCounts = QMap<QString, QMap<QString, qint64>>; // name -> model id -> wins

// Reply of GET /v1/preferences.
struct PreferencesSnapshotDTO
{
    QList<ClassificationRecordDTO> classifications;
    std::optional<WinCounts> categoryWins;
    std::optional<WinCounts> fingerprintWins;

    bool operator==(const PreferencesSnapshotDTO &) const = default;
    QJsonObject toJson() const;
    static PreferencesSnapshotDTO fromJson(const json::In &in);
};

// Body of PATCH /v1/preferences/classifications/<id>: only what changes.
struct ClassificationUpdateDTO
{
    std::optional<RouteCategory> category;
    std::optional<double> accuracy;
    std::optional<QString> model;
    bool removeAccuracy = false;

    // Refuses a non-finite accuracy (use json::encodeObject).
    QJsonObject toJson() const;
};

// One stored record of the learning store (also the transaction log's rows).
struct StoreRecordDTO
{
    QString id;
    QString kind;
    QString fingerprint;
    std::optional<QString> category;
    std::optional<QString> model;
    std::optional<double> accuracy;
    std::optional<bool> cached;
    QString promptSnippet;
    std::optional<bool> categoryOverridden;
    std::optional<double> costUsd;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
    std::optional<QString> sessionId;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;

    bool operator==(const StoreRecordDTO &) const = default;
    QJsonObject toJson() const;
    static StoreRecordDTO fromJson(const json::In &in);
};

// Reply of GET /v1/store/stats and PATCH /v1/store/retention.
struct StoreStatsDTO
{
    qint64 retention = 0;
    QMap<QString, qint64> counts; // records per kind name
    qint64 total = 0;

    bool operator==(const StoreStatsDTO &) const = default;
    QJsonObject toJson() const;
    static StoreStatsDTO fromJson(const json::In &in);
};

// Body of PATCH /v1/store/retention.
struct StoreRetentionUpdateDTO
{
    qint64 retention = 0;

    QJsonObject toJson() const;
};

// Reply of GET /v1/store/status and POST /v1/store/check.
struct StoreStatusDTO
{
    bool ready = false;
    QString engine;
    QString path;
    bool exists = false;
    bool writable = false;
    qint64 retention = 0;
    QMap<QString, qint64> counts;
    qint64 total = 0;
    QString message;
    QString absolutePath;
    qint64 sizeBytes = 0;
    std::optional<QString> checkedAt;

    // "<n> B", "%.1f KB" or "%.2f MB" of sizeBytes.
    QString sizeLabel() const;

    bool operator==(const StoreStatusDTO &) const = default;
    QJsonObject toJson() const;
    static StoreStatusDTO fromJson(const json::In &in);
};

// Reply of DELETE /v1/store/records.
struct StoreDeleteAllResponseDTO
{
    bool ok = false;
    QMap<QString, qint64> deleted; // rows per name

    bool operator==(const StoreDeleteAllResponseDTO &) const = default;
    QJsonObject toJson() const;
    static StoreDeleteAllResponseDTO fromJson(const json::In &in);
};

} // namespace qelt
