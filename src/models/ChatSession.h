#pragma once

#include "models/ChatMessage.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace qelt {

// One chat: its transcript, title, last change and accumulated cost.
struct ChatSession
{
    QUuid id = QUuid::createUuid();
    QString title = defaultTitle();
    QList<ChatMessage> messages;
    double updatedAt = 0;     // seconds since 2001-01-01 UTC, as stored
    double totalCostUsd = 0;  // US dollars
    // Judge answers paid for but in no footer (not preferred, or the run was
    // stopped): the session's budget counts them too. Stored only when above 0.
    double judgeSpendUsd = 0;

    bool operator==(const ChatSession &) const = default;

    static QString defaultTitle() { return QStringLiteral("New session"); }
    // A fresh session: new id, default title, no messages, stamped now.
    static ChatSession fresh();

    // Context limits in characters, shared by all sessions; replaced only by
    // positive values from the gateway, never persisted.
    static inline int maxContextChars = 96000;
    static inline int maxMessageChars = 24000;

    // Stored form. Decoding requires every key but "totalCostUsd" and
    // "judgeSpendUsd" (written only above 0); a missing,
    // null or zero total is recomputed from the messages' cost footers.
    QJsonObject toJson() const;
    static ChatSession fromJson(const json::In &in);
    static QJsonArray listToJson(const QList<ChatSession> &sessions);
    static Result<QList<ChatSession>> listFromJson(const QByteArray &bytes);

    // Sum of the costs in the messages' footers.
    void recomputeTotalCost();

    // Collapses repeated messages and repeated exchanges, keeping the richer copy.
    static QList<ChatMessage> deduplicatedMessages(const QList<ChatMessage> &messages);

    // The session list's filter, highlight and excerpt.
    bool matchesSearch(const QString &query) const;
    bool titleMatches(const QString &query) const;
    bool messagesContain(const QString &query) const;
    std::optional<QString> searchSnippet(const QString &query, int radius) const;
};

} // namespace qelt
