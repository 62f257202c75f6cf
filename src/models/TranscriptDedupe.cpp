#include "models/ChatSession.h"

#include "foundation/Text.h"

#include <algorithm>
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
    std::vector<QString> keptForms; // comparison form of each kept message
    kept.reserve(messages.size());
    keptForms.reserve(size_t(messages.size()));

    for (const ChatMessage &current : messages) {
        const QString form = ChatMessage::normalizedForDedupe(current.content);
        const qsizetype n = kept.size();

        // The same message twice in a row: keep the richer copy.
        if (n > 0 && kept.last().role == current.role && keptForms.back() == form) {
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
            && keptForms[size_t(n - 3)] == keptForms[size_t(n - 1)]
            && keptForms[size_t(n - 2)] == form) {
            if (ChatMessage::contentRichness(kept[n - 2].content) < ChatMessage::contentRichness(current.content))
                kept[n - 2] = current;
            kept.removeLast();
            keptForms.pop_back();
            continue;
        }

        kept.append(current);
        keptForms.push_back(form);
    }
    return kept;
}

} // namespace qelt
