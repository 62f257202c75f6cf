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

    for (const ChatMessage &current : messages) {
        std::optional<QString> currentForm;
        const auto form = [&]() -> const QString & {
            if (!currentForm)
                currentForm = ChatMessage::normalizedForDedupe(current.content);
            return *currentForm;
        };
        const qsizetype n = kept.size();

        // The same message twice in a row: keep the richer copy.
        if (n > 0 && kept.last().role == current.role && keptForm(n - 1) == form()) {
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
            && keptForm(n - 3) == keptForm(n - 1)
            && keptForm(n - 2) == form()) {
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
