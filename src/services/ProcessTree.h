#pragma once

#include <QByteArray>
#include <QList>

#include <csignal>
#include <functional>
#include <optional>

#include <sys/types.h>

namespace qelt::processtree {

// Carries a launch's mark into the environment of the child and of whatever
// it starts, so its processes are known even once they have left its group
// or outlived the run that launched them.
inline constexpr char kMarkVariable[] = "QELT_LAUNCH_MARK";

// A launch's supervisor (qelt-supervise) ends its server's whole tree when
// the server ends or it is asked to: SIGTERM asks for a gentle end, this
// signal kills the tree at once. It exits only once none of the tree is left.
inline constexpr int kKillTreeNow = SIGUSR1;

// What /proc/<pid>/stat tells of a process.
struct ProcessStat
{
    char state = 0; // 'Z' or 'X': ended, not yet reaped
    pid_t parent = 0;
    pid_t group = 0;
    quint64 startTicks = 0; // clock ticks since boot
    bool ended() const { return state == 'Z' || state == 'X'; }
};
std::optional<ProcessStat> statOf(qint64 pid);

// A new random mark: 32 hex digits.
QByteArray newMark();

// Whether `pid` runs as this user with `mark` in its environment.
bool carriesMark(pid_t pid, const QByteArray &mark);

// One process for as long as it runs: a pid names another process once it
// is reused, the pid with its start time never does.
struct ProcessId
{
    pid_t pid = 0;
    quint64 startTicks = 0;
    bool operator==(const ProcessId &) const = default;
};

// What a launch's processes are known by.
struct Tree
{
    ProcessId leader;    // none once it has ended
    QByteArray mark;     // carried by whatever keeps the launch's environment
    QList<ProcessId> seen; // met below the leader while it ran
};

// The live processes of this user that belong to `tree`: while the leader's
// pid still has its start time, the leader, its group and its descendants;
// each process seen below it that still runs with its start time, and its
// descendants; any process carrying the mark. Never this process. Zombies
// do not count.
QList<ProcessId> members(const Tree &tree);

// Sends `signal` to every member; answers how many there were.
int signalAll(const Tree &tree, int signal);
// Sends `signal` to each of `processes` that still runs with its start time.
void signalEach(const QList<ProcessId> &processes, int signal);

// Sends `signal` to a launch's supervisor while it runs with its start time;
// stopped by one of its tree meanwhile, it is woken first.
void signalSupervisor(const ProcessId &supervisor, int signal);

// For tests: decides whether a signal reaches a process, to stand for one
// the kernel will not let die. Empty: every signal is sent.
void setSignalGate(std::function<bool(pid_t pid, int signal)> gate);

} // namespace qelt::processtree
