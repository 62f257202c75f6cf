#include "support/ServerStandIn.h"

#include "services/ChildRecord.h"
#include "services/ProcessTree.h"

#include <QProcess>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>
#include <csignal>

#include <sys/stat.h>

namespace qelt::test {

namespace {

QByteArray shellQuoted(const QString &text)
{
    return '\'' + text.toLocal8Bit().replace('\'', "'\\''") + '\'';
}

} // namespace

QProcessEnvironment StandInSetup::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("QELT_STANDIN_ROUTES"), routes);
    base.insert(QStringLiteral("QELT_STANDIN_RECORD"), recordFile);
    base.insert(QStringLiteral("QELT_STANDIN_REQUESTS"), requestLog);
    if (exitAtOnce)
        base.insert(QStringLiteral("QELT_STANDIN_EXIT"), QString::number(*exitAtOnce));
    else
        base.remove(QStringLiteral("QELT_STANDIN_EXIT"));
    if (sharePort)
        base.insert(QStringLiteral("QELT_STANDIN_SHARE_PORT"), QStringLiteral("1"));
    else
        base.remove(QStringLiteral("QELT_STANDIN_SHARE_PORT"));
    return base;
}

bool writeExecutable(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        return false;
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool writeStandInScript(const QString &path, const QString &standIn, const StandInSetup &setup)
{
    QByteArray script = "#!/bin/sh\n";
    script += "QELT_STANDIN_ROUTES=" + shellQuoted(setup.routes) + "\n";
    script += "QELT_STANDIN_RECORD=" + shellQuoted(setup.recordFile) + "\n";
    script += "QELT_STANDIN_REQUESTS=" + shellQuoted(setup.requestLog) + "\n";
    script += "export QELT_STANDIN_ROUTES QELT_STANDIN_RECORD QELT_STANDIN_REQUESTS\n";
    if (setup.exitAtOnce)
        script += "QELT_STANDIN_EXIT=" + QByteArray::number(*setup.exitAtOnce) + "\nexport QELT_STANDIN_EXIT\n";
    else
        script += "unset QELT_STANDIN_EXIT\n";
    script += setup.sharePort ? "QELT_STANDIN_SHARE_PORT=1\nexport QELT_STANDIN_SHARE_PORT\n"
                              : "unset QELT_STANDIN_SHARE_PORT\n";
    script += "exec " + shellQuoted(standIn) + " \"$0\" \"$@\"\n";
    return writeExecutable(path, script);
}

QList<QJsonObject> readRecords(const QString &recordFile)
{
    QList<QJsonObject> records;
    QFile file(recordFile);
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            records.append(QJsonDocument::fromJson(line).object());
    }
    return records;
}

QStringList readRequests(const QString &requestLog)
{
    QFile file(requestLog);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList requests = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    return requests;
}

qint64 exitedProcessId()
{
    QProcess process;
    process.start(QStringLiteral("true"), {});
    if (!process.waitForStarted())
        qFatal("cannot start true");
    const qint64 pid = process.processId();
    process.waitForFinished();
    return pid;
}

bool rewriteChildRecord(const QString &recordPath, qint64 pid, RecordedRun run)
{
    QList<ChildRecordEntry> entries = childrecord::read(recordPath);
    // The server or a process above it: its supervisor is its parent, or
    // further up when a script started it.
    QList<qint64> upward;
    for (qint64 up = pid; up > 1 && upward.size() < 64; up = supervisorOf(up))
        upward.append(up);
    const auto entry = std::find_if(entries.begin(), entries.end(), [&upward](const auto &e) { return upward.contains(e.pid); });
    if (entry == entries.end())
        return false;
    if (run != RecordedRun::Alive)
        entry->ownerPid = exitedProcessId();
    // Another process at the pid carries nothing of the launch.
    if (run == RecordedRun::OtherStartTime) {
        entry->startTicks += 1;
        entry->mark = processtree::newMark();
    }
    if (run == RecordedRun::OtherBoot)
        entry->bootId = QStringLiteral("00000000-0000-0000-0000-000000000000");
    return childrecord::write(recordPath, entries);
}

qint64 supervisorOf(qint64 server)
{
    const auto stat = processtree::statOf(server);
    return stat ? stat->parent : 0;
}

int permissionBits(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

bool isAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // "pid (name) S ...": the state follows the last ')'.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

bool waitUntilGone(qint64 pid, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (isAlive(pid)) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

ScopedVariable::ScopedVariable(const char *name, const std::optional<QByteArray> &value)
    : m_name(name)
{
    if (qEnvironmentVariableIsSet(name))
        m_saved = qgetenv(name);
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

ScopedVariable::~ScopedVariable()
{
    if (m_saved)
        qputenv(m_name.constData(), *m_saved);
    else
        qunsetenv(m_name.constData());
}

StandInReaper::~StandInReaper()
{
    QList<qint64> pids;
    for (const QString &recordFile : std::as_const(m_recordFiles)) {
        for (const QJsonObject &record : readRecords(recordFile)) {
            const qint64 pid = record.value(QStringLiteral("pid")).toInteger();
            // Only while it still runs the stand-in, in case the id was reused.
            const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
            if (pid > 0 && isAlive(pid) && executable == QFileInfo(m_standIn).canonicalFilePath()) {
                // Its supervisor ends once it has; the one a manager holds is its parent.
                const qint64 supervisor = supervisorOf(pid);
                if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(supervisor)).symLinkTarget().endsWith(u"/qelt-supervise"))
                    pids.append(supervisor);
                ::kill(pid_t(pid), SIGKILL);
            }
            pids.append(pid);
        }
    }
    // Let Qt reap them, so the QProcess objects a manager let go of see
    // their end and delete themselves.
    QDeadlineTimer deadline(10000);
    for (const qint64 pid : std::as_const(pids)) {
        while (QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)) && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
    }
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace qelt::test
