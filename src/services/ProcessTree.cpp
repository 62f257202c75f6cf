#include "services/ProcessTree.h"

#include "foundation/ProcStat.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <csignal>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Orphans of a launch left to this process once they end.
QSet<pid_t> &adopted()
{
    static QSet<pid_t> pids;
    return pids;
}

void reapAdopted()
{
    for (auto it = adopted().begin(); it != adopted().end();) {
        const pid_t done = ::waitpid(*it, nullptr, WNOHANG);
        if (done == 0)
            ++it;
        else
            it = adopted().erase(it);
    }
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

void becomeSubreaper()
{
    static const bool done = [] { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }();
    (void)done;
}

bool carriesMark(pid_t pid, const QByteArray &mark)
{
    if (pid <= 0 || mark.isEmpty() || !ownedByUs(pid))
        return false;
    return environmentHolds(pid, markEntry(mark));
}

QList<pid_t> members(pid_t leader, const QByteArray &mark)
{
    reapAdopted();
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
    const QByteArray entry = markEntry(mark);
    const auto below = [&](pid_t pid) {
        // Parents are walked within our own processes only; a loop cannot last.
        for (int depth = 0; depth < 64 && pid > 1; ++depth) {
            if (pid == leader)
                return true;
            const auto found = ours.constFind(pid);
            if (found == ours.constEnd())
                return false;
            pid = found->parent;
        }
        return false;
    };
    QList<pid_t> found;
    for (auto it = ours.cbegin(); it != ours.cend(); ++it) {
        const pid_t pid = it.key();
        const bool belongs = (leader > 0 && (it->group == leader || below(pid)))
            || (!mark.isEmpty() && !it->ended() && environmentHolds(pid, entry));
        if (!belongs)
            continue;
        // Left to this process as its subreaper: reaped here once it ends.
        if (it->parent == self && pid != leader)
            adopted().insert(pid);
        if (!it->ended())
            found.append(pid);
    }
    reapAdopted();
    return found;
}

int signalAll(pid_t leader, const QByteArray &mark, int signal)
{
    const QList<pid_t> found = members(leader, mark);
    signalEach(found, signal);
    return int(found.size());
}

void signalEach(const QList<pid_t> &pids, int signal)
{
    for (const pid_t pid : pids) {
        if (!signalGate() || signalGate()(pid, signal))
            ::kill(pid, signal);
    }
}

void setSignalGate(std::function<bool(pid_t, int)> gate)
{
    signalGate() = std::move(gate);
}

} // namespace qelt::processtree
