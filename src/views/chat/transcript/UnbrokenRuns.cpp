#include "views/chat/transcript/UnbrokenRuns.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>

namespace qelt {

namespace {

bool isBase64Character(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' || u == u'/'
           || u == u'=';
}

// Scripts written without spaces whose words are found with a dictionary.
// Qt finds words in Thai only (and only with libthai): in the others a
// paragraph has no place to wrap, and the formatted view wraps it anywhere.
bool wrapsByDictionary(QChar c)
{
    switch (c.script()) {
    case QChar::Script_Thai:
    case QChar::Script_Lao:
    case QChar::Script_Khmer:
    case QChar::Script_Myanmar:
    case QChar::Script_TaiTham:
    case QChar::Script_TaiLe:
    case QChar::Script_NewTaiLue:
    case QChar::Script_TaiViet:
        return true;
    default:
        return false;
    }
}

// Within a run of such a script that the line breaker left whole, a line
// may wrap between any two characters as the reader sees them.
void breakRunsWithoutWords(const QString &context, qsizetype offset, std::vector<bool> &breaks)
{
    std::optional<QTextBoundaryFinder> graphemes;
    qsizetype at = offset;
    while (at < context.size()) {
        if (!wrapsByDictionary(context.at(at))) {
            ++at;
            continue;
        }
        qsizetype start = at;
        while (start > 0 && wrapsByDictionary(context.at(start - 1)))
            --start;
        qsizetype end = at;
        while (end < context.size() && wrapsByDictionary(context.at(end)))
            ++end;
        bool broken = false;
        for (qsizetype j = std::max(at, start + 1); j < end && !broken; ++j)
            broken = breaks[size_t(j - offset)];
        if (!broken) {
            if (!graphemes)
                graphemes.emplace(QTextBoundaryFinder::Grapheme, context);
            for (qsizetype j = std::max(at, start + 1); j < end; ++j) {
                graphemes->setPosition(j);
                if (graphemes->isAtBoundary())
                    breaks[size_t(j - offset)] = true;
            }
        }
        at = end;
    }
}

} // namespace

std::vector<bool> lineBreaks(QStringView before, QStringView text)
{
    std::vector<bool> breaks(size_t(text.size()), false);
    if (text.isEmpty())
        return breaks;
    QString context;
    context.reserve(before.size() + text.size());
    context.append(before);
    context.append(text);
    const qsizetype offset = before.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, context);
    finder.setPosition(offset);
    if (offset > 0 && finder.isAtBoundary())
        breaks[0] = true;
    for (qsizetype at = finder.toNextBoundary(); at > 0 && at < context.size(); at = finder.toNextBoundary())
        breaks[size_t(at - offset)] = true;
    breakRunsWithoutWords(context, offset, breaks);
    // Base64 has places to wrap after its slashes, yet a long stretch of it
    // is one run: nowhere in it is a place a reader would wrap.
    qsizetype stretch = 0;
    for (const QChar c : before)
        stretch = isBase64Character(c) ? stretch + 1 : 0;
    for (qsizetype j = 0; j < text.size(); ++j) {
        if (isBase64Character(text.at(j))) {
            if (stretch >= kBase64Stretch)
                breaks[size_t(j)] = false;
            ++stretch;
        } else {
            stretch = 0;
        }
        if (text.at(j).isSpace())
            breaks[size_t(j)] = true;
    }
    return breaks;
}

bool hasUnbrokenRun(QStringView text, qsizetype maxRun)
{
    if (text.size() <= maxRun)
        return false;
    // White space alone breaks most text: only a run longer without it is
    // read for other break opportunities.
    qsizetype run = 0;
    bool longRun = false;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > maxRun) {
            longRun = true;
            break;
        }
    }
    if (!longRun)
        return false;
    const std::vector<bool> breaks = lineBreaks({}, text);
    run = 0;
    for (const bool wrap : breaks) {
        run = wrap ? 1 : run + 1;
        if (run > maxRun)
            return true;
    }
    return false;
}

} // namespace qelt
