#include "services/ToolLookup.h"

#include "foundation/NextSignal.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

namespace qelt::tools {

namespace {

std::optional<QString> atFixedPath(const QStringList &fixedPaths)
{
    for (const QString &path : fixedPaths) {
        const QFileInfo info(path);
        if (info.isFile() && info.isExecutable())
            return path;
    }
    return std::nullopt;
}

void prepareWhich(QProcess &process, const QString &name)
{
    process.setProgram(QStringLiteral("/usr/bin/env"));
    process.setArguments({QStringLiteral("which"), name});
    process.setStandardInputFile(QProcess::nullDevice());
}

std::optional<QString> pathFromWhich(QProcess &process)
{
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString path = QString(utf8.decode(process.readAllStandardOutput())).trimmed();
    if (utf8.hasError() || path.isEmpty())
        return std::nullopt;
    return path;
}

} // namespace

std::optional<QString> find(const QStringList &fixedPaths, const QString &name)
{
    if (auto path = atFixedPath(fixedPaths))
        return path;
    QProcess process;
    prepareWhich(process, name);
    process.start();
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1))
        return std::nullopt;
    return pathFromWhich(process);
}

QCoro::Task<std::optional<QString>> findAsync(QStringList fixedPaths, QString name)
{
    if (auto path = atFixedPath(fixedPaths))
        co_return path;
    QProcess process;
    prepareWhich(process, name);
    process.start();
    if (process.state() == QProcess::Starting)
        co_await NextSignal(&process, &QProcess::started, &QProcess::errorOccurred);
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart)
        co_return std::nullopt;
    if (process.state() != QProcess::NotRunning)
        co_await NextSignal(&process, &QProcess::finished);
    co_return pathFromWhich(process);
}

} // namespace qelt::tools
