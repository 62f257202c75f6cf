#include "views/sidebar/SessionFactsCache.h"

#include "models/rules/ContextRules.h"

namespace qelt {

SessionFactsCache::Entry &SessionFactsCache::current(const ChatSession &session)
{
    Entry &e = m_entries[session.id];
    if (e.messages.constData() != session.messages.constData() || e.messages.size() != session.messages.size()) {
        e.messages = session.messages;
        e.messageHit.reset();
        e.snippetKnown = false;
        e.snippet.reset();
        e.contextTotal.reset();
    }
    if (e.title != session.title) {
        e.title = session.title;
        e.titleHit.reset();
    }
    return e;
}

SessionFactsCache::Entry &SessionFactsCache::entry(const ChatSession &session, const QString &query)
{
    Entry &e = current(session);
    if (e.query != query) {
        // A text holding the last one finds a subset of what it found: what
        // the shorter text missed, the longer one misses too.
        const bool narrower = !e.query.isEmpty() && query.contains(e.query, Qt::CaseInsensitive);
        if (!narrower || e.titleHit != false)
            e.titleHit.reset();
        if (!narrower || e.messageHit != false)
            e.messageHit.reset();
        if (!narrower || !e.snippetKnown || e.snippet) {
            e.snippetKnown = false;
            e.snippet.reset();
        }
        e.query = query;
    }
    return e;
}

bool SessionFactsCache::titleHit(const ChatSession &session, const QString &query)
{
    Entry &e = entry(session, query);
    if (!e.titleHit)
        e.titleHit = session.titleMatches(query);
    return *e.titleHit;
}

bool SessionFactsCache::messageHit(const ChatSession &session, const QString &query)
{
    Entry &e = entry(session, query);
    if (!e.messageHit)
        e.messageHit = session.messagesContain(query);
    return *e.messageHit;
}

bool SessionFactsCache::listed(const ChatSession &session, const QString &query)
{
    return query.isEmpty() || titleHit(session, query) || messageHit(session, query);
}

const std::optional<QString> &SessionFactsCache::snippet(const ChatSession &session, const QString &query)
{
    Entry &e = entry(session, query);
    if (!e.snippetKnown) {
        e.snippet = session.searchSnippet(query, kSnippetRadius);
        e.snippetKnown = true;
    }
    return e.snippet;
}

qint64 SessionFactsCache::contextTotal(const ChatSession &session)
{
    Entry &e = current(session);
    if (!e.contextTotal || e.contextMessageCap != ChatSession::maxMessageChars) {
        e.contextTotal = context::contextTotal(session.messages, {}, {}, ChatSession::maxMessageChars);
        e.contextMessageCap = ChatSession::maxMessageChars;
    }
    return *e.contextTotal;
}

void SessionFactsCache::retainOnly(const QSet<QUuid> &ids)
{
    m_entries.removeIf([&](const auto &item) { return !ids.contains(item.key()); });
}

} // namespace qelt
