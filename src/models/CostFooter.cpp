#include "models/ChatMessage.h"

#include "foundation/Text.h"
#include "foundation/TextFormat.h"

#include <charconv>
#include <cmath>

namespace qelt {

namespace {

// The footer forms, in order: the current one, the older bracket form with a
// total, the arrow form and the brace form; groups 1-4 hold their numbers.
const QRegularExpression &costPattern()
{
    static const QRegularExpression re = text::unicodeRegex(QString::fromUtf16(
        uR"((?:\[\s*(?:[^\]·]+·\s*)?(?:tokens used\s+(?:\d+|—)\s*/\s*(?:\d+|—):\s*cost\s*=\s*\$([0-9.]+)|total(?:\s*\(in\+out\))?\s+token cost\s*=\s*\$([0-9.]+))\s*\]|-->\s*total(?:\s*\(in\+out\))?\s+token cost\s*=\s*\$([0-9.]+)\s*<--|\{actual cost = \$([0-9.]+)\}))"));
    return re;
}

const QRegularExpression &modelPattern()
{
    static const QRegularExpression re =
        text::unicodeRegex(QString::fromUtf16(uR"(\[\s*([^\]·]+?)\s*·\s*(?:tokens used|total))"));
    return re;
}

const QRegularExpression &tokenPattern()
{
    static const QRegularExpression re =
        text::unicodeRegex(QString::fromUtf16(uR"(tokens used\s+(\d+)\s*/\s*(\d+):\s*cost\s*=\s*\$[0-9.]+)"));
    return re;
}

// The match's captured texts refer to the regex-safe copy it ran on.
std::optional<QRegularExpressionMatch> lastMatch(const QRegularExpression &re, const QString &text)
{
    std::optional<QRegularExpressionMatch> last;
    auto it = re.globalMatch(text::regexSafe(text));
    while (it.hasNext())
        last = it.next();
    return last;
}

// The whole text must be a number; an overflow is no usable cost either.
std::optional<double> parseWholeDouble(QStringView digits)
{
    const QByteArray bytes = digits.toLatin1();
    double value = 0;
    const auto result = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value,
                                        std::chars_format::fixed);
    if (result.ec != std::errc() || result.ptr != bytes.constData() + bytes.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<qint64> parseWholeInteger(QStringView digits)
{
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The last non-empty "/" piece of the model id; characters that would stop
// the footer from being read or removed again are dropped.
std::optional<QString> footerModelLeaf(const std::optional<QString> &model)
{
    if (!model || model->trimmed().isEmpty())
        return std::nullopt;
    const QStringList pieces = model->split(u'/', Qt::SkipEmptyParts);
    QString leaf = pieces.isEmpty() ? *model : pieces.last();
    leaf.remove(u']');
    leaf.remove(u'\u00B7');
    leaf.remove(u'\r');
    leaf.remove(u'\n');
    if (leaf.trimmed().isEmpty())
        return std::nullopt;
    return leaf;
}

} // namespace

QString ChatMessage::formatActualCostBody(double costUsd, std::optional<qint64> inputTokens,
                                          std::optional<qint64> outputTokens)
{
    // Negative, NaN, -0 and infinite costs all print as $0.0000 so the footer
    // always stays in the form the patterns read back.
    const double shown = (costUsd > 0 && std::isfinite(costUsd)) ? costUsd : 0.0;
    const QString cost = u'$' + text::fixed(shown, 4);
    if (!inputTokens || !outputTokens)
        return QString::fromUtf16(u"tokens used \u2014 / \u2014: cost = ") + cost;
    return QStringLiteral("tokens used %1 / %2: cost = ").arg(*inputTokens).arg(*outputTokens) + cost;
}

QString ChatMessage::formatActualCostLabel(double costUsd, const std::optional<QString> &model,
                                           std::optional<qint64> inputTokens, std::optional<qint64> outputTokens)
{
    QString label = QStringLiteral("[ ");
    if (const auto leaf = footerModelLeaf(model))
        label += *leaf + QString::fromUtf16(u" \u00B7 ");
    label += formatActualCostBody(costUsd, inputTokens, outputTokens);
    label += QStringLiteral(" ]");
    return label;
}

QString ChatMessage::formatActualCostFooter(double costUsd, const std::optional<QString> &model,
                                            std::optional<qint64> inputTokens, std::optional<qint64> outputTokens)
{
    return QStringLiteral("\n\n") + formatActualCostLabel(costUsd, model, inputTokens, outputTokens);
}

QString ChatMessage::stripActualCostFooter(const QString &text)
{
    // Every footer form ends in "]", "<--" or "}": without one of those at the
    // end, no footer ends the text and nothing is removed.
    const QStringView tail = QStringView(text).trimmed();
    if (!(tail.endsWith(u']') || tail.endsWith(u"<--") || tail.endsWith(u'}')))
        return text;

    // The removable footer is the cost pattern with the whitespace around it.
    // Every form starts with a non-blank character, so the first such match is
    // found by the cost pattern alone, which scans far faster than a pattern
    // that may start with whitespace anywhere.
    const QRegularExpressionMatch match = costPattern().match(text::regexSafe(text));
    if (!match.hasMatch())
        return text;
    if (!QStringView(text).mid(match.capturedEnd()).trimmed().isEmpty())
        return text;
    return text.left(match.capturedStart()).trimmed();
}

std::optional<double> ChatMessage::actualCostUsd(const QString &text)
{
    // Every footer form holds "$" and "cost"; most messages have no footer
    // at all, and totals are summed over every message of every session.
    if (!QStringView(text).contains(u'$') || !text::containsLiteral(text, u"cost"))
        return std::nullopt;
    const auto match = lastMatch(costPattern(), text);
    if (!match)
        return std::nullopt;
    for (int group = 1; group <= 4; ++group) {
        if (match->capturedStart(group) >= 0)
            return parseWholeDouble(match->capturedView(group));
    }
    return std::nullopt;
}

std::optional<QString> ChatMessage::actualModelLeaf(const QString &text)
{
    const auto match = lastMatch(modelPattern(), text);
    if (!match || match->capturedStart(1) < 0)
        return std::nullopt;
    const QString leaf = match->captured(1).trimmed();
    if (leaf.isEmpty())
        return std::nullopt;
    return leaf;
}

std::optional<ChatMessage::TokenCounts> ChatMessage::actualTokenCounts(const QString &text)
{
    if (!text::containsLiteral(text, u"tokens used"))
        return std::nullopt;
    const auto match = lastMatch(tokenPattern(), text);
    if (!match || match->capturedStart(1) < 0 || match->capturedStart(2) < 0)
        return std::nullopt;
    const auto input = parseWholeInteger(match->capturedView(1));
    const auto output = parseWholeInteger(match->capturedView(2));
    if (!input || !output)
        return std::nullopt;
    return TokenCounts{*input, *output};
}

} // namespace qelt
