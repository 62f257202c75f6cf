#include "models/ChatSession.h"

#include "models/SessionSearchText.h"

namespace qelt {

bool ChatSession::matchesSearch(const QString &query) const
{
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        return true;
    return titleMatches(needle) || messagesContain(needle);
}

bool ChatSession::titleMatches(const QString &query) const
{
    const QString needle = query.trimmed();
    return !needle.isEmpty() && title.contains(needle, Qt::CaseInsensitive);
}

bool ChatSession::messagesContain(const QString &query) const
{
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        return false;
    for (const ChatMessage &message : messages) {
        if (SessionSearchText::messageContains(SessionSearchText::searchable(message.content), needle))
            return true;
    }
    return false;
}

std::optional<QString> ChatSession::searchSnippet(const QString &query, int radius) const
{
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        return std::nullopt;
    for (const ChatMessage &message : messages) {
        if (auto found = SessionSearchText::snippetOf(message, SessionSearchText::searchable(message.content), needle,
                                                      radius))
            return found;
    }
    return std::nullopt;
}

} // namespace qelt
