#include "views/chat/transcript/UnbrokenRuns.h"

#include <QTextBoundaryFinder>

namespace qelt {

namespace {

bool isBase64Character(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' || u == u'/'
           || u == u'=';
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
