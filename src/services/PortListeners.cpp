#include "services/PortListeners.h"

#include "foundation/NextSignal.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace qelt::ports {

namespace {

// Both tools may sit in an sbin folder that a user's PATH leaves out.
QString findTool(const QString &name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path;
}

// Standard output of a short command; empty when it cannot run.
QCoro::Task<QByteArray> outputOf(QString program, QStringList arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (process.state() == QProcess::Starting)
        co_await NextSignal(&process, &QProcess::started, &QProcess::errorOccurred);
    if (process.state() != QProcess::NotRunning)
        co_await NextSignal(&process, &QProcess::finished);
    co_return process.readAllStandardOutput();
}

} // namespace

QList<qint64> pidsFromLsof(const QByteArray &output)
{
    QList<qint64> pids;
    for (const QByteArray &line : output.split('\n')) {
        bool ok = false;
        const qint64 pid = line.trimmed().toLongLong(&ok);
        if (ok && pid > 0 && !pids.contains(pid))
            pids.append(pid);
    }
    return pids;
}

QList<qint64> pidsFromSs(const QByteArray &output)
{
    static const QRegularExpression pidPattern(QStringLiteral("\\bpid=(\\d+)"));
    QList<qint64> pids;
    auto matches = pidPattern.globalMatch(QString::fromLatin1(output));
    while (matches.hasNext()) {
        const qint64 pid = matches.next().captured(1).toLongLong();
        if (pid > 0 && !pids.contains(pid))
            pids.append(pid);
    }
    return pids;
}

QCoro::Task<QList<qint64>> listeningProcesses(quint16 port)
{
    const QString portText = QString::number(port);
    if (const QString lsof = findTool(QStringLiteral("lsof")); !lsof.isEmpty()) {
        const QStringList arguments{QStringLiteral("-t"), QStringLiteral("-iTCP:") + portText, QStringLiteral("-sTCP:LISTEN")};
        co_return pidsFromLsof(co_await outputOf(lsof, arguments));
    }
    if (const QString ss = findTool(QStringLiteral("ss")); !ss.isEmpty()) {
        const QStringList arguments{QStringLiteral("-Hltnp"), QStringLiteral("sport"), QStringLiteral("="),
                                    QStringLiteral(":") + portText};
        co_return pidsFromSs(co_await outputOf(ss, arguments));
    }
    co_return QList<qint64>{};
}

QStringList commandLine(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    if (bytes.isEmpty())
        return {};
    QStringList arguments;
    for (const QByteArray &argument : bytes.split('\0'))
        arguments.append(QString::fromLocal8Bit(argument));
    return arguments;
}

bool isGatewayLaunch(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return false;
    if (QFileInfo(arguments.first()).fileName() == u"qelt-gateway")
        return true;
    const bool servesApp = arguments.contains(QStringLiteral("app.main:app"));
    const bool runsUvicorn = std::any_of(arguments.begin(), arguments.end(), [](const QString &argument) {
        return QFileInfo(argument).fileName() == u"uvicorn"; // "-m uvicorn" or a uvicorn script
    });
    return servesApp && runsUvicorn;
}

} // namespace qelt::ports
