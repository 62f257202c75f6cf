#include "services/wire/ChatWire.h"

namespace qelt {

QJsonObject APIChatMessage::toJson() const
{
    return json::Out().put(u"role"_qs, role).put(u"content"_qs, content).object();
}

APIChatMessage APIChatMessage::fromJson(const json::In &in)
{
    return APIChatMessage{in[u"role"_qs].string(), in[u"content"_qs].string()};
}

AttachmentDTO AttachmentDTO::fromData(const QString &filename, const QString &mimeType, const QByteArray &data)
{
    return AttachmentDTO{filename, mimeType, QString::fromLatin1(data.toBase64())};
}

QJsonObject AttachmentDTO::toJson() const
{
    return json::Out()
        .put(u"filename"_qs, filename)
        .put(u"mime_type"_qs, mimeType)
        .put(u"data_base64"_qs, dataBase64)
        .object();
}

QJsonObject MCPServerInRequestDTO::toJson() const
{
    return json::Out()
        .put(u"id"_qs, id)
        .put(u"name"_qs, name)
        .put(u"url"_qs, url)
        .put(u"auth_style"_qs, authStyle)
        .putOptional(u"auth_header_name"_qs, authHeaderName)
        .putOptional(u"api_key"_qs, apiKey)
        .object();
}

QJsonObject ChatRequest::toJson() const
{
    json::Out out;
    out.put(u"messages"_qs, json::arrayOf(messages))
        .putOptional(u"model"_qs, model)
        .putOptional(u"temperature"_qs, temperature)
        .put(u"attachments"_qs, json::arrayOf(attachments))
        .put(u"route_mode"_qs, rawValue(routeMode))
        .put(u"use_cache"_qs, useCache)
        .putOptional(u"session_id"_qs, sessionId)
        .putOptional(u"preview_id"_qs, previewId);
    if (routingProfile)
        out.put(u"routing_profile"_qs, routingProfile->toJson());
    out.put(u"web_search"_qs, webSearch)
        .put(u"skip_auto_judgement"_qs, skipAutoJudgement)
        .put(u"mcp_servers"_qs, json::arrayOf(mcpServers));
    return out.object();
}

QJsonObject ChatResponseDTO::toJson() const
{
    return json::Out()
        .put(u"message"_qs, message.toJson())
        .put(u"model"_qs, model)
        .put(u"cached"_qs, cached)
        .put(u"session_id"_qs, sessionId)
        .put(u"input_tokens"_qs, inputTokens)
        .put(u"output_tokens"_qs, outputTokens)
        .put(u"cost_usd"_qs, costUsd)
        .put(u"route_category"_qs, rawValue(routeCategory))
        .object();
}

ChatResponseDTO ChatResponseDTO::fromJson(const json::In &in)
{
    return ChatResponseDTO{
        in[u"message"_qs].record<APIChatMessage>(),
        in[u"model"_qs].string(),
        in[u"cached"_qs].boolean(),
        in[u"session_id"_qs].string(),
        in[u"input_tokens"_qs].integer(),
        in[u"output_tokens"_qs].integer(),
        in[u"cost_usd"_qs].number(),
        in[u"route_category"_qs].enumeration(kRouteCategories),
    };
}

} // namespace qelt
