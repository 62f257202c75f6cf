#include "services/ChildProcess.h"

#include "foundation/NextSignal.h"
#include "foundation/Paths.h"
#include "services/ChildRecord.h"

#include <QCoroTimer>
#include <QFile>
#include <QPair>
#include <QProcess>

#include <algorithm>
#include <climits>
#include <csignal>
#include <memory>

#include <sys/prctl.h>
#include <unistd.h>

namespace qelt {

using namespace std::chrono_literals;

ChildHandle::ChildHandle(ChildHandle &&other) noexcept
    : m_process(std::exchange(other.m_process, nullptr))
{
}

ChildHandle &ChildHandle::operator=(ChildHandle &&other) noexcept
{
    if (this != &other) {
        release();
        m_process = std::exchange(other.m_process, nullptr);
    }
    return *this;
}

bool ChildHandle::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 ChildHandle::processId() const
{
    return m_process ? m_process->processId() : 0;
}

void ChildHandle::terminate()
{
    // The group: a server's own workers go with it.
    if (isRunning() && m_process->processId() > 0)
        ::kill(-pid_t(m_process->processId()), SIGTERM);
}

namespace {

int msecsLeft(QDeadlineTimer deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX));
}

// Every child this run launched, until it is gone.
QList<QPointer<QProcess>> &launchedChildren()
{
    static QList<QPointer<QProcess>> children;
    return children;
}

} // namespace

void ChildHandle::endBy(QDeadlineTimer deadline)
{
    if (!isRunning())
        return;
    const qint64 pid = m_process->processId();
    if (m_process->waitForFinished(msecsLeft(deadline)))
        return;
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    m_process->waitForFinished(1000);
}

void endLaunchedChildren(QDeadlineTimer deadline)
{
    QList<QPair<QPointer<QProcess>, pid_t>> live;
    for (const QPointer<QProcess> &process : std::as_const(launchedChildren())) {
        if (process && process->state() != QProcess::NotRunning && process->processId() > 0)
            live.append({process, pid_t(process->processId())});
    }
    for (const auto &[process, group] : live)
        ::kill(-group, SIGTERM);
    for (const auto &[process, group] : live) {
        if (process && process->state() != QProcess::NotRunning && !process->waitForFinished(msecsLeft(deadline)))
            ::kill(-group, SIGKILL);
    }
    // Killed, a child ends at once unless the kernel holds it; quit does not wait on that.
    const QDeadlineTimer killed(1s);
    for (const auto &[process, group] : live) {
        if (process && process->state() != QProcess::NotRunning)
            process->waitForFinished(msecsLeft(killed));
    }
}

QCoro::Task<void> ChildHandle::end(std::chrono::milliseconds grace) const
{
    // Nothing of `this` after the first wait: the handle may be gone by then.
    const QPointer<QProcess> process(m_process);
    const auto running = [&process] { return process && process->state() != QProcess::NotRunning; };
    if (!running())
        co_return;
    const pid_t group = pid_t(process->processId());
    if (group > 0)
        ::kill(-group, SIGTERM);
    const QDeadlineTimer deadline(grace);
    while (running() && !deadline.hasExpired())
        co_await QCoro::sleepFor(20ms);
    if (running() && group > 0)
        ::kill(-group, SIGKILL);
    while (running())
        co_await QCoro::sleepFor(20ms);
}

QPointer<QProcess> ChildHandle::watch() const
{
    return m_process;
}

bool ChildHandle::holds(const QPointer<QProcess> &other) const
{
    return other && other.data() == m_process;
}

void ChildHandle::release()
{
    QProcess *process = std::exchange(m_process, nullptr);
    if (!process)
        return;
    if (process->state() == QProcess::NotRunning)
        process->deleteLater();
    else
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

QString childLogPath(const QString &dataFolder, const QString &name)
{
    const QString folder = dataFolder + QStringLiteral("/logs");
    // A folder that cannot be made leaves the output unkept.
    (void)paths::ensurePrivateFolder(dataFolder);
    (void)paths::ensurePrivateFolder(folder);
    return folder + u'/' + name + QStringLiteral(".log");
}

QCoro::Task<Result<ChildHandle>> startChild(ServerLaunch launch, QProcessEnvironment environment, QString logPath,
                                            QString recordPath)
{
    // No parent: the child outlives whatever launched it.
    auto *process = new QProcess;
    process->setProgram(launch.executable);
    process->setArguments(launch.arguments);
    if (!launch.workingDirectory.isEmpty())
        process->setWorkingDirectory(launch.workingDirectory);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent] {
        // Its own group, so quitting ends its workers too; and ended when
        // the client dies, however it dies.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
    });

    // The previous launch's output stays for one more launch.
    QFile::remove(logPath + QStringLiteral(".1"));
    QFile::rename(logPath, logPath + QStringLiteral(".1"));
    auto log = std::make_shared<QFile>(logPath);
    if (!log->open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        log.reset();
    auto written = std::make_shared<qint64>(0);
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, log, written] {
        const QByteArray output = process->readAllStandardOutput();
        if (!log || *written >= kMaxChildLogBytes)
            return;
        const QByteArray kept = output.left(kMaxChildLogBytes - *written);
        log->write(kept);
        *written += kept.size();
        if (*written >= kMaxChildLogBytes)
            log->write("\n[further output not kept]\n");
        log->flush();
    });

    process->start();
    // Whether exec succeeded arrives through the event loop.
    if (process->state() == QProcess::Starting)
        co_await NextSignal(process, &QProcess::started, &QProcess::errorOccurred);
    if (process->state() == QProcess::NotRunning) {
        const QString why = process->errorString();
        process->deleteLater();
        co_return Error::generic(why);
    }
    // Its workers go with it, however it ended: nothing is left unrecorded.
    const pid_t group = pid_t(process->processId());
    QObject::connect(process, &QProcess::finished, process, [group] { ::kill(-group, SIGKILL); });
    launchedChildren().removeIf([](const QPointer<QProcess> &kept) { return !kept; });
    launchedChildren().append(process);
    // Recorded so that a later run can end it should this one die first.
    if (const auto entry = recordPath.isEmpty() ? std::nullopt : childrecord::entryForChild(process->processId())) {
        childrecord::add(recordPath, *entry);
        QObject::connect(process, &QProcess::finished, process,
                         [recordPath, entry = *entry] { childrecord::remove(recordPath, entry); });
    }
    co_return ChildHandle(process);
}

} // namespace qelt
