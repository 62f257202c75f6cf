#pragma once

#include "foundation/Json.h"
#include "services/wire/RouteCategory.h"
#include "services/wire/RouteMode.h"
#include "services/wire/RoutingProfileWire.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace qelt {

// One message inside chat, session and compare bodies.
struct APIChatMessage
{
    QString role; // "system", "user" or "assistant"
    QString content;

    bool operator==(const APIChatMessage &) const = default;
    QJsonObject toJson() const;
    static APIChatMessage fromJson(const json::In &in);
};

// A file sent with a chat request.
struct AttachmentDTO
{
    QString filename;
    QString mimeType;
    QString dataBase64; // standard alphabet, padded, no line breaks

    bool operator==(const AttachmentDTO &) const = default;
    static AttachmentDTO fromData(const QString &filename, const QString &mimeType, const QByteArray &data);
    QJsonObject toJson() const;
};

// An MCP server the gateway may call while answering.
struct MCPServerInRequestDTO
{
    QString id; // upper-case UUID text
    QString name;
    QString url;
    QString authStyle; // raw value of MCPAuthStyle
    std::optional<QString> authHeaderName;
    std::optional<QString> apiKey;

    bool operator==(const MCPServerInRequestDTO &) const = default;
    QJsonObject toJson() const;
};

// Body of POST /v1/chat and /v1/chat/stream.
struct ChatRequest
{
    QList<APIChatMessage> messages;
    std::optional<QString> model;
    std::optional<double> temperature;
    QList<AttachmentDTO> attachments;
    RouteMode routeMode = RouteMode::auto_;
    bool useCache = true;
    std::optional<QString> sessionId; // lower-case UUID text
    std::optional<QString> previewId;
    std::optional<APIRoutingProfile> routingProfile;
    bool webSearch = false;
    bool skipAutoJudgement = false;
    QList<MCPServerInRequestDTO> mcpServers;

    bool operator==(const ChatRequest &) const = default;
    // Refuses a non-finite temperature (use json::encodeObject).
    QJsonObject toJson() const;
};

// Reply of POST /v1/chat.
struct ChatResponseDTO
{
    APIChatMessage message;
    QString model;
    bool cached = false;
    QString sessionId;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    double costUsd = 0;
    RouteCategory routeCategory = RouteCategory::general;

    bool operator==(const ChatResponseDTO &) const = default;
    QJsonObject toJson() const;
    static ChatResponseDTO fromJson(const json::In &in);
};

} // namespace qelt
