#include "models/rules/PayloadCleaning.h"

#include "foundation/Text.h"
#include "models/ChatMessage.h"

#include <QRegularExpression>

#include <algorithm>

namespace qelt::payload {

namespace {

const QRegularExpression &markdownImage()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(!\[[^\]]*\]\(data:image\/[a-zA-Z0-9.+-]+;base64,[A-Za-z0-9+/=\s]+\))"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &barePayload()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(data:image\/[a-zA-Z0-9.+-]+;base64,[A-Za-z0-9+/=\s]{200,})"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Every match replaced by `with`, built from the pieces between matches: a
// megabyte payload is never copied only to be cut out.
QString replacingMatches(const QString &text, const QRegularExpression &pattern, const QString &with)
{
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    if (!matches.hasNext())
        return text;
    QString out;
    qsizetype from = 0;
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        out += QStringView(text).sliced(from, match.capturedStart() - from);
        out += with;
        from = match.capturedEnd();
    }
    out += QStringView(text).sliced(from);
    return out;
}

} // namespace

QString storageForm(const QString &text)
{
    // Most texts hold no image; the patterns then cannot match.
    if (!text::containsLiteral(text, u"data:image", Qt::CaseInsensitive))
        return text;
    const QString cleaned = replacingMatches(
        replacingMatches(text::regexSafe(text), markdownImage(),
                         QStringLiteral("![Generated image](") + kPlaceholderWord + u')'),
        barePayload(), QStringLiteral("data:image/(") + kPlaceholderWord + u')');
    if (cleaned == text::regexSafe(text))
        return text; // keep lone surrogates of an untouched text
    return cleaned;
}

bool storageFormIsLossy(const QString &text)
{
    return text::containsLiteral(text, u"data:image", Qt::CaseInsensitive) && storageForm(text) != text;
}

bool holdsPlaceholder(const QString &text)
{
    return text.contains(kPlaceholderWord);
}

Upload uploadForm(const QString &text, std::optional<int> gatewayMessageLimit)
{
    Upload upload{storageForm(text), false};
    if (!gatewayMessageLimit || *gatewayMessageLimit <= 0)
        return upload;
    QString cut = sanitizeBulkyPayloads(upload.text, *gatewayMessageLimit, kStorageMarker);
    // Cutting hands a text within the limit back as it is, shared.
    if (cut.constData() != upload.text.constData()) {
        upload.text = std::move(cut);
        upload.cut = true;
    }
    return upload;
}

QString sanitizeBulkyPayloads(const QString &text, int limit, const QString &marker)
{
    const QString cleaned = storageForm(text);
    // A text of at most `limit` UTF-16 units has at most `limit` characters.
    if (cleaned.size() <= limit || text::graphemeCount(cleaned) <= limit)
        return cleaned;

    QString footer;
    if (const auto cost = ChatMessage::actualCostUsd(cleaned)) {
        const auto counts = ChatMessage::actualTokenCounts(cleaned);
        footer = ChatMessage::formatActualCostFooter(*cost, ChatMessage::actualModelLeaf(cleaned),
                                                     counts ? std::optional<qint64>(counts->input) : std::nullopt,
                                                     counts ? std::optional<qint64>(counts->output) : std::nullopt);
    }
    const qsizetype keep =
        std::max<qsizetype>(0, limit - text::graphemeCount(footer) - text::graphemeCount(marker));
    const qsizetype end = text::graphemesForward(cleaned, 0, keep);
    return cleaned.left(end) + marker + footer;
}

} // namespace qelt::payload
