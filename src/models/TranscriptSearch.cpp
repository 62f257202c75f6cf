#include "models/ChatSession.h"

#include "foundation/Text.h"

#include <algorithm>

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
        if (ChatMessage::stripActualCostFooter(message.content).contains(needle, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::optional<QString> ChatSession::searchSnippet(const QString &query, int radius) const
{
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        return std::nullopt;
    radius = std::max(radius, 0);
    // A needle without whitespace is in a message's flattened text exactly
    // when it is in the text itself, so only the message holding it needs
    // flattening; the list asks this for every listed row on each keystroke.
    const bool spaceless = std::none_of(needle.cbegin(), needle.cend(), [](QChar c) { return c.isSpace(); });

    for (const ChatMessage &message : messages) {
        const QString stripped = ChatMessage::stripActualCostFooter(message.content);
        if (spaceless && !stripped.contains(needle, Qt::CaseInsensitive))
            continue;
        const QString flat = text::collapseWhitespace(stripped).trimmed();
        const qsizetype hit = flat.indexOf(needle, 0, Qt::CaseInsensitive);
        if (hit < 0)
            continue;

        const qsizetype start = text::graphemesBack(flat, hit, radius);
        const qsizetype end = text::graphemesForward(flat, hit + needle.size(), radius);
        QString excerpt = flat.mid(start, end - start);
        if (start > 0)
            excerpt.prepend(u'\u2026');
        if (end < flat.size())
            excerpt.append(u'\u2026');
        const QString speaker = message.role == ChatMessage::Role::user ? QStringLiteral("You") : QStringLiteral("QELT");
        return speaker + QStringLiteral(": ") + excerpt;
    }
    return std::nullopt;
}

} // namespace qelt
