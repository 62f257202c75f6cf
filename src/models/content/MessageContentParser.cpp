#include "models/content/MessageContentParser.h"

#include "foundation/Text.h"
#include "models/content/ClaimedRanges.h"

#include <QRegularExpression>

#include <algorithm>

namespace qelt::MessageContentParser {

namespace {

// (*ANY): CR, LF, CRLF, NEL, U+2028 and U+2029 all end a line for ^ and $.
const QRegularExpression &fencePattern()
{
    static const QRegularExpression re = [] {
        QRegularExpression compiled(QStringLiteral("(*ANY)(?m)^[ \\t]*```([^\\n`]*)\\r?\\n([\\s\\S]*?)^[ \\t]*```[ \\t]*$"));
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
    static const QRegularExpression re = text::unicodeRegex(QStringLiteral("!\\[([^\\]]*)\\]\\(([^)]+)\\)"));
    return re;
}

struct Hit
{
    qsizetype start;
    qsizetype length;
    MessageSegment segment;
};

// Carriage returns and line feeds off both ends only; indentation stays.
QString stripLineBreaks(QStringView body)
{
    qsizetype from = 0;
    qsizetype to = body.size();
    auto isBreak = [](QChar c) { return c == u'\r' || c == u'\n'; };
    while (from < to && isBreak(body[from]))
        ++from;
    while (to > from && isBreak(body[to - 1]))
        --to;
    return body.sliced(from, to - from).toString();
}

class Parse
{
public:
    Parse(const QString &text, const SvgLinkReader &reader) : m_text(text), m_safe(text::regexSafe(text)), m_reader(reader)
    {
    }

    QList<MessageSegment> run()
    {
        fences(fencePattern());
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
        auto it = pattern.globalMatch(m_safe);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (match.capturedStart(1) < 0 || match.capturedStart(2) < 0)
                continue;
            considerFence(match);
        }
    }

    void considerFence(const QRegularExpressionMatch &match)
    {
        const qsizetype start = match.capturedStart(0);
        const qsizetype length = match.capturedLength(0);
        if (!m_claims.claim(start, length))
            return;
        const QString lang = slice(match, 1).trimmed().toLower();
        const QString body = stripLineBreaks(QStringView(m_text).sliced(match.capturedStart(2), match.capturedLength(2)));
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
        const qsizetype lastClose = m_safe.lastIndexOf(QLatin1String("</svg>"), -1, Qt::CaseInsensitive);
        if (lastClose < 0)
            return;
        const QStringView searched = QStringView(m_safe).first(lastClose + 6);
        auto it = svgTagPattern().globalMatch(searched);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (m_claims.claim(match.capturedStart(0), match.capturedLength(0)))
                m_hits.append({match.capturedStart(0), match.capturedLength(0), MessageSegment::svg(cleanSvg(slice(match, 0)))});
        }
    }

    void imageLinks()
    {
        auto it = imagePattern().globalMatch(m_safe);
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
