#include "models/SessionSearchText.h"

#include "foundation/Text.h"

#include <algorithm>

namespace qelt {

namespace {

bool hasSpace(QStringView text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// Ends each message's folded text: a needle holding it takes the slow path.
constexpr char16_t kSeparator = u'\0';

// The longest run of `needle` without whitespace.
QStringView longestWord(QStringView needle)
{
    QStringView longest;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= needle.size(); ++i) {
        if (i < needle.size() && !needle.at(i).isSpace())
            continue;
        if (i - start > longest.size())
            longest = needle.mid(start, i - start);
        start = i + 1;
    }
    return longest;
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

QString SessionSearchText::folded(QStringView text)
{
    // As Qt's case-insensitive search folds: a code unit alone, or the low
    // half of a surrogate pair as the pair's code point folds.
    QString out(text.size(), Qt::Uninitialized);
    char16_t *to = reinterpret_cast<char16_t *>(out.data());
    const char16_t *from = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = from[i];
        if (QChar::isLowSurrogate(unit) && i > 0 && QChar::isHighSurrogate(from[i - 1]))
            to[i] = QChar::lowSurrogate(QChar::toCaseFolded(QChar::surrogateToUcs4(from[i - 1], unit)));
        else if (unit < 0x80)
            to[i] = unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit;
        else
            to[i] = char16_t(QChar::toCaseFolded(char32_t(unit)));
    }
    return out;
}

SessionSearchText::SessionSearchText(const QList<ChatMessage> &messages) : m_messages(messages)
{
    m_ranges.reserve(m_messages.size());
    m_starts.reserve(m_messages.size());
    qsizetype total = 0;
    for (const ChatMessage &message : m_messages) {
        const QStringView part = searchable(message.content);
        m_ranges.append({part.data() - message.content.constData(), part.size()});
        total += part.size() + 1;
    }
    m_folded.reserve(total);
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        m_starts.append(m_folded.size());
        m_folded += folded(text(i));
        m_folded += QChar(kSeparator);
    }
}

qsizetype SessionSearchText::firstHolding(QStringView foldedNeedle, qsizetype first) const
{
    if (first >= m_messages.size())
        return -1;
    const qsizetype hit = QStringView(m_folded).indexOf(foldedNeedle, m_starts.at(first));
    if (hit < 0)
        return -1;
    // The message whose part starts last at or before the hit.
    return std::upper_bound(m_starts.cbegin(), m_starts.cend(), hit) - m_starts.cbegin() - 1;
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
    const QString foldedNeedle = folded(needle);
    if (!foldedNeedle.contains(QChar(kSeparator)))
        return firstHolding(foldedNeedle, 0) >= 0;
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
    const QString foldedNeedle = folded(needle);
    if (foldedNeedle.contains(QChar(kSeparator))) {
        for (qsizetype i = 0; i < m_messages.size(); ++i) {
            if (auto found = snippetOf(m_messages.at(i), text(i), needle, radius))
                return found;
        }
        return std::nullopt;
    }
    // The snippet comes from the first message whose flattened text holds
    // the needle. Flattening only joins whitespace, so that message holds
    // the needle's longest word as it is: only those are flattened.
    const QStringView word = longestWord(foldedNeedle);
    for (qsizetype i = firstHolding(word, 0); i >= 0; i = firstHolding(word, i + 1)) {
        if (auto found = snippetOf(m_messages.at(i), text(i), needle, radius))
            return found;
    }
    return std::nullopt;
}

} // namespace qelt
