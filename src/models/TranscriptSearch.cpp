#include "models/ChatSession.h"

#include "foundation/Text.h"

namespace qelt {

bool ChatSession::matchesSearch(const QString &query) const
{
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        return true;
    return title.contains(needle, Qt::CaseInsensitive) || messagesContain(needle);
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

    for (const ChatMessage &message : messages) {
        const QString flat = text::collapseWhitespace(ChatMessage::stripActualCostFooter(message.content)).trimmed();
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
