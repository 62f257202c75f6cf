#include "views/chat/transcript/UnbrokenRuns.h"

namespace qelt {

QStringList splitUnbrokenRuns(const QString &text, qsizetype maxRun)
{
    if (text.size() <= maxRun)
        return {text};
    QStringList pieces;
    qsizetype pieceStart = 0;
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isSpace()) {
            run = 0;
            continue;
        }
        if (run >= maxRun && !text.at(i).isLowSurrogate()) {
            pieces.append(text.mid(pieceStart, i - pieceStart));
            pieceStart = i;
            run = 0;
        }
        ++run;
    }
    pieces.append(text.mid(pieceStart));
    return pieces;
}

} // namespace qelt

namespace qelt {

bool hasUnbrokenRun(QStringView text, qsizetype maxRun)
{
    if (text.size() <= maxRun)
        return false;
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > maxRun)
            return true;
    }
    return false;
}

} // namespace qelt
