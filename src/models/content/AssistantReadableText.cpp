#include "models/content/AssistantReadableText.h"

#include "foundation/Text.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <functional>

namespace qelt::AssistantReadableText {

namespace {

const QString kSuperscripts = QStringLiteral("⁰¹²³⁴⁵⁶⁷⁸⁹");
const QString kSubscripts = QStringLiteral("₀₁₂₃₄₅₆₇₈₉");

QString mapDigits(QStringView digits, const QString &map)
{
    QString out;
    out.reserve(digits.size());
    for (QChar c : digits)
        out.append(c >= u'0' && c <= u'9' ? map.at(c.unicode() - '0') : c);
    return out;
}

QString toSuperscript(QStringView digits) { return mapDigits(digits, kSuperscripts); }
QString toSubscript(QStringView digits) { return mapDigits(digits, kSubscripts); }

// \s and \b as ICU reads them.
QRegularExpression compile(const char *pattern)
{
    return text::unicodeRegex(QString::fromUtf8(pattern));
}

// Every match replaced by the handler's answer for its group 1; built front
// to back, which gives what replacing back to front in place would.
QString replaceRegex(const QString &text, const QRegularExpression &pattern,
                     const std::function<QString(QStringView)> &handler)
{
    auto it = pattern.globalMatch(text);
    if (!it.hasNext())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype cursor = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart(1) < 0)
            continue;
        out.append(QStringView(text).sliced(cursor, match.capturedStart(0) - cursor));
        out.append(handler(match.capturedView(1)));
        cursor = match.capturedEnd(0);
    }
    out.append(QStringView(text).sliced(cursor));
    return out;
}

// What is left to read: a rewritten span, read again as the original was,
// followed by the rest of the original text.
struct Pending
{
    QString head;
    QStringView rest;

    qsizetype size() const { return head.size() + rest.size(); }
    qsizetype indexOf(QLatin1StringView needle, qsizetype from) const
    {
        if (from < head.size()) {
            // A match may start in the head and end in the rest.
            QString window = head.sliced(from);
            window.append(rest.left(needle.size() - 1));
            if (const qsizetype found = window.indexOf(needle); found >= 0)
                return from + found;
            from = head.size();
        }
        const qsizetype found = rest.indexOf(needle, from - head.size());
        return found < 0 ? -1 : found + head.size();
    }
    void appendTo(QString &out, qsizetype from, qsizetype to) const
    {
        if (from < head.size())
            out.append(QStringView(head).sliced(from, std::min(to, head.size()) - from));
        if (to > head.size()) {
            const qsizetype restFrom = std::max(from, head.size()) - head.size();
            out.append(rest.sliced(restFrom, to - head.size() - restFrom));
        }
    }
    void dropTo(qsizetype count)
    {
        if (count <= head.size()) {
            head.remove(0, count);
            return;
        }
        rest = rest.sliced(count - head.size());
        head.clear();
    }
};

// Spans with the same opening and closing search, from the start of the
// rewrite again after each one, so a rewrite that yields an opener is read
// again. Built front to back: the text is copied once, not once per span.
QString rewriteDelimited(const QString &text, QLatin1StringView open, QLatin1StringView close)
{
    if (!text.contains(open))
        return text;
    QString out;
    out.reserve(text.size());
    Pending pending{QString(), text};
    for (;;) {
        const qsizetype start = pending.indexOf(open, 0);
        if (start < 0)
            break;
        const qsizetype end = pending.indexOf(close, start + open.size());
        if (end < 0)
            break;
        pending.appendTo(out, 0, start);
        QString inner;
        pending.appendTo(inner, start + open.size(), end);
        pending.dropTo(end + close.size());
        pending.head.prepend(simplifyLatex(std::move(inner)));
    }
    pending.appendTo(out, 0, pending.size());
    return out;
}

struct Symbol
{
    QLatin1StringView literal; // the command as written, without the \b
    bool wordEnd;              // the row's pattern ends in \b
    QString replacement;
    QRegularExpression pattern = wordEnd ? text::unicodeRegex(QRegularExpression::escape(literal) + QStringLiteral("\\b"))
                                         : QRegularExpression();
};

// Applied top to bottom: \cdots before \cdot.
const std::array<Symbol, 31> &symbols()
{
    static const std::array<Symbol, 31> table{{
        {QLatin1StringView("\\times"), false, QStringLiteral("×")},
        {QLatin1StringView("\\cdots"), false, QStringLiteral("⋯")},
        {QLatin1StringView("\\cdot"), false, QStringLiteral("·")},
        {QLatin1StringView("\\approx"), false, QStringLiteral("≈")},
        {QLatin1StringView("\\neq"), false, QStringLiteral("≠")},
        {QLatin1StringView("\\leq"), false, QStringLiteral("≤")},
        {QLatin1StringView("\\geq"), false, QStringLiteral("≥")},
        {QLatin1StringView("\\pm"), false, QStringLiteral("±")},
        {QLatin1StringView("\\infty"), false, QStringLiteral("∞")},
        {QLatin1StringView("\\degree"), false, QStringLiteral("°")},
        {QLatin1StringView("\\pi"), true, QStringLiteral("π")},
        {QLatin1StringView("\\theta"), true, QStringLiteral("θ")},
        {QLatin1StringView("\\alpha"), true, QStringLiteral("α")},
        {QLatin1StringView("\\beta"), true, QStringLiteral("β")},
        {QLatin1StringView("\\gamma"), true, QStringLiteral("γ")},
        {QLatin1StringView("\\Delta"), true, QStringLiteral("Δ")},
        {QLatin1StringView("\\sum"), true, QStringLiteral("Σ")},
        {QLatin1StringView("\\prod"), true, QStringLiteral("Π")},
        {QLatin1StringView("\\int"), true, QStringLiteral("∫")},
        {QLatin1StringView("\\ldots"), false, QStringLiteral("…")},
        {QLatin1StringView("\\left"), false, QString()},
        {QLatin1StringView("\\right"), false, QString()},
        {QLatin1StringView("\\,"), false, QStringLiteral(" ")},
        {QLatin1StringView("\\;"), false, QStringLiteral(" ")},
        {QLatin1StringView("\\!"), false, QString()},
        {QLatin1StringView("\\quad"), false, QStringLiteral(" ")},
        {QLatin1StringView("\\qquad"), false, QStringLiteral("  ")},
        {QLatin1StringView("\\%"), false, QStringLiteral("%")},
        {QLatin1StringView("\\_"), false, QStringLiteral("_")},
        {QLatin1StringView("\\{"), false, QStringLiteral("{")},
        {QLatin1StringView("\\}"), false, QStringLiteral("}")},
    }};
    return table;
}

QString replaceSymbols(QString text)
{
    for (const Symbol &row : symbols()) {
        if (!text.contains(row.literal))
            continue;
        if (!row.wordEnd) {
            text.replace(row.literal, row.replacement);
            continue;
        }
        text.replace(row.pattern, row.replacement);
    }
    return text;
}

} // namespace

QString simplifyLatex(QString text)
{
    static const QRegularExpression frac = compile("\\\\frac\\{([^{}]+)\\}\\{([^{}]+)\\}");
    static const QRegularExpression sqrtBraced = compile("\\\\sqrt\\{([^{}]+)\\}");
    static const QRegularExpression sqrtBare = compile("\\\\sqrt\\s*");
    static const QRegularExpression fontCommand =
        compile("\\\\(?:text|mathrm|mathbf|mathit|operatorname)\\{([^{}]*)\\}");
    static const QRegularExpression bracedPower = compile("\\^\\{([0-9]+)\\}");
    static const QRegularExpression barePower = compile("\\^([0-9])");
    static const QRegularExpression bracedIndex = compile("_\\{([0-9]+)\\}");
    static const QRegularExpression bareIndex = compile("_([0-9])");
    static const QRegularExpression command = compile("\\\\([a-zA-Z]+)");
    static const QRegularExpression braces = compile("\\{([^{}]+)\\}");
    static const QRegularExpression whitespace = compile("\\s+");

    text = text::regexSafe(text.trimmed());
    const bool commands = text.contains(u'\\');
    if (commands) {
        // One fraction a pass, innermost first; at most eight.
        for (int pass = 0; pass < 8; ++pass) {
            const QRegularExpressionMatch match = frac.match(text);
            if (!match.hasMatch())
                break;
            text.replace(match.capturedStart(0), match.capturedLength(0),
                         u'(' + match.captured(1) + u'/' + match.captured(2) + u')');
        }
        text = replaceRegex(text, sqrtBraced, [](QStringView arg) { return QStringLiteral("√(") + arg.toString() + u')'; });
        text.replace(sqrtBare, QStringLiteral("√"));
        text = replaceSymbols(std::move(text));
        text = replaceRegex(text, fontCommand, [](QStringView arg) { return arg.toString(); });
    }
    if (text.contains(u'^')) {
        text = replaceRegex(text, bracedPower, toSuperscript);
        text = replaceRegex(text, barePower, toSuperscript);
    }
    if (text.contains(u'_')) {
        text = replaceRegex(text, bracedIndex, toSubscript);
        text = replaceRegex(text, bareIndex, toSubscript);
    }
    if (text.contains(u'\\'))
        text.replace(command, QStringLiteral("\\1"));
    if (text.contains(u'{'))
        text.replace(braces, QStringLiteral("\\1"));
    text.replace(whitespace, QStringLiteral(" "));
    return text.trimmed();
}

QString demathify(QString text)
{
    static const QRegularExpression inlineDollar = compile("\\$([^\\$\\n]+?)\\$");
    static const QRegularExpression barePower = compile("\\^([0-9])");

    text = text::regexSafe(text);
    text = rewriteDelimited(std::move(text), QLatin1StringView("\\["), QLatin1StringView("\\]"));
    text = rewriteDelimited(std::move(text), QLatin1StringView("\\("), QLatin1StringView("\\)"));
    text = rewriteDelimited(std::move(text), QLatin1StringView("$$"), QLatin1StringView("$$"));
    if (text.contains(u'$'))
        text = replaceRegex(text, inlineDollar, [](QStringView inner) { return simplifyLatex(inner.toString()); });
    if (text.contains(u'^'))
        text = replaceRegex(text, barePower, toSuperscript);
    return text;
}

} // namespace qelt::AssistantReadableText
