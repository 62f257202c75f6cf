#include "services/ChildProcess.h"

#include "foundation/NextSignal.h"
#include "foundation/Paths.h"
#include "foundation/PrivateFolder.h"
#include "foundation/SecretText.h"
#include "services/ChildRecord.h"
#include "services/ProcessTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>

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

// A launch while its supervisor may run.
struct Launch
{
    QPointer<QProcess> process;
    processtree::ProcessId supervisor;

    bool runs() const { return process && process->state() != QProcess::NotRunning; }
    void signal(int signal) const
    {
        if (runs())
            processtree::signalSupervisor(supervisor, signal);
    }
};

// Every launch of this run whose supervisor may still run.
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
    return {};
}

// Waits without the event loop: for quit, and for callers that cannot await.
bool waitGone(const QList<Launch> &live, QDeadlineTimer deadline)
{
    for (;;) {
        bool anyLeft = false;
        for (const Launch &launch : live) {
            // Lets QProcess see its child end; a short wait either way.
            if (launch.runs()) {
                anyLeft = true;
                launch.process->waitForFinished(std::min(20, msecsLeft(deadline)));
            }
        }
        if (!anyLeft)
            return true;
        if (deadline.hasExpired())
            return std::none_of(live.cbegin(), live.cend(), [](const Launch &launch) { return launch.runs(); });
    }
}

// Gently, then at once: true when nothing of the launches is left.
bool endAll(const QList<Launch> &live, QDeadlineTimer deadline, std::chrono::milliseconds killWait)
{
    for (const Launch &launch : live)
        launch.signal(SIGTERM);
    if (waitGone(live, deadline))
        return true;
    for (const Launch &launch : live)
        launch.signal(processtree::kKillTreeNow);
    return waitGone(live, QDeadlineTimer(killWait));
}

} // namespace

void ChildHandle::terminate()
{
    launchOf(m_process).signal(SIGTERM);
}

bool ChildHandle::endBy(QDeadlineTimer deadline)
{
    const Launch launch = launchOf(m_process);
    return !launch.runs() || endAll({launch}, deadline, kKillWait);
}

void endLaunchedChildren(QDeadlineTimer deadline)
{
    launches().removeIf([](const Launch &launch) { return !launch.runs(); });
    // Killed, a tree ends at once unless the kernel holds it; quit does not wait on that.
    endAll(launches(), deadline, 1s);
}

QCoro::Task<bool> ChildHandle::end(std::chrono::milliseconds grace) const
{
    // Nothing of `this` after the first wait: the handle may be gone by then.
    const Launch launch = launchOf(m_process);
    if (!launch.runs())
        co_return true;
    launch.signal(SIGTERM);
    const QDeadlineTimer deadline(grace);
    while (launch.runs() && !deadline.hasExpired())
        co_await QCoro::sleepFor(20ms);
    if (!launch.runs())
        co_return true;
    launch.signal(processtree::kKillTreeNow);
    const QDeadlineTimer killed(kKillWait);
    while (launch.runs() && !killed.hasExpired())
        co_await QCoro::sleepFor(20ms);
    co_return !launch.runs();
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

namespace {

// The reading end of a supervisor's status pipe, closed with the last owner.
class StatusPipe
{
public:
    explicit StatusPipe(int fd) : m_fd(fd) {}
    ~StatusPipe() { ::close(m_fd); }
    StatusPipe(const StatusPipe &) = delete;
    StatusPipe &operator=(const StatusPipe &) = delete;

    // What is there to read now; the end of the pipe sets `ended`.
    QByteArray readAll()
    {
        QByteArray got;
        char buffer[256];
        for (;;) {
            const ssize_t read = ::read(m_fd, buffer, sizeof buffer);
            if (read > 0) {
                got.append(buffer, read);
                continue;
            }
            if (read == 0)
                m_ended = true;
            if (read < 0 && errno == EINTR)
                continue;
            return got;
        }
    }

    // Whatever came after the first line.
    QByteArray rest() { return std::exchange(m_pending, {}) + readAll(); }

    // The first line, without waiting on the UI thread; empty when the pipe
    // ends before one or none comes by `deadline`. The supervisor is woken
    // now and then, should its server have stopped it.
    QCoro::Task<QByteArray> firstLine(processtree::ProcessId supervisor, QDeadlineTimer deadline)
    {
        for (int round = 1;; ++round) {
            m_pending += readAll();
            if (const qsizetype end = m_pending.indexOf('\n'); end >= 0) {
                const QByteArray line = m_pending.left(end);
                m_pending.remove(0, end + 1);
                co_return line;
            }
            if (m_ended || deadline.hasExpired())
                co_return {};
            if (round % 50 == 0)
                processtree::signalSupervisor(supervisor, SIGCONT);
            co_await QCoro::sleepFor(5ms);
        }
    }

private:
    int m_fd;
    bool m_ended = false;
    QByteArray m_pending;
};

// `qelt-supervise` beside this program, unless $QELT_SUPERVISOR names another.
QString supervisorProgram()
{
    const QString overridden = qEnvironmentVariable("QELT_SUPERVISOR");
    if (!overridden.isEmpty())
        return overridden;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("qelt-supervise"));
}

// Kills what carries `mark` until none of it is left, for about a second:
// each killed one may have started another meanwhile.
void endMarked(const QByteArray &mark)
{
    const processtree::Tree marked{{}, mark, {}};
    if (processtree::signalAll(marked, SIGKILL) == 0)
        return;
    auto rounds = std::make_shared<int>(0);
    auto *timer = new QTimer;
    timer->setInterval(20ms);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, marked, rounds] {
        if (processtree::signalAll(marked, SIGKILL) == 0 || ++*rounds >= 50)
            timer->deleteLater();
    });
    timer->start();
}

} // namespace

QCoro::Task<Result<ChildHandle>> startChild(ServerLaunch launch, QProcessEnvironment environment, QString logPath,
                                            QString recordPath)
{
    const QString supervisor = supervisorProgram();
    if (!QFileInfo(supervisor).isExecutable())
        co_return Error::generic(supervisor + QStringLiteral(" is missing"));
    // Its status comes through a pipe of its own: output goes to the log.
    int status[2] = {-1, -1};
    if (::pipe2(status, O_CLOEXEC | O_NONBLOCK) != 0)
        co_return Error::generic(QString::fromLocal8Bit(std::strerror(errno)));
    const int statusOut = status[1];
    auto statusIn = std::make_shared<StatusPipe>(status[0]);

    // No parent: the child outlives whatever launched it.
    auto *process = new QProcess;
    process->setProgram(supervisor);
    process->setArguments(QStringList{QString::number(statusOut), launch.executable} + launch.arguments);
    if (!launch.workingDirectory.isEmpty())
        process->setWorkingDirectory(launch.workingDirectory);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Whatever the server starts carries the launch's mark, so it is known
    // even should it outlive its supervisor.
    const QByteArray mark = processtree::newMark();
    environment.insert(QString::fromLatin1(processtree::kMarkVariable), QString::fromLatin1(mark));
    process->setProcessEnvironment(environment);
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent, statusOut] {
        // Its own group; ended when the client dies, however it dies (the
        // supervisor then ends the whole tree on its own).
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::fcntl(statusOut, F_SETFD, 0);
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
    // Forked by now: the supervisor holds the only writing end.
    ::close(statusOut);
    // Whether exec succeeded arrives through the event loop.
    if (process->state() == QProcess::Starting)
        co_await NextSignal(process, &QProcess::started, &QProcess::errorOccurred);
    if (process->state() == QProcess::NotRunning) {
        const QString why = process->errorString();
        process->deleteLater();
        co_return Error::generic(why);
    }
    const processtree::ProcessId running{pid_t(process->processId()),
                                         processtree::statOf(process->processId()).value_or(processtree::ProcessStat{}).startTicks};
    launches().removeIf([](const Launch &launch) { return !launch.runs(); });
    launches().append({process, running});
    // Whether the server itself could be started.
    // A busy machine may take seconds to fork and exec; a supervisor that
    // hangs still fails the start in the end.
    constexpr std::chrono::seconds kStartReportWait{20};
    const QByteArray said = co_await statusIn->firstLine(running, QDeadlineTimer(kStartReportWait));
    if (!said.startsWith("started ")) {
        const int why = said.startsWith("failed ") ? said.mid(7).trimmed().toInt() : 0;
        // Nothing of it may run: the supervisor is gone, or going once told to.
        // Not waited for here: the window keeps answering, and quit still
        // ends it with every other launch.
        processtree::signalSupervisor(running, processtree::kKillTreeNow);
        ChildHandle(process).release();
        co_return Error::generic(why != 0 ? QStringLiteral("execve: ") + QString::fromLocal8Bit(std::strerror(why))
                                          : QStringLiteral("qelt-supervise did not start the server"));
    }
    // The supervisor ends the tree with its server; should it have been
    // killed outright instead, what carries the mark is ended here.
    QObject::connect(process, &QProcess::finished, process, [statusIn, mark] {
        if (!statusIn->rest().contains("done\n"))
            endMarked(mark);
    });
    // Recorded so that a later run can end it should this one die first.
    if (const auto entry = recordPath.isEmpty() ? std::nullopt : childrecord::entryForChild(process->processId(), mark)) {
        childrecord::add(recordPath, *entry);
        QObject::connect(process, &QProcess::finished, process,
                         [recordPath, entry = *entry] { childrecord::remove(recordPath, entry); });
    }
    co_return ChildHandle(process);
}

} // namespace qelt
