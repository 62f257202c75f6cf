#include "services/ChildProcess.h"

#include "foundation/NextSignal.h"
#include "foundation/Paths.h"
#include "foundation/PrivateFolder.h"
#include "foundation/SecretText.h"
#include "services/ChildRecord.h"
#include "services/ProcessTree.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QFile>
#include <QPair>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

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

namespace {

int msecsLeft(QDeadlineTimer deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX));
}

// What is known of a launch's tree, kept beside its QProcess: the pid is
// gone from QProcess once the child has ended, while some of its tree may
// run on.
struct Launch
{
    QPointer<QProcess> process;
    std::shared_ptr<processtree::Tree> tree;

    bool leaderRuns() const { return process && process->state() != QProcess::NotRunning; }
    // What is left of the tree, noted as seen: a worker its leader's end
    // leaves behind is still known then.
    QList<processtree::ProcessId> left() const
    {
        if (!tree)
            return {};
        QList<processtree::ProcessId> found = processtree::members(*tree);
        tree->seen = found;
        tree->seen.removeAll(tree->leader);
        return found;
    }
    bool anyLeft() const { return leaderRuns() || !left().isEmpty(); }
    void signal(int signal) const { processtree::signalEach(left(), signal); }
};

// Every launch of this run whose tree may still run.
QList<Launch> &launches()
{
    static QList<Launch> all;
    return all;
}

Launch launchOf(QProcess *process)
{
    if (!process)
        return {};
    for (const Launch &launch : launches()) {
        if (launch.process == process)
            return launch;
    }
    return {process, nullptr};
}

} // namespace

void noteLaunchedTrees()
{
    for (const Launch &launch : launches()) {
        if (!launch.tree || launch.tree->leader.pid <= 0)
            continue;
        // Below the leader alone, which is cheap: what carries the mark is found by it anyway.
        QList<processtree::ProcessId> below = processtree::members({launch.tree->leader, {}, launch.tree->seen});
        below.removeAll(launch.tree->leader);
        launch.tree->seen = below;
    }
}

namespace {

void keepNotingTrees()
{
    static QPointer<QTimer> timer;
    if (!QCoreApplication::instance())
        return;
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setInterval(1s);
        QObject::connect(timer, &QTimer::timeout, timer, [] {
            noteLaunchedTrees();
            const bool leaderLeft = std::any_of(launches().cbegin(), launches().cend(), [](const Launch &launch) {
                return launch.tree && launch.tree->leader.pid > 0;
            });
            if (!leaderLeft)
                timer->stop();
        });
    }
    if (!timer->isActive())
        timer->start();
}

// Waits without the event loop: for quit, and for callers that cannot await.
bool waitGone(const QList<Launch> &trees, QDeadlineTimer deadline, int signal = 0)
{
    const auto anyLeft = [&trees] {
        return std::any_of(trees.cbegin(), trees.cend(), [](const Launch &launch) { return launch.anyLeft(); });
    };
    // The signal goes out at least once, however long a look at the tree takes.
    if (signal != 0) {
        for (const Launch &launch : trees)
            launch.signal(signal);
    }
    while (anyLeft()) {
        if (deadline.hasExpired())
            return false;
        for (const Launch &launch : trees) {
            if (signal != 0)
                launch.signal(signal);
            // Lets QProcess see its child end; a short wait either way.
            if (launch.leaderRuns())
                launch.process->waitForFinished(std::min(20, msecsLeft(deadline)));
        }
        ::usleep(10'000);
    }
    return true;
}

} // namespace

void ChildHandle::terminate()
{
    launchOf(m_process).signal(SIGTERM);
}

bool ChildHandle::endBy(QDeadlineTimer deadline)
{
    const Launch launch = launchOf(m_process);
    if (!launch.tree || !launch.anyLeft())
        return true;
    if (waitGone({launch}, deadline))
        return true;
    // New processes of the tree are killed as they show up.
    return waitGone({launch}, QDeadlineTimer(kKillWait), SIGKILL);
}

void endLaunchedChildren(QDeadlineTimer deadline)
{
    launches().removeIf([](const Launch &launch) { return !launch.anyLeft(); });
    const QList<Launch> live = launches();
    for (const Launch &launch : live)
        launch.signal(SIGTERM);
    if (waitGone(live, deadline))
        return;
    // Killed, a tree ends at once unless the kernel holds it; quit does not wait on that.
    waitGone(live, QDeadlineTimer(1s), SIGKILL);
}

QCoro::Task<bool> ChildHandle::end(std::chrono::milliseconds grace) const
{
    // Nothing of `this` after the first wait: the handle may be gone by then.
    const Launch launch = launchOf(m_process);
    if (!launch.tree || !launch.anyLeft())
        co_return true;
    launch.signal(SIGTERM);
    const QDeadlineTimer deadline(grace);
    while (launch.anyLeft() && !deadline.hasExpired())
        co_await QCoro::sleepFor(20ms);
    if (!launch.anyLeft())
        co_return true;
    // New processes of the tree are killed as they show up.
    const QDeadlineTimer killed(kKillWait);
    while (!killed.hasExpired()) {
        launch.signal(SIGKILL);
        co_await QCoro::sleepFor(20ms);
        if (!launch.anyLeft())
            co_return true;
    }
    co_return false;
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
    // A folder that cannot be made, or a link on the way, leaves the output unkept.
    if (!paths::PrivateFolder::open(dataFolder, {QStringLiteral("logs")}))
        return {};
    return dataFolder + QStringLiteral("/logs/") + name + QStringLiteral(".log");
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
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Whatever the server starts stays below this process, and carries the
    // launch's mark, so all of it can be found and ended.
    processtree::becomeSubreaper();
    const QByteArray mark = processtree::newMark();
    environment.insert(QString::fromLatin1(processtree::kMarkVariable), QString::fromLatin1(mark));
    process->setProcessEnvironment(environment);
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent] {
        // Its own group, so quitting ends its workers too; and ended when
        // the client dies, however it dies. The reaper of its own orphans,
        // so whatever it starts stays below it while it runs.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        if (::getppid() != parent)
            ::_exit(127);
    });

    // The previous launch's output stays for one more launch.
    if (!logPath.isEmpty()) {
        QFile::remove(logPath + QStringLiteral(".1"));
        QFile::rename(logPath, logPath + QStringLiteral(".1"));
    }
    auto log = std::make_shared<QFile>(logPath);
    if (logPath.isEmpty() || !log->open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        log.reset();
    // Its output may echo a key it was given: it is written with every key
    // hidden, however its reads cut one, a line once it has ended.
    struct LogState
    {
        qint64 written = 0;
        QStringDecoder decoder{QStringDecoder::Utf8};
        text::SecretStream stream;
    };
    auto logState = std::make_shared<LogState>();
    const auto writeLog = [log, logState](const QByteArray &output, bool all) {
        LogState &state = *logState;
        if (!log || state.written >= kMaxChildLogBytes)
            return;
        const QByteArray shown = state.stream.take(state.decoder.decode(output), all).toUtf8();
        if (shown.isEmpty())
            return;
        const QByteArray kept = shown.left(kMaxChildLogBytes - state.written);
        log->write(kept);
        state.written += kept.size();
        if (state.written >= kMaxChildLogBytes)
            log->write("\n[further output not kept]\n");
        log->flush();
    };
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [process, writeLog] { writeLog(process->readAllStandardOutput(), false); });
    QObject::connect(process, &QProcess::finished, process,
                     [process, writeLog] { writeLog(process->readAllStandardOutput(), true); });

    process->start();
    // Whether exec succeeded arrives through the event loop.
    if (process->state() == QProcess::Starting)
        co_await NextSignal(process, &QProcess::started, &QProcess::errorOccurred);
    if (process->state() == QProcess::NotRunning) {
        const QString why = process->errorString();
        process->deleteLater();
        co_return Error::generic(why);
    }
    const pid_t leader = pid_t(process->processId());
    auto tree = std::make_shared<processtree::Tree>();
    tree->leader = {leader, processtree::statOf(leader).value_or(processtree::ProcessStat{}).startTicks};
    tree->mark = mark;
    // Its workers go with it, however it ended: nothing is left unrecorded.
    // Its pid is free once it has ended, so it names nothing of ours from then on.
    QObject::connect(process, &QProcess::finished, process, [tree] {
        noteLaunchedTrees();
        // Its group's number stays taken while the group has a member, so
        // they are still its own at this moment; noted before it is forgotten.
        for (const processtree::ProcessId &member : processtree::groupMembers(tree->leader.pid)) {
            if (!tree->seen.contains(member))
                tree->seen.append(member);
        }
        tree->leader = {};
        processtree::signalAll(*tree, SIGKILL);
        // Those left to this process are reaped once they have ended.
        QTimer::singleShot(500ms, [tree] { processtree::members(*tree); });
    });
    launches().removeIf([](const Launch &launch) { return !launch.anyLeft(); });
    launches().append({process, tree});
    keepNotingTrees();
    // Recorded so that a later run can end it should this one die first.
    if (const auto entry = recordPath.isEmpty() ? std::nullopt : childrecord::entryForChild(process->processId(), mark)) {
        childrecord::add(recordPath, *entry);
        QObject::connect(process, &QProcess::finished, process,
                         [recordPath, entry = *entry] { childrecord::remove(recordPath, entry); });
    }
    co_return ChildHandle(process);
}

} // namespace qelt
