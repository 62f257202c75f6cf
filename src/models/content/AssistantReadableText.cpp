#include "models/content/AssistantReadableText.h"

#include "foundation/Text.h"

#include <QRegularExpression>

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

// Spans with the same opening and closing search, front to back in one
// pass. A rewritten span is settled: the search goes on after it, so an
// opener its rewrite yields (LaTeX row spacing "\\[4pt]") stays text and
// does not swallow the reply up to the next closer.
QString rewriteDelimited(const QString &text, QLatin1StringView open, QLatin1StringView close, MathWork *work)
{
    qsizetype start = text.indexOf(open);
    if (start < 0)
        return text;
    QString out;
    out.reserve(text.size());
    const QStringView view(text);
    qsizetype cursor = 0;
    while (start >= 0) {
        const qsizetype end = text.indexOf(close, start + open.size());
        if (end < 0)
            break;
        out.append(view.sliced(cursor, start - cursor));
        const QStringView inner = view.sliced(start + open.size(), end - start - open.size());
        if (work)
            work->simplified += inner.size();
        out.append(simplifyLatex(inner.toString()));
        cursor = end + close.size();
        start = text.indexOf(open, cursor);
    }
    out.append(view.sliced(cursor));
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

// Whether "\\s+" → " " would change `text`: a run of two spaces, or any
// other white space. Past ASCII the expression itself decides.
bool needsWhitespaceCollapse(QStringView text)
{
    bool lastSpace = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || (u >= u'\t' && u <= u'\r') || (u == u' ' && lastSpace))
            return true;
        lastSpace = u == u' ';
    }
    return false;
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
        for (int pass = 0; pass < 8 && text.contains(QLatin1StringView("\\frac")); ++pass) {
            const QRegularExpressionMatch match = frac.match(text);
            if (!match.hasMatch())
                break;
            text.replace(match.capturedStart(0), match.capturedLength(0),
                         u'(' + match.captured(1) + u'/' + match.captured(2) + u')');
        }
        if (text.contains(QLatin1StringView("\\sqrt"))) {
            text = replaceRegex(text, sqrtBraced, [](QStringView arg) { return QStringLiteral("√(") + arg.toString() + u')'; });
            text.replace(sqrtBare, QStringLiteral("√"));
        }
        text = replaceSymbols(std::move(text));
        if (text.contains(u'{'))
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
    if (needsWhitespaceCollapse(text))
        text.replace(whitespace, QStringLiteral(" "));
    return text.trimmed();
}

QString demathify(QString text, MathWork *work)
{
    static const QRegularExpression inlineDollar = compile("\\$([^\\$\\n]+?)\\$");
    static const QRegularExpression barePower = compile("\\^([0-9])");

    text = text::regexSafe(text);
    text = rewriteDelimited(std::move(text), QLatin1StringView("\\["), QLatin1StringView("\\]"), work);
    text = rewriteDelimited(std::move(text), QLatin1StringView("\\("), QLatin1StringView("\\)"), work);
    text = rewriteDelimited(std::move(text), QLatin1StringView("$$"), QLatin1StringView("$$"), work);
    if (text.contains(u'$')) {
        text = replaceRegex(text, inlineDollar, [work](QStringView inner) {
            if (work)
                work->simplified += inner.size();
            return simplifyLatex(inner.toString());
        });
    }
    if (text.contains(u'^'))
        text = replaceRegex(text, barePower, toSuperscript);
    return text;
}

} // namespace qelt::AssistantReadableText
