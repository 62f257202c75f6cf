#include "webdiagram/WebEngineSetup.h"

#include <QList>

#include <unistd.h>

namespace qelt {

QByteArray chromiumFlagsWithRendererLimit(const QByteArray &flags)
{
    static const QByteArray kFlag = QByteArrayLiteral("--renderer-process-limit");
    for (const QByteArray &word : flags.split(' ')) {
        if (word == kFlag || word.startsWith(kFlag + '='))
            return flags;
    }
    const QByteArray trimmed = flags.trimmed();
    return trimmed.isEmpty() ? kFlag + "=1" : trimmed + ' ' + kFlag + "=1";
}

void prepareWebEngine()
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", chromiumFlagsWithRendererLimit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

} // namespace qelt
