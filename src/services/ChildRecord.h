#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace qelt {

// One child a run launched, as the record in the data folder keeps it. A
// process is named by its pid together with its start time (clock ticks
// since boot), so a reused pid never passes for the child; it is acted on
// only while it runs as this user with its launch's mark in its environment,
// so a record written by anyone else never names another process.
struct ChildRecordEntry
{
    qint64 pid = 0;
    quint64 startTicks = 0;
    QString bootId;
    qint64 ownerPid = 0;
    quint64 ownerStartTicks = 0;
    QByteArray mark; // the launch's mark (ProcessTree.h)
    bool operator==(const ChildRecordEntry &) const = default;
};

namespace childrecord {

// "<dataFolder>/children.json"; empty for an empty folder (nothing recorded).
QString path(const QString &dataFolder);

// The start time of a running process; none when it is gone or a zombie.
std::optional<quint64> startTicks(qint64 pid);
QString bootId();

// The entry naming `pid`, launched with `mark`, as this run's child; none
// when it has already ended.
std::optional<ChildRecordEntry> entryForChild(qint64 pid, const QByteArray &mark);

// A missing, unreadable or malformed record holds no entries; so does
// anything but a regular file (a link, a FIFO, a device) or a huge one.
QList<ChildRecordEntry> read(const QString &recordPath);
// Atomic and private; a failed write leaves the old record. Anything but a
// regular file at the path is left as it is, never written through.
bool write(const QString &recordPath, const QList<ChildRecordEntry> &entries);

void add(const QString &recordPath, const ChildRecordEntry &entry);
void remove(const QString &recordPath, const ChildRecordEntry &entry);

// Ends the recorded children whose run is gone: only those of this boot
// whose pid still has the recorded start time, runs as this user and
// carries the recorded mark, and whose owning run's pid is gone or has
// another start time. SIGTERM to each one's supervisor (or, without one, to
// its tree: its group, its descendants and whatever carries its mark); after
// `grace` the supervisor is asked to kill its tree, and what is still left a
// second later is killed. Entries of ended children are dropped; those of
// live runs stay. Waits by polling, so the event loop keeps running.
QCoro::Task<void> endOrphans(QString recordPath, std::chrono::milliseconds grace = std::chrono::seconds(2));

} // namespace childrecord

} // namespace qelt
