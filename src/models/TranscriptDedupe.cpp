#include "models/ChatSession.h"

#include "foundation/Text.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace qelt {

namespace {

const QRegularExpression &fileImagePattern()
{
    static const QRegularExpression re = text::unicodeRegex(QStringLiteral(R"(!\[[^\]]*\]\(file://[^)]+\))"), true);
    return re;
}

const QRegularExpression &inlineImagePattern()
{
    static const QRegularExpression re =
        text::unicodeRegex(QStringLiteral(R"(!\[[^\]]*\]\(data:image\/[^)]+\))"), true);
    return re;
}

// Texts whose comparison form is only their whitespace collapsed and the
// ends trimmed: no cost footer can end them and no image link is inside.
bool onlyWhitespaceNormalizes(const QString &text)
{
    const QStringView tail = QStringView(text).trimmed();
    return !(tail.endsWith(u']') || tail.endsWith(u"<--") || tail.endsWith(u'}'))
           && !text::containsLiteral(text, u"](");
}

// The comparison form of such a text, one unit at a time: each run of
// whitespace inside it as one space, none at either end.
class CollapsedUnits
{
public:
    explicit CollapsedUnits(QStringView text) : m_text(text) { skipSpaces(); }
    // The next unit, or none at the end.
    std::optional<QChar> next()
    {
        if (m_at == m_text.size())
            return std::nullopt;
        if (!m_text[m_at].isSpace())
            return m_text[m_at++];
        skipSpaces();
        return m_at == m_text.size() ? std::nullopt : std::optional<QChar>(u' ');
    }

private:
    void skipSpaces()
    {
        while (m_at < m_text.size() && m_text[m_at].isSpace())
            ++m_at;
    }
    QStringView m_text;
    qsizetype m_at = 0;
};

// Compares the forms of two such texts without building them. None when a
// surrogate decides it: the form replaces lone ones.
std::optional<bool> collapsedFormsEqual(const QString &a, const QString &b)
{
    CollapsedUnits left(a), right(b);
    for (;;) {
        const auto x = left.next();
        const auto y = right.next();
        if (x != y)
            return (x && x->isSurrogate()) || (y && y->isSurrogate()) ? std::nullopt : std::optional<bool>(false);
        if (!x)
            return true;
    }
}

// Two replies each with their own cost footer were each paid for: asking the
// same twice and getting the same answer is two exchanges, not a copy.
bool separatelyPaid(const ChatMessage &a, const ChatMessage &b)
{
    return a.role == ChatMessage::Role::assistant && b.role == ChatMessage::Role::assistant && a.id != b.id
           && ChatMessage::actualCostUsd(a.content) && ChatMessage::actualCostUsd(b.content);
}

} // namespace

QString ChatMessage::normalizedForDedupe(const QString &text)
{
    QString form = text::regexSafe(stripActualCostFooter(text));
    // Skip the pattern scans when no image link can be there.
    if (text::containsLiteral(form, u"](")) {
        form.replace(fileImagePattern(), QStringLiteral("![img](file)"));
        form.replace(inlineImagePattern(), QStringLiteral("![img](data)"));
    }
    return text::collapseWhitespace(std::move(form)).trimmed();
}

int ChatMessage::contentRichness(const QString &text)
{
    const QString body = stripActualCostFooter(text).trimmed();
    if (body.isEmpty())
        return 0;
    int score = int(std::min<qsizetype>(50000, text::graphemeCount(body)));
    if (text::containsLiteral(text, u"file://"))
        score += 100000;
    if (text::containsLiteral(text, u"data:image"))
        score += 40000;
    const bool mayHoldSvg = text::containsLiteral(body, u"<s") || text::containsLiteral(body, u"<S");
    if (mayHoldSvg && body.contains(QStringLiteral("<svg"), Qt::CaseInsensitive))
        score += 20000;
    return score;
}

QList<ChatMessage> ChatSession::deduplicatedMessages(const QList<ChatMessage> &messages)
{
    QList<ChatMessage> kept;
    // Comparison forms, made only when a comparison needs them: in an
    // ordinary transcript of alternating roles most replies are never compared.
    std::vector<std::optional<QString>> keptForms;
    kept.reserve(messages.size());
    keptForms.reserve(size_t(messages.size()));
    const auto keptForm = [&](qsizetype i) -> const QString & {
        auto &form = keptForms[size_t(i)];
        if (!form)
            form = ChatMessage::normalizedForDedupe(kept[i].content);
        return *form;
    };
    // Most texts differ within a few words; their forms need not be built to see it.
    const auto plainlyEqual = [](const QString &a, const QString &b) -> std::optional<bool> {
        if (a.isSharedWith(b))
            return true;
        if (onlyWhitespaceNormalizes(a) && onlyWhitespaceNormalizes(b))
            return collapsedFormsEqual(a, b);
        return std::nullopt;
    };

    for (const ChatMessage &current : messages) {
        std::optional<QString> currentForm;
        const auto form = [&]() -> const QString & {
            if (!currentForm)
                currentForm = ChatMessage::normalizedForDedupe(current.content);
            return *currentForm;
        };
        const auto sameAsKept = [&](qsizetype i) {
            const auto plain = plainlyEqual(kept[i].content, current.content);
            return plain ? *plain : keptForm(i) == form();
        };
        const auto keptSame = [&](qsizetype i, qsizetype j) {
            const auto plain = plainlyEqual(kept[i].content, kept[j].content);
            return plain ? *plain : keptForm(i) == keptForm(j);
        };
        const qsizetype n = kept.size();

        // The same message twice in a row: keep the richer copy.
        if (n > 0 && kept.last().role == current.role && sameAsKept(n - 1) && !separatelyPaid(kept.last(), current)) {
            if (ChatMessage::contentRichness(kept.last().content) < ChatMessage::contentRichness(current.content))
                kept.last() = current;
            continue;
        }

        // A whole exchange repeated (user A, reply B, user A, reply B): drop the
        // repeated prompt, keep the richer reply.
        if (current.role == ChatMessage::Role::assistant && n >= 3
            && kept[n - 3].role == ChatMessage::Role::user
            && kept[n - 2].role == ChatMessage::Role::assistant
            && kept[n - 1].role == ChatMessage::Role::user
            && keptSame(n - 3, n - 1)
            && sameAsKept(n - 2)
            && !separatelyPaid(kept[n - 2], current)) {
            if (ChatMessage::contentRichness(kept[n - 2].content) < ChatMessage::contentRichness(current.content))
                kept[n - 2] = current;
            kept.removeLast();
            keptForms.pop_back();
            continue;
        }

        kept.append(current);
        keptForms.push_back(std::move(currentForm));
    }
    return kept;
}

} // namespace qelt
