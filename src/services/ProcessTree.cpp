#include "services/ProcessTree.h"

#include "foundation/ProcStat.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace qelt::processtree {

namespace {

std::function<bool(pid_t, int)> &signalGate()
{
    static std::function<bool(pid_t, int)> gate;
    return gate;
}

bool ownedByUs(pid_t pid)
{
    struct stat info = {};
    return ::stat(QByteArray("/proc/" + QByteArray::number(pid)).constData(), &info) == 0 && info.st_uid == ::geteuid();
}

bool environmentHolds(pid_t pid, const QByteArray &entry)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Bounded: an environment is a few kilobytes, the mark comes early or not at all.
    const QByteArray environment = '\0' + file.read(1 << 20);
    return environment.contains('\0' + entry + '\0') || environment.endsWith('\0' + entry);
}

QByteArray markEntry(const QByteArray &mark)
{
    return QByteArray(kMarkVariable) + '=' + mark;
}

// Every process of this user but this one, by pid.
QHash<pid_t, ProcessStat> ownProcesses()
{
    const pid_t self = ::getpid();
    QHash<pid_t, ProcessStat> ours;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number || pid <= 0 || pid == self || !ownedByUs(pid))
            continue;
        if (const auto stat = statOf(pid))
            ours.insert(pid, *stat);
    }
    return ours;
}

} // namespace

std::optional<ProcessStat> statOf(qint64 pid)
{
    // "state ppid pgrp …"; the start time is the 20th.
    const std::optional<QByteArrayList> read = procStatFields(pid);
    if (!read)
        return std::nullopt;
    const QByteArrayList &fields = *read;
    if (fields.size() < 20 || fields[0].size() != 1)
        return std::nullopt;
    bool parentOK = false;
    bool groupOK = false;
    bool ticksOK = false;
    ProcessStat stat{fields[0][0], pid_t(fields[1].toInt(&parentOK)), pid_t(fields[2].toInt(&groupOK)),
                     fields[19].toULongLong(&ticksOK)};
    if (!parentOK || !groupOK || !ticksOK)
        return std::nullopt;
    return stat;
}

QByteArray newMark()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

bool carriesMark(pid_t pid, const QByteArray &mark)
{
    if (pid <= 0 || mark.isEmpty() || !ownedByUs(pid))
        return false;
    return environmentHolds(pid, markEntry(mark));
}

QList<ProcessId> members(const Tree &tree)
{
    const QHash<pid_t, ProcessStat> ours = ownProcesses();
    const auto stillIs = [&ours](const ProcessId &process) {
        const auto found = ours.constFind(process.pid);
        return process.pid > 0 && found != ours.constEnd() && found->startTicks == process.startTicks;
    };
    // A pid that another process has taken roots nothing: neither its group nor its descendants are ours.
    const bool leaderIsOurs = stillIs(tree.leader);
    QSet<pid_t> roots;
    if (leaderIsOurs)
        roots.insert(tree.leader.pid);
    for (const ProcessId &process : tree.seen) {
        if (stillIs(process))
            roots.insert(process.pid);
    }
    const QByteArray entry = markEntry(tree.mark);
    const auto below = [&](pid_t pid) {
        // Parents are walked within our own processes only; a loop cannot last.
        for (int depth = 0; depth < 64 && pid > 1; ++depth) {
            if (roots.contains(pid))
                return true;
            const auto found = ours.constFind(pid);
            if (found == ours.constEnd())
                return false;
            pid = found->parent;
        }
        return false;
    };
    QList<ProcessId> found;
    for (auto it = ours.cbegin(); it != ours.cend(); ++it) {
        const pid_t pid = it.key();
        const bool belongs = (leaderIsOurs && it->group == tree.leader.pid) || below(pid)
            || (!tree.mark.isEmpty() && !it->ended() && environmentHolds(pid, entry));
        if (belongs && !it->ended())
            found.append({pid, it->startTicks});
    }
    return found;
}

int signalAll(const Tree &tree, int signal)
{
    const QList<ProcessId> found = members(tree);
    signalEach(found, signal);
    return int(found.size());
}

void signalEach(const QList<ProcessId> &processes, int signal)
{
    for (const ProcessId &process : processes) {
        // Looked at again right before the signal: a pid freed meanwhile and
        // taken by another process is spared.
        const auto stat = statOf(process.pid);
        if (!stat || stat->startTicks != process.startTicks || !ownedByUs(process.pid))
            continue;
        if (!signalGate() || signalGate()(process.pid, signal))
            ::kill(process.pid, signal);
    }
}

void signalSupervisor(const ProcessId &supervisor, int signal)
{
    signalEach({supervisor}, SIGCONT);
    signalEach({supervisor}, signal);
}

void setSignalGate(std::function<bool(pid_t, int)> gate)
{
    signalGate() = std::move(gate);
}

} // namespace qelt::processtree
