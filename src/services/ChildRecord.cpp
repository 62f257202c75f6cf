#include "services/ChildRecord.h"

#include "foundation/RegularFile.h"
#include "foundation/SaveFile.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace qelt::childrecord {

namespace {

using namespace std::chrono_literals;

// Far more than any number of children; a larger file is not ours.
constexpr qint64 kMaxRecordBytes = 256 * 1024;

struct ProcessStat
{
    char state = 0;
    qint64 group = 0;
    quint64 startTicks = 0;
};

std::optional<ProcessStat> processStat(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.read(4096);
    // "pid (name) state ppid pgrp …": the name may hold anything, so the
    // fields are counted from the last ')'; the start time is field 22.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    if (fields.size() < 20 || fields[0].size() != 1)
        return std::nullopt;
    bool groupOK = false;
    bool ticksOK = false;
    ProcessStat stat{fields[0][0], fields[2].toLongLong(&groupOK), fields[19].toULongLong(&ticksOK)};
    if (!groupOK || !ticksOK)
        return std::nullopt;
    return stat;
}

bool isRunning(const ProcessStat &stat)
{
    return stat.state != 'Z' && stat.state != 'X';
}

// Whether `pid` is still the very process the entry names.
bool sameProcess(qint64 pid, quint64 ticks)
{
    const auto stat = processStat(pid);
    return stat && isRunning(*stat) && stat->startTicks == ticks;
}

// Rechecked right before each signal, so a pid taken over meanwhile is spared.
void signalChild(const ChildRecordEntry &entry, int signal)
{
    const auto stat = processStat(entry.pid);
    if (!stat || !isRunning(*stat) || stat->startTicks != entry.startTicks)
        return;
    // Launched as the leader of its own group, the group takes its workers too.
    ::kill(stat->group == entry.pid ? -pid_t(entry.pid) : pid_t(entry.pid), signal);
}

QJsonObject toJson(const ChildRecordEntry &entry)
{
    return {{QStringLiteral("pid"), entry.pid},
            {QStringLiteral("start"), QString::number(entry.startTicks)},
            {QStringLiteral("boot"), entry.bootId},
            {QStringLiteral("owner"), entry.ownerPid},
            {QStringLiteral("ownerStart"), QString::number(entry.ownerStartTicks)}};
}

std::optional<ChildRecordEntry> fromJson(const QJsonObject &object)
{
    bool startOK = false;
    bool ownerStartOK = false;
    ChildRecordEntry entry{object.value(u"pid").toInteger(), object.value(u"start").toString().toULongLong(&startOK),
                           object.value(u"boot").toString(), object.value(u"owner").toInteger(),
                           object.value(u"ownerStart").toString().toULongLong(&ownerStartOK)};
    if (entry.pid <= 0 || entry.ownerPid <= 0 || !startOK || !ownerStartOK || entry.bootId.isEmpty())
        return std::nullopt;
    return entry;
}

} // namespace

QString path(const QString &dataFolder)
{
    return dataFolder.isEmpty() ? QString() : dataFolder + QStringLiteral("/children.json");
}

std::optional<quint64> startTicks(qint64 pid)
{
    const auto stat = processStat(pid);
    if (!stat || !isRunning(*stat))
        return std::nullopt;
    return stat->startTicks;
}

QString bootId()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.read(64)).trimmed();
}

std::optional<ChildRecordEntry> entryForChild(qint64 pid)
{
    static const qint64 ownPid = ::getpid();
    static const std::optional<quint64> ownStart = startTicks(ownPid);
    static const QString boot = bootId();
    const auto childStart = startTicks(pid);
    if (!childStart || !ownStart || boot.isEmpty())
        return std::nullopt;
    return ChildRecordEntry{pid, *childStart, boot, ownPid, *ownStart};
}

QList<ChildRecordEntry> read(const QString &recordPath)
{
    // Only the regular file itself: a FIFO there must not hold up start-up.
    const auto bytes = readRegularFile(recordPath, kMaxRecordBytes, Links::refuse);
    if (!bytes)
        return {};
    QList<ChildRecordEntry> entries;
    for (const QJsonValue &value : QJsonDocument::fromJson(*bytes).object().value(u"children").toArray()) {
        if (const auto entry = fromJson(value.toObject()))
            entries.append(*entry);
    }
    return entries;
}

bool write(const QString &recordPath, const QList<ChildRecordEntry> &entries)
{
    if (recordPath.isEmpty())
        return false;
    // The replacement would go where a link points; anything but our own
    // regular file stays as it is, unrecorded.
    struct stat info = {};
    if (::lstat(QFile::encodeName(recordPath).constData(), &info) == 0 && !S_ISREG(info.st_mode))
        return false;
    QJsonArray children;
    for (const ChildRecordEntry &entry : entries)
        children.append(toJson(entry));
    return bool(writeFileAtomically(recordPath, QJsonDocument(QJsonObject{{QStringLiteral("children"), children}}).toJson(),
                                    QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

void add(const QString &recordPath, const ChildRecordEntry &entry)
{
    if (recordPath.isEmpty())
        return;
    // Entries of children that have ended go too, which keeps the record small.
    QList<ChildRecordEntry> entries = read(recordPath);
    entries.removeIf([&](const ChildRecordEntry &kept) {
        return kept.bootId != entry.bootId || !sameProcess(kept.pid, kept.startTicks);
    });
    entries.append(entry);
    (void)write(recordPath, entries);
}

void remove(const QString &recordPath, const ChildRecordEntry &entry)
{
    QList<ChildRecordEntry> entries = read(recordPath);
    if (entries.removeAll(entry) > 0)
        (void)write(recordPath, entries);
}

QCoro::Task<void> endOrphans(QString recordPath, std::chrono::milliseconds grace)
{
    const QList<ChildRecordEntry> entries = read(recordPath);
    if (entries.isEmpty())
        co_return;
    const QString boot = bootId();
    QList<ChildRecordEntry> kept;
    QList<ChildRecordEntry> orphans;
    for (const ChildRecordEntry &entry : entries) {
        // A previous boot's pids name other processes now.
        if (boot.isEmpty() || entry.bootId != boot || !sameProcess(entry.pid, entry.startTicks))
            continue;
        if (sameProcess(entry.ownerPid, entry.ownerStartTicks))
            kept.append(entry);
        else
            orphans.append(entry);
    }
    if (kept.size() != entries.size())
        (void)write(recordPath, kept);
    if (orphans.isEmpty())
        co_return;

    for (const ChildRecordEntry &orphan : orphans)
        signalChild(orphan, SIGTERM);
    const auto allGone = [&orphans] {
        return std::none_of(orphans.cbegin(), orphans.cend(),
                            [](const ChildRecordEntry &orphan) { return sameProcess(orphan.pid, orphan.startTicks); });
    };
    QDeadlineTimer deadline(grace);
    while (!allGone() && !deadline.hasExpired())
        co_await QCoro::sleepFor(50ms);
    if (allGone())
        co_return;
    for (const ChildRecordEntry &orphan : orphans)
        signalChild(orphan, SIGKILL);
    // Killed, it lets go of its port at once; a moment more covers a slow exit.
    QDeadlineTimer killed(1s);
    while (!allGone() && !killed.hasExpired())
        co_await QCoro::sleepFor(20ms);
}

} // namespace qelt::childrecord
