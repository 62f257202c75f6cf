#include "services/wire/ChatWire.h"

namespace qelt {

QJsonObject APIChatMessage::toJson() const
{
    return json::Out().put(QStringLiteral("role"), role).put(QStringLiteral("content"), content).object();
}

APIChatMessage APIChatMessage::fromJson(const json::In &in)
{
    return APIChatMessage{in[QStringLiteral("role")].string(), in[QStringLiteral("content")].string()};
}

AttachmentDTO AttachmentDTO::fromData(const QString &filename, const QString &mimeType, const QByteArray &data)
{
    return AttachmentDTO{filename, mimeType, QString::fromLatin1(data.toBase64())};
}

QJsonObject AttachmentDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("filename"), filename)
        .put(QStringLiteral("mime_type"), mimeType)
        .put(QStringLiteral("data_base64"), dataBase64)
        .object();
}

QJsonObject MCPServerInRequestDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("id"), id)
        .put(QStringLiteral("name"), name)
        .put(QStringLiteral("url"), url)
        .put(QStringLiteral("auth_style"), authStyle)
        .putOptional(QStringLiteral("auth_header_name"), authHeaderName)
        .putOptional(QStringLiteral("api_key"), apiKey)
        .object();
}

QJsonObject ChatRequest::toJson() const
{
    json::Out out;
    out.put(QStringLiteral("messages"), json::arrayOf(messages))
        .putOptional(QStringLiteral("model"), model)
        .putOptional(QStringLiteral("temperature"), temperature)
        .put(QStringLiteral("attachments"), json::arrayOf(attachments))
        .put(QStringLiteral("route_mode"), rawValue(routeMode))
        .put(QStringLiteral("use_cache"), useCache)
        .putOptional(QStringLiteral("session_id"), sessionId)
        .putOptional(QStringLiteral("preview_id"), previewId);
    if (routingProfile)
        out.put(QStringLiteral("routing_profile"), routingProfile->toJson());
    out.put(QStringLiteral("web_search"), webSearch)
        .put(QStringLiteral("skip_auto_judgement"), skipAutoJudgement)
        .put(QStringLiteral("mcp_servers"), json::arrayOf(mcpServers));
    return out.object();
}

QJsonObject ChatResponseDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("message"), message.toJson())
        .put(QStringLiteral("model"), model)
        .put(QStringLiteral("cached"), cached)
        .put(QStringLiteral("session_id"), sessionId)
        .put(QStringLiteral("input_tokens"), inputTokens)
        .put(QStringLiteral("output_tokens"), outputTokens)
        .put(QStringLiteral("cost_usd"), costUsd)
        .put(QStringLiteral("route_category"), rawValue(routeCategory))
        .object();
}

ChatResponseDTO ChatResponseDTO::fromJson(const json::In &in)
{
    return ChatResponseDTO{
        in[QStringLiteral("message")].record<APIChatMessage>(),
        in[QStringLiteral("model")].string(),
        in[QStringLiteral("cached")].boolean(),
        in[QStringLiteral("session_id")].string(),
        in[QStringLiteral("input_tokens")].integer(),
        in[QStringLiteral("output_tokens")].integer(),
        in[QStringLiteral("cost_usd")].number(),
        in[QStringLiteral("route_category")].enumeration(kRouteCategories),
    };
}

} // namespace qelt
