#pragma once

#include "models/ChatSession.h"
#include "models/SessionSearchText.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace qelt {

// What the session list shows of each session under the search text: the
// title and message hits, the snippet and the context estimate. Each is
// worked out once per (session content, search text) and kept until the
// content changes, so a repaint, a relayout or a letter taken back costs no
// transcript scan. The last few search texts are kept per session.
//
// An entry keeps a shared copy of the messages it was computed from: while
// it does, any change the state makes to them detaches its list, so a
// different data pointer is how a changed transcript shows.
class SessionFactsCache
{
public:
    // `query` is the trimmed search text; every hit is false for an empty one.
    bool titleHit(const ChatSession &session, const QString &query);
    bool messageHit(const ChatSession &session, const QString &query);
    bool listed(const ChatSession &session, const QString &query);
    const std::optional<QString> &snippet(const ChatSession &session, const QString &query);
    // Counted characters of the stored messages, as the context gate counts them.
    qint64 contextTotal(const ChatSession &session);

    // Forgets every session not in `ids`.
    void retainOnly(const QSet<QUuid> &ids);
    qsizetype size() const { return m_entries.size(); }

    static constexpr int kSnippetRadius = 42;
    static constexpr int kQueriesKept = 8;

private:
    struct QueryFacts
    {
        QString query;
        std::optional<bool> titleHit;
        std::optional<bool> messageHit;
        bool snippetKnown = false;
        std::optional<QString> snippet;
    };
    struct Entry
    {
        QList<ChatMessage> messages;
        std::optional<SessionSearchText> search; // made on the first search of these messages
        QString title;
        QList<QueryFacts> queries; // the most recent first
        std::optional<qint64> contextTotal;
        int contextMessageCap = 0;
        // Each message's counted characters, -1 until counted. A message
        // whose text is still the same string keeps its count, so a
        // streamed reply recounts only itself.
        QList<qsizetype> messageChars;
    };
    // The session's entry, cleared of what its changed content or title voids.
    Entry &current(const ChatSession &session);
    // What is known of the session under `query`, kept first in its entry.
    QueryFacts &facts(Entry &entry, const QString &query);
    static const SessionSearchText &searchText(Entry &entry);

    QHash<QUuid, Entry> m_entries;
};

} // namespace qelt
