#pragma once

#include "foundation/Json.h"
#include "services/wire/RouteCategory.h"
#include "services/wire/ChatWire.h"

#include <QStringList>

#include <optional>

namespace qelt {

// Body of POST /v1/compare: one conversation for several models at once.
struct CompareRequestDTO
{
    QList<APIChatMessage> messages;
    std::optional<QStringList> models;
    std::optional<double> temperature;
    std::optional<APIRoutingProfile> routingProfile;
    std::optional<QString> sessionId; // lower-case UUID text
    bool useCache = true;
    bool runProbe = true;

    // Refuses a non-finite temperature (use json::encodeObject).
    QJsonObject toJson() const;
};

// One model's answer in a Judge run.
struct CompareResultDTO
{
    QString model;
    QString content;
    bool cached = false;
    std::optional<QString> error;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    double costUsd = 0;
    qint64 latencyMs = 0;
    std::optional<qint64> probeLatencyMs;
    std::optional<RouteCategory> suggestedCategory;
    std::optional<double> categoryConfidence;

    // "<model>-<latency>-<input>-<output>": the Judge cards are listed by it.
    QString id() const;

    bool operator==(const CompareResultDTO &) const = default;
    QJsonObject toJson() const;
    static CompareResultDTO fromJson(const json::In &in);
};

// Reply of POST /v1/compare.
struct CompareResponseDTO
{
    QList<CompareResultDTO> results;
    QString sessionId;
    RouteCategory routeCategory = RouteCategory::general;

    bool operator==(const CompareResponseDTO &) const = default;
    QJsonObject toJson() const;
    static CompareResponseDTO fromJson(const json::In &in);
};

// Body of POST /v1/feedback/prefer: the answer or override the user chose.
struct PreferRequestDTO
{
    QString prompt;
    QString model;
    std::optional<RouteCategory> category;
    std::optional<double> accuracy;
    bool categoryOverridden = false;
    std::optional<QString> sessionId;

    // Refuses a non-finite accuracy (use json::encodeObject).
    QJsonObject toJson() const;
};

// What the gateway stored for the feedback; "category" is free text here.
struct PreferResponseDTO
{
    bool ok = false;
    QString category;
    QString fingerprint;
    QString model;
    std::optional<double> accuracy;
    std::optional<qint64> categoryWins;
    std::optional<qint64> fingerprintWins;
    std::optional<QString> classificationId;
    std::optional<bool> categoryOverridden;

    bool operator==(const PreferResponseDTO &) const = default;
    QJsonObject toJson() const;
    static PreferResponseDTO fromJson(const json::In &in);
};

} // namespace qelt
