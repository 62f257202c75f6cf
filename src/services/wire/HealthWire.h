#pragma once

#include "foundation/Json.h"

#include <optional>

namespace qelt {

// Reply of GET /health.
struct HealthResponse
{
    QString status; // "ok" when healthy
    std::optional<QString> service;
    std::optional<QString> version;
    std::optional<QString> env;
    std::optional<QString> gateway;
    std::optional<QString> chatProvider;
    std::optional<bool> openrouterConfigured;

    bool operator==(const HealthResponse &) const = default;
    QJsonObject toJson() const;
    static HealthResponse fromJson(const json::In &in);
};

// Reply of GET /v1/meta/limits.
struct ContextLimitsDTO
{
    qint64 maxTotalChars = 0;
    qint64 maxMessageChars = 0;
    qint64 cacheTokenThreshold = 0;

    bool operator==(const ContextLimitsDTO &) const = default;
    QJsonObject toJson() const;
    static ContextLimitsDTO fromJson(const json::In &in);
};

} // namespace qelt
