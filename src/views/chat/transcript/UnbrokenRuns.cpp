#include "views/chat/transcript/UnbrokenRuns.h"

#include <QTextBoundaryFinder>

namespace qelt {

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
    for (qsizetype j = 0; j < text.size(); ++j) {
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
