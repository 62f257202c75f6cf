#pragma once

#include "models/ChatMessage.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

namespace qelt {

// A session's messages as the session search reads them: each text without
// its trailing cost footer. A list that runs many searches over the same
// messages makes one of these per change of them: the footers are found
// once, and the texts are case-folded once into one string, so a search is
// a plain scan of it. The results are those of ChatSession's one-off
// searches, which match case-insensitively message by message.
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
    // `text` with every character case-folded as a case-insensitive
    // comparison folds it; as long as `text`, position for position.
    static QString folded(QStringView text);

private:
    QStringView text(qsizetype index) const;
    // The first message from `first` on whose folded text holds
    // `foldedNeedle`, or -1; the needle holds no separator.
    qsizetype firstHolding(QStringView foldedNeedle, qsizetype first) const;

    QList<ChatMessage> m_messages;
    QList<std::pair<qsizetype, qsizetype>> m_ranges; // searched part of each message: start, length
    QString m_folded;          // each searched part folded, followed by a separator no search holds
    QList<qsizetype> m_starts; // where each message's part starts in m_folded
};

} // namespace qelt
