#include "webdiagram/WebEngineSetup.h"

#include <QList>

#include <unistd.h>

namespace qelt {

namespace {

bool hasFlag(const QByteArray &flags, const QByteArray &flag)
{
    for (const QByteArray &word : flags.split(' ')) {
        if (word == flag || word.startsWith(flag + '='))
            return true;
    }
    return false;
}

QByteArray withFlag(const QByteArray &flags, const QByteArray &flag)
{
    const QByteArray trimmed = flags.trimmed();
    return trimmed.isEmpty() ? flag : trimmed + ' ' + flag;
}

} // namespace

QByteArray chromiumFlagsWithRendererLimit(const QByteArray &flags)
{
    static const QByteArray kFlag = QByteArrayLiteral("--renderer-process-limit");
    return hasFlag(flags, kFlag) ? flags : withFlag(flags, kFlag + "=1");
}

QByteArray chromiumFlagsWithoutZygote(const QByteArray &flags, bool sandboxOff)
{
    static const QByteArray kFlag = QByteArrayLiteral("--no-zygote");
    if (!sandboxOff && !hasFlag(flags, QByteArrayLiteral("--no-sandbox")))
        return flags;
    return hasFlag(flags, kFlag) ? flags : withFlag(flags, kFlag);
}

void prepareWebEngine()
{
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const QByteArray flags = chromiumFlagsWithRendererLimit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            chromiumFlagsWithoutZygote(flags, qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")));
}

} // namespace qelt
