#include "views/sidebar/SessionFactsCache.h"

#include "models/rules/ContextRules.h"

#include <algorithm>

namespace qelt {

SessionFactsCache::Entry &SessionFactsCache::current(const ChatSession &session)
{
    Entry &e = m_entries[session.id];
    if (e.messages.constData() != session.messages.constData() || e.messages.size() != session.messages.size()) {
        // Compared while the old messages are still held, so no text of
        // theirs can have been freed and its memory taken by a new one.
        QList<qsizetype> counts(session.messages.size(), -1);
        for (qsizetype i = 0; i < std::min(e.messages.size(), e.messageChars.size()) && i < counts.size(); ++i) {
            const QString &before = e.messages.at(i).content;
            const QString &after = session.messages.at(i).content;
            if (before.constData() == after.constData() && before.size() == after.size())
                counts[i] = e.messageChars.at(i);
        }
        e.messageChars = std::move(counts);
        e.messages = session.messages;
        e.search.reset();
        e.contextTotal.reset();
        for (QueryFacts &known : e.queries) {
            known.messageHit.reset();
            known.snippetKnown = false;
            known.snippet.reset();
        }
    }
    if (e.title != session.title) {
        e.title = session.title;
        for (QueryFacts &known : e.queries)
            known.titleHit.reset();
    }
    return e;
}

SessionFactsCache::QueryFacts &SessionFactsCache::facts(Entry &e, const QString &query)
{
    if (!e.queries.isEmpty() && e.queries.first().query == query)
        return e.queries.first();
    for (qsizetype i = 1; i < e.queries.size(); ++i) {
        if (e.queries.at(i).query == query) {
            e.queries.move(i, 0);
            return e.queries.first();
        }
    }
    // A text holding an earlier one finds a subset of what that found: what
    // the shorter text missed, the longer one misses too.
    QueryFacts fresh{query, {}, {}, false, {}};
    for (const QueryFacts &known : std::as_const(e.queries)) {
        if (known.query.isEmpty() || !query.contains(known.query, Qt::CaseInsensitive))
            continue;
        if (known.titleHit == false)
            fresh.titleHit = false;
        if (known.messageHit == false)
            fresh.messageHit = false;
        if (known.snippetKnown && !known.snippet)
            fresh.snippetKnown = true;
    }
    if (e.queries.size() >= kQueriesKept)
        e.queries.removeLast();
    e.queries.prepend(std::move(fresh));
    return e.queries.first();
}

const SessionSearchText &SessionFactsCache::searchText(Entry &e)
{
    if (!e.search)
        e.search.emplace(e.messages);
    return *e.search;
}

bool SessionFactsCache::titleHit(const ChatSession &session, const QString &query)
{
    Entry &e = current(session);
    QueryFacts &known = facts(e, query);
    if (!known.titleHit)
        known.titleHit = session.titleMatches(query);
    return *known.titleHit;
}

bool SessionFactsCache::messageHit(const ChatSession &session, const QString &query)
{
    Entry &e = current(session);
    QueryFacts &known = facts(e, query);
    if (!known.messageHit)
        known.messageHit = searchText(e).contains(query);
    return *known.messageHit;
}

bool SessionFactsCache::listed(const ChatSession &session, const QString &query)
{
    return query.isEmpty() || titleHit(session, query) || messageHit(session, query);
}

const std::optional<QString> &SessionFactsCache::snippet(const ChatSession &session, const QString &query)
{
    Entry &e = current(session);
    QueryFacts &known = facts(e, query);
    if (!known.snippetKnown) {
        known.snippet = searchText(e).snippet(query, kSnippetRadius);
        known.snippetKnown = true;
    }
    return known.snippet;
}

qint64 SessionFactsCache::contextTotal(const ChatSession &session)
{
    Entry &e = current(session);
    if (!e.contextTotal || e.contextMessageCap != ChatSession::maxMessageChars) {
        // As context::contextTotal counts the stored messages.
        qint64 total = 0;
        for (qsizetype i = 0; i < e.messages.size(); ++i) {
            if (e.messageChars.at(i) < 0)
                e.messageChars[i] = context::messageChars(e.messages.at(i));
            total += std::min<qint64>(e.messageChars.at(i), ChatSession::maxMessageChars);
        }
        e.contextTotal = total;
        e.contextMessageCap = ChatSession::maxMessageChars;
    }
    return *e.contextTotal;
}

void SessionFactsCache::retainOnly(const QSet<QUuid> &ids)
{
    m_entries.removeIf([&](const auto &item) { return !ids.contains(item.key()); });
}

} // namespace qelt
