#include "models/content/MessageContentParser.h"

#include "foundation/Text.h"
#include "models/content/ClaimedRanges.h"

#include <QRegularExpression>

#include <algorithm>

namespace qelt::MessageContentParser {

namespace {

// (*ANY): CR, LF, CRLF, NEL, U+2028 and U+2029 all end a line for ^ and $.
// \G: tried only at the offset given (anchoring by match option would lose
// the compiled matcher).
const QRegularExpression &fencePattern()
{
    static const QRegularExpression re = [] {
        QRegularExpression compiled(QStringLiteral("(*ANY)(?m)\\G^[ \\t]*```([^\\n`]*)\\r?\\n([\\s\\S]*?)^[ \\t]*```[ \\t]*$"));
        compiled.optimize();
        return compiled;
    }();
    return re;
}

const QRegularExpression &svgTagPattern()
{
    static const QRegularExpression re = text::unicodeRegex(QStringLiteral("<svg\\b[\\s\\S]*?</svg>"), true);
    return re;
}

const QRegularExpression &imagePattern()
{
    static const QRegularExpression re = [] {
        QRegularExpression compiled(QStringLiteral("!\\[([^\\]]*)\\]\\(([^)]+)\\)"));
        compiled.optimize();
        return compiled;
    }();
    return re;
}

// The next `needle` at or after `from`: the vectorised search for its first
// character, then a comparison.
qsizetype nextOccurrence(QStringView text, QLatin1StringView needle, qsizetype from)
{
    const QChar first(needle.front());
    for (qsizetype at = text.indexOf(first, from); at >= 0; at = text.indexOf(first, at + 1)) {
        if (text.sliced(at).startsWith(needle))
            return at;
    }
    return -1;
}

struct Hit
{
    qsizetype start;
    qsizetype length;
    MessageSegment segment;
};

// Carriage returns and line feeds off both ends only; indentation stays.
QStringView stripLineBreaks(QStringView body)
{
    qsizetype from = 0;
    qsizetype to = body.size();
    auto isBreak = [](QChar c) { return c == u'\r' || c == u'\n'; };
    while (from < to && isBreak(body[from]))
        ++from;
    while (to > from && isBreak(body[to - 1]))
        --to;
    return body.sliced(from, to - from);
}

class Parse
{
public:
    Parse(const QString &text, const SvgLinkReader &reader) : m_text(text), m_safe(text::regexSafe(text)), m_reader(reader)
    {
    }

    QList<MessageSegment> run()
    {
        lineAnchoredFences();
        // Also fences that open or close inside a line.
        static const QRegularExpression unanchored = [] {
            QRegularExpression compiled(QStringLiteral("```([^\\n`]*)\\r?\\n([\\s\\S]*?)```"));
            compiled.optimize();
            return compiled;
        }();
        fences(unanchored);
        svgElements();
        imageLinks();
        std::stable_sort(m_hits.begin(), m_hits.end(), [](const Hit &a, const Hit &b) { return a.start < b.start; });
        return assemble();
    }

private:
    void fences(const QRegularExpression &pattern)
    {
        auto it = pattern.globalMatch(m_safe, 0, QRegularExpression::NormalMatch,
                                      QRegularExpression::DontCheckSubjectStringMatchOption);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (match.capturedStart(1) < 0 || match.capturedStart(2) < 0)
                continue;
            considerFence(match);
        }
    }

    // What a global match of the line-anchored pattern finds, trying it only
    // where a line opens with a fence (found by a vectorised search) instead
    // of at every line of a long reply.
    void lineAnchoredFences()
    {
        const QLatin1StringView ticks("```");
        qsizetype from = 0;
        for (qsizetype at = nextOccurrence(m_safe, ticks, 0); at >= 0;
             at = nextOccurrence(m_safe, ticks, std::max(at + 1, from))) {
            qsizetype start = at;
            while (start > 0 && (m_safe.at(start - 1) == u' ' || m_safe.at(start - 1) == u'\t'))
                --start;
            if (start < from || !isLineStart(start))
                continue;
            // The text was made valid UTF-16 once; no need to check it per try.
            const QRegularExpressionMatch match = fencePattern().match(
                m_safe, start, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption);
            if (!match.hasMatch())
                continue;
            from = match.capturedEnd(0);
            if (match.capturedStart(1) >= 0 && match.capturedStart(2) >= 0)
                considerFence(match);
        }
    }

    // Where ^ matches under (*ANY): after CR, LF, CRLF, VT, FF, NEL, U+2028 or U+2029.
    bool isLineStart(qsizetype position) const
    {
        if (position == 0)
            return true;
        switch (m_safe.at(position - 1).unicode()) {
        case u'\n': case 0x0B: case 0x0C: case 0x85: case 0x2028: case 0x2029:
            return true;
        case u'\r':
            return m_safe.at(position) != u'\n';
        default:
            return false;
        }
    }

    void considerFence(const QRegularExpressionMatch &match)
    {
        const qsizetype start = match.capturedStart(0);
        const qsizetype length = match.capturedLength(0);
        if (!m_claims.claim(start, length))
            return;
        const QString lang = slice(match, 1).trimmed().toLower();
        const QStringView body = stripLineBreaks(QStringView(m_text).sliced(match.capturedStart(2), match.capturedLength(2)));
        if (!body.isEmpty()) {
            if (auto segment = classifyFence(lang, body)) {
                m_hits.append({start, length, std::move(*segment)});
                return;
            }
        }
        m_claims.release(start, length);
    }

    void svgElements()
    {
        // A match ends at a closing tag: none after a point, no match from there.
        const qsizetype lastClose = lastClosingTag();
        if (lastClose < 0)
            return;
        const QStringView searched = QStringView(m_safe).first(lastClose + 6);
        auto it = svgTagPattern().globalMatch(searched, 0, QRegularExpression::NormalMatch,
                                              QRegularExpression::DontCheckSubjectStringMatchOption);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (m_claims.claim(match.capturedStart(0), match.capturedLength(0)))
                m_hits.append({match.capturedStart(0), match.capturedLength(0), MessageSegment::svg(cleanSvg(slice(match, 0)))});
        }
    }

    // The last "</svg>" in any letter case, found through the vectorised
    // search for "</": a case-insensitive search is many times slower over a
    // long reply.
    qsizetype lastClosingTag() const
    {
        qsizetype last = -1;
        for (qsizetype at = nextOccurrence(m_safe, QLatin1StringView("</"), 0); at >= 0;
             at = nextOccurrence(m_safe, QLatin1StringView("</"), at + 2)) {
            if (QStringView(m_safe).sliced(at).startsWith(QLatin1StringView("</svg>"), Qt::CaseInsensitive))
                last = at;
        }
        return last;
    }

    void imageLinks()
    {
        auto it = imagePattern().globalMatch(m_safe, 0, QRegularExpression::NormalMatch,
                                             QRegularExpression::DontCheckSubjectStringMatchOption);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (match.capturedStart(1) < 0 || match.capturedStart(2) < 0)
                continue;
            if (!m_claims.claim(match.capturedStart(0), match.capturedLength(0)))
                continue;
            const QString alt = slice(match, 1);
            const QString target = slice(match, 2);
            MessageSegment segment = MessageSegment::image(target, alt);
            if (auto svg = svgPayload(target, m_reader))
                segment = MessageSegment::svg(cleanSvg(std::move(*svg)));
            m_hits.append({match.capturedStart(0), match.capturedLength(0), std::move(segment)});
        }
    }

    QList<MessageSegment> assemble() const
    {
        QList<MessageSegment> out;
        qsizetype cursor = 0;
        auto textUpTo = [&](qsizetype end) {
            if (cursor >= end)
                return;
            QString run = QStringView(m_text).sliced(cursor, end - cursor).trimmed().toString();
            if (!run.isEmpty())
                out.append(MessageSegment::textRun(std::move(run)));
        };
        for (const Hit &hit : m_hits) {
            textUpTo(hit.start);
            out.append(hit.segment);
            cursor = hit.start + hit.length;
        }
        textUpTo(m_text.size());
        return out;
    }

    // Captured text from the reply as written (the safe copy only differs in
    // lone surrogates).
    QString slice(const QRegularExpressionMatch &match, int group) const
    {
        return m_text.sliced(match.capturedStart(group), match.capturedLength(group));
    }

    const QString &m_text;
    const QString m_safe;
    const SvgLinkReader &m_reader;
    ClaimedRanges m_claims;
    QList<Hit> m_hits;
};

} // namespace

QList<MessageSegment> segments(const QString &text, const SvgLinkReader &readSvgLink)
{
    if (text.isEmpty())
        return {};
    return Parse(text, readSvgLink).run();
}

} // namespace qelt::MessageContentParser
