#pragma once

#include "models/ChatMessage.h"
#include "services/wire/ChatWire.h"

#include <QList>
#include <QString>

#include <optional>

// What of a session fits the model's context.
namespace qelt::context {

// A text as the model gets it: no cost footer, images as placeholders, at
// most 24,000 characters.
QString modelCleaned(const QString &text);

// Characters the gate counts for one stored message, before the cap.
qsizetype messageChars(const ChatMessage &message);

// Characters the gate counts for the session plus the new text and the
// system prompt, each message at most `maxMessageChars`.
qint64 contextTotal(const QList<ChatMessage> &messages, const QString &newUserText, const QString &systemPrompt,
                    int maxMessageChars);

// The question when `total` reaches `limit`; none below it.
std::optional<QString> limitQuestion(qint64 total, int limit);

// The outgoing history: one system message first, stored ones left out.
QList<APIChatMessage> messagesForAPI(const QList<ChatMessage> &messages, const QString &systemPrompt);

// A quarter of the trimmed character count, at least 1; 0 when blank.
int estimateTokens(const QString &text);

} // namespace qelt::context
