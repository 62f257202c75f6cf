#pragma once

#include "foundation/Result.h"
#include "services/ServerLaunch.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QPointer>
#include <QProcessEnvironment>

#include <chrono>

class QProcess;

namespace qelt {

// A server process a manager launched, run by a supervisor (qelt-supervise)
// that is the reaper of everything the server starts: when the server ends,
// when the supervisor is asked to stop and when the client dies, however it
// dies, the supervisor ends every process below it and exits only once none
// is left. The handle holds the supervisor, in a process group of its own;
// it ends as the server did. Its output goes to a log file (see
// startChild), its input is empty. Dropping the handle never ends the
// child: a running QProcess would kill and wait for it when destroyed, so
// the object lives on until the child has finished.
class ChildHandle
{
public:
    ChildHandle() = default;
    explicit ChildHandle(QProcess *process) : m_process(process) {}
    ChildHandle(ChildHandle &&other) noexcept;
    ChildHandle &operator=(ChildHandle &&other) noexcept;
    ChildHandle(const ChildHandle &) = delete;
    ChildHandle &operator=(const ChildHandle &) = delete;
    ~ChildHandle() { release(); }

    explicit operator bool() const { return m_process != nullptr; }
    bool isRunning() const;
    qint64 processId() const;

    // SIGTERM to the child's tree; returns at once.
    void terminate();
    // Waits until `deadline` for the tree to end, then SIGKILLs what is left
    // and waits kKillWait more at most. True when nothing of it is left.
    bool endBy(QDeadlineTimer deadline);
    // SIGTERM to the child's tree, SIGKILL to what is left of it after
    // `grace`; returns once none of it is left, or false kKillWait after the
    // SIGKILL when some of it still is. The handle keeps the child until then.
    // Safe to await when the handle may go meanwhile.
    QCoro::Task<bool> end(std::chrono::milliseconds grace) const;
    // Forgets the child, which keeps running.
    void release();
    // Whether this handle still holds the child `other` held when taken.
    bool holds(const QPointer<QProcess> &other) const;
    QPointer<QProcess> watch() const;

private:
    QProcess *m_process = nullptr;
};

// How long a killed tree may take to be gone before it is given up on.
inline constexpr std::chrono::milliseconds kKillWait{3000};

// For quit: every child this run launched whose tree still runs, released
// ones included, gets SIGTERM to its tree; what runs at `deadline` is killed.
// Returns within about a second after `deadline` whatever the children do.
void endLaunchedChildren(QDeadlineTimer deadline);

// "<dataFolder>/logs/<name>.log"; the folder is made private. Empty when
// it cannot be made, or a link stands at its place or the data folder's.
QString childLogPath(const QString &dataFolder, const QString &name);

// At most this much of one launch's output is kept in its log.
inline constexpr qint64 kMaxChildLogBytes = 1'000'000;

// Starts the launch under its supervisor with `environment` in place of the
// inherited one; the error text is the platform's description of why it
// could not start. The
// output goes to `logPath` (private; the previous launch's log moves to
// "<logPath>.1"), up to kMaxChildLogBytes. The child stays in the record at
// `recordPath` (see ChildRecord.h) while it runs, unless that is empty.
QCoro::Task<Result<ChildHandle>> startChild(ServerLaunch launch, QProcessEnvironment environment, QString logPath,
                                            QString recordPath);

} // namespace qelt
