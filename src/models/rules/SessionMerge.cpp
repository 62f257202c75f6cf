#include "models/rules/SessionMerge.h"

#include "models/rules/PayloadCleaning.h"

#include <QHash>

#include <algorithm>

namespace qelt::sessions {

int placeholderCount(const ChatSession &session)
{
    return int(std::count_if(session.messages.cbegin(), session.messages.cend(), [](const ChatMessage &message) {
        return payload::holdsPlaceholder(message.content);
    }));
}

namespace {

qint64 richness(const ChatSession &session)
{
    qint64 sum = 0;
    for (const ChatMessage &message : session.messages)
        sum += ChatMessage::contentRichness(message.content);
    return sum;
}

} // namespace

const ChatSession &preferredSession(const ChatSession &a, const ChatSession &b)
{
    if (a.messages.size() != b.messages.size())
        return a.messages.size() > b.messages.size() ? a : b;
    const int placeholdersA = placeholderCount(a), placeholdersB = placeholderCount(b);
    if (placeholdersA != placeholdersB)
        return placeholdersA < placeholdersB ? a : b;
    const qint64 richnessA = richness(a), richnessB = richness(b);
    if (richnessA != richnessB)
        return richnessA > richnessB ? a : b;
    return b.updatedAt > a.updatedAt ? b : a;
}

QList<ChatSession> mergeSessions(const QList<ChatSession> &local, const QList<ChatSession> &remote)
{
    QList<ChatSession> taken;
    QHash<QUuid, qsizetype> indexOf;
    for (const QList<ChatSession> *list : {&local, &remote}) {
        for (ChatSession session : *list) {
            session.messages = ChatSession::deduplicatedMessages(session.messages);
            const auto found = indexOf.constFind(session.id);
            if (found == indexOf.cend()) {
                indexOf.insert(session.id, taken.size());
                taken.append(std::move(session));
            } else {
                ChatSession &kept = taken[*found];
                // The gateway's copy knows nothing of the Judge spend beside the transcript.
                const double judgeSpend = std::max(kept.judgeSpendUsd, session.judgeSpendUsd);
                if (&preferredSession(kept, session) == &session)
                    kept = std::move(session);
                kept.judgeSpendUsd = judgeSpend;
            }
        }
    }
    for (ChatSession &session : taken) {
        session.messages = ChatSession::deduplicatedMessages(session.messages);
        session.recomputeTotalCost();
    }
    return taken;
}

} // namespace qelt::sessions
