#pragma once

#include "models/ChatMessage.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

namespace qelt {

// A session's messages as the session search reads them: each text without
// its trailing cost footer. Finding the footers is the costly part, so a
// list that runs many searches over the same messages finds them once here;
// ChatSession's one-off searches use the same rules.
class SessionSearchText
{
public:
    SessionSearchText() = default;
    explicit SessionSearchText(const QList<ChatMessage> &messages);

    // The messages it was made from, shared with their owner.
    const QList<ChatMessage> &messages() const { return m_messages; }

    // Whether a message contains the trimmed `query`, ignoring case.
    bool contains(const QString &query) const;
    // "You: …hit…" from the first message holding the query, `radius`
    // characters either side; none when no message does.
    std::optional<QString> snippet(const QString &query, int radius) const;

    // The part of `content` that is searched: what stripActualCostFooter() keeps.
    static QStringView searchable(const QString &content);
    static bool messageContains(QStringView searchable, const QString &needle);
    static std::optional<QString> snippetOf(const ChatMessage &message, QStringView searchable, const QString &needle,
                                            int radius);

private:
    QStringView text(qsizetype index) const;

    QList<ChatMessage> m_messages;
    QList<std::pair<qsizetype, qsizetype>> m_ranges; // searched part of each message: start, length
};

} // namespace qelt
