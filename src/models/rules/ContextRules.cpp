#include "models/rules/ContextRules.h"

#include "foundation/Text.h"
#include "models/rules/PayloadCleaning.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace qelt::context {

QString modelCleaned(const QString &text)
{
    if (text.isEmpty())
        return text;
    return payload::sanitizeBulkyPayloads(ChatMessage::stripActualCostFooter(text), payload::kContextLimit,
                                          payload::kContextMarker);
}

qsizetype messageChars(const ChatMessage &message)
{
    return message.content.contains(QLatin1String("data:image")) ? text::graphemeCount(modelCleaned(message.content))
                                                                  : text::graphemeCount(message.content);
}

qint64 contextTotal(const QList<ChatMessage> &messages, const QString &newUserText, const QString &systemPrompt,
                    int maxMessageChars)
{
    qint64 total = 0;
    for (const ChatMessage &message : messages)
        total += std::min<qint64>(messageChars(message), maxMessageChars);
    total += std::min<qint64>(maxMessageChars, text::graphemeCount(modelCleaned(newUserText)));
    total += text::graphemeCount(systemPrompt);
    return total;
}

std::optional<QString> limitQuestion(qint64 total, int limit)
{
    if (limit <= 0 || total < limit)
        return std::nullopt; // no usable limit, or still below it
    // Multiplying first keeps exact halves exact (1005 of 1000 is 100.5, so 101).
    const auto percent = qint64(std::round(double(total) * 100.0 / double(limit)));
    return QStringLiteral("This session is at ~") + QString::number(percent)
           + QStringLiteral("% of the model context limit (") + QLocale().toString(limit)
           + QStringLiteral(" characters).\n\nStart a new session for the best results, or continue — the oldest "
                            "messages will be dropped to fit the window.");
}

QList<APIChatMessage> messagesForAPI(const QList<ChatMessage> &messages, const QString &systemPrompt)
{
    QList<APIChatMessage> outgoing{APIChatMessage{QStringLiteral("system"), systemPrompt}};
    for (const ChatMessage &message : messages) {
        if (message.role == ChatMessage::Role::system)
            continue;
        outgoing.append(APIChatMessage{ChatMessage::roleString(message.role), modelCleaned(message.content)});
    }
    return outgoing;
}

int estimateTokens(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0;
    return int(std::max<qsizetype>(1, text::graphemeCount(trimmed) / 4));
}

} // namespace qelt::context
