#include "models/rules/SessionRules.h"

#include <algorithm>

namespace qelt::sessions {

qsizetype indexOf(const QList<ChatSession> &sessions, const QUuid &id)
{
    const auto found =
        std::find_if(sessions.cbegin(), sessions.cend(), [&](const ChatSession &s) { return s.id == id; });
    return found == sessions.cend() ? -1 : found - sessions.cbegin();
}

namespace {

bool listed(const QList<ChatSession> &sessions, const QUuid &id)
{
    return indexOf(sessions, id) >= 0;
}

} // namespace

bool wantsNewSession(bool openLastSessionOnStartup, const QList<ChatSession> &sessions)
{
    if (openLastSessionOnStartup)
        return false;
    return sessions.isEmpty() || !sessions.first().messages.isEmpty();
}

std::optional<QUuid> reconciledSelection(const std::optional<QUuid> &selected, const QList<ChatSession> &sessions)
{
    if (selected && listed(sessions, *selected))
        return selected;
    if (sessions.isEmpty())
        return std::nullopt;
    return sessions.first().id;
}

Pruned withoutEmptySessions(QList<ChatSession> sessions, const std::optional<QUuid> &selected)
{
    sessions.removeIf([](const ChatSession &s) { return s.messages.isEmpty(); });
    std::optional<QUuid> kept = selected;
    if (kept && !listed(sessions, *kept))
        kept = sessions.isEmpty() ? std::nullopt : std::optional<QUuid>(sessions.first().id);
    return {std::move(sessions), kept};
}

} // namespace qelt::sessions
