#include "models/ChatSession.h"

#include "foundation/DateCoding.h"

#include <cmath>

namespace qelt {

ChatSession ChatSession::fresh()
{
    ChatSession session;
    session.updatedAt = referenceSecondsNow();
    return session;
}

QJsonObject ChatSession::toJson() const
{
    QJsonArray transcript;
    for (const ChatMessage &message : messages)
        transcript.append(message.toJson());
    // A non-finite total cannot be stored; zero makes the reader sum the footers.
    const double total = std::isfinite(totalCostUsd) ? totalCostUsd : 0.0;
    QJsonObject object{
        {QStringLiteral("id"), json::uuidText(id)},
        {QStringLiteral("title"), title},
        {QStringLiteral("messages"), transcript},
        {QStringLiteral("updatedAt"), std::isfinite(updatedAt) ? updatedAt : 0.0},
        {QStringLiteral("totalCostUsd"), total},
    };
    if (std::isfinite(judgeSpendUsd) && judgeSpendUsd > 0)
        object.insert(QStringLiteral("judgeSpendUsd"), judgeSpendUsd);
    return object;
}

ChatSession ChatSession::fromJson(const json::In &in)
{
    ChatSession session;
    session.id = in[QStringLiteral("id")].uuid();
    session.title = in[QStringLiteral("title")].string();
    session.messages = in[QStringLiteral("messages")].list(&ChatMessage::fromJson);
    session.updatedAt = in[QStringLiteral("updatedAt")].number();
    session.totalCostUsd = in[QStringLiteral("totalCostUsd")].optNumber().value_or(0.0);
    const double judge = in[QStringLiteral("judgeSpendUsd")].optNumber().value_or(0.0);
    session.judgeSpendUsd = std::isfinite(judge) && judge > 0 ? judge : 0.0;
    if (session.totalCostUsd == 0.0) // -0 included
        session.recomputeTotalCost();
    return session;
}

QJsonArray ChatSession::listToJson(const QList<ChatSession> &sessions)
{
    QJsonArray array;
    for (const ChatSession &session : sessions)
        array.append(session.toJson());
    return array;
}

Result<QList<ChatSession>> ChatSession::listFromJson(const QByteArray &bytes)
{
    return json::decode(bytes, [](const json::In &in) { return in.list(&ChatSession::fromJson); });
}

void ChatSession::recomputeTotalCost()
{
    double total = 0;
    for (const ChatMessage &message : messages) {
        if (const auto cost = ChatMessage::actualCostUsd(message.content))
            total += *cost;
    }
    totalCostUsd = total;
}

} // namespace qelt
