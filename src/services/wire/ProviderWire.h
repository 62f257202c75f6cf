#pragma once

#include "foundation/Json.h"

#include <QStringList>

#include <optional>

namespace qelt {

// Reply of GET/PUT/DELETE /v1/settings/openrouter-key.
struct OpenRouterKeyStatusDTO
{
    bool configured = false;
    bool required = false;
    QString maskedKey;

    bool operator==(const OpenRouterKeyStatusDTO &) const = default;
    QJsonObject toJson() const;
    static OpenRouterKeyStatusDTO fromJson(const json::In &in);
};

// Body of PUT /v1/settings/openrouter-key; the key is always written.
struct OpenRouterKeyUpdateDTO
{
    QString apiKey;

    QJsonObject toJson() const;
};

// Reply of POST /v1/settings/openrouter-key/check.
struct OpenRouterConnectionStatusDTO
{
    bool ready = false;
    bool configured = false;
    QString message;
    QString maskedKey;
    std::optional<qint64> latencyMs;
    std::optional<QString> checkedAt; // text here
    std::optional<double> creditsRemaining;
    std::optional<QString> creditsSource;

    bool operator==(const OpenRouterConnectionStatusDTO &) const = default;
    QJsonObject toJson() const;
    static OpenRouterConnectionStatusDTO fromJson(const json::In &in);
};

// Body of POST /v1/mcp/check.
struct MCPCheckRequestDTO
{
    QString url;
    QString authStyle; // raw value of MCPAuthStyle
    std::optional<QString> authHeaderName;
    std::optional<QString> apiKey;

    QJsonObject toJson() const;
};

// Reply of POST /v1/mcp/check.
struct MCPCheckResponseDTO
{
    bool ok = false;
    QString message;
    std::optional<qint64> toolsCount;
    std::optional<QStringList> toolNames;
    std::optional<qint64> latencyMs;
    std::optional<double> checkedAt; // a number here, unlike elsewhere

    bool operator==(const MCPCheckResponseDTO &) const = default;
    QJsonObject toJson() const;
    static MCPCheckResponseDTO fromJson(const json::In &in);
};

} // namespace qelt
