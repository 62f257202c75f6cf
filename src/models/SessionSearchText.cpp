#include "models/SessionSearchText.h"

#include "foundation/Text.h"

#include <algorithm>

namespace qelt {

namespace {

bool hasSpace(QStringView text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

} // namespace

QStringView SessionSearchText::searchable(const QString &content)
{
    const QString stripped = ChatMessage::stripActualCostFooter(content);
    if (stripped.isSharedWith(content) || stripped.size() == content.size())
        return QStringView(content);
    // What stripping keeps is the text before the footer, trimmed: point
    // into the content itself rather than hold a copy.
    if (stripped.isEmpty())
        return {};
    qsizetype start = 0;
    while (content.at(start).isSpace())
        ++start;
    return QStringView(content).mid(start, stripped.size());
}

bool SessionSearchText::messageContains(QStringView searchable, const QString &needle)
{
    return searchable.contains(needle, Qt::CaseInsensitive);
}

std::optional<QString> SessionSearchText::snippetOf(const ChatMessage &message, QStringView searchable,
                                                    const QString &needle, int radius)
{
    // A needle without whitespace is in the flattened text exactly when it
    // is in the text itself, so only a message holding it is flattened.
    if (!hasSpace(needle) && !messageContains(searchable, needle))
        return std::nullopt;
    const QString flat = text::collapseWhitespace(searchable.toString()).trimmed();
    const qsizetype hit = flat.indexOf(needle, 0, Qt::CaseInsensitive);
    if (hit < 0)
        return std::nullopt;

    radius = std::max(radius, 0);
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

SessionSearchText::SessionSearchText(const QList<ChatMessage> &messages) : m_messages(messages)
{
    m_ranges.reserve(m_messages.size());
    for (const ChatMessage &message : m_messages) {
        const QStringView part = searchable(message.content);
        m_ranges.append({part.data() - message.content.constData(), part.size()});
    }
}

QStringView SessionSearchText::text(qsizetype index) const
{
    const auto &[start, length] = m_ranges.at(index);
    return QStringView(m_messages.at(index).content).mid(start, length);
}

bool SessionSearchText::contains(const QString &query) const
{
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        return false;
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        if (messageContains(text(i), needle))
            return true;
    }
    return false;
}

std::optional<QString> SessionSearchText::snippet(const QString &query, int radius) const
{
    const QString needle = query.trimmed();
    if (needle.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        if (auto found = snippetOf(m_messages.at(i), text(i), needle, radius))
            return found;
    }
    return std::nullopt;
}

} // namespace qelt
