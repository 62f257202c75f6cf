#include "models/ChatMessage.h"

namespace qelt {

QJsonObject ChatMessage::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), json::uuidText(id)},
        {QStringLiteral("role"), roleString(role)},
        {QStringLiteral("content"), content},
    };
}

ChatMessage ChatMessage::fromJson(const json::In &in)
{
    ChatMessage message;
    message.id = in[QStringLiteral("id")].uuid();
    message.role = in[QStringLiteral("role")].enumeration(kRoles);
    message.content = in[QStringLiteral("content")].string();
    return message;
}

} // namespace qelt
