#include "views/chat/transcript/UnbrokenRuns.h"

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
