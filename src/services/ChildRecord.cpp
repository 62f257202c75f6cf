#include "services/ChildRecord.h"

#include "foundation/RegularFile.h"
#include "foundation/SaveFile.h"
#include "services/ProcessTree.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace qelt::childrecord {

namespace {

using namespace std::chrono_literals;

// Far more than any number of children; a larger file is not ours.
constexpr qint64 kMaxRecordBytes = 256 * 1024;

using processtree::ProcessStat;

bool isRunning(const ProcessStat &stat)
{
    return !stat.ended();
}

// Whether `pid` is still the very process the entry names.
bool sameProcess(qint64 pid, quint64 ticks)
{
    const auto stat = processtree::statOf(pid);
    return stat && isRunning(*stat) && stat->startTicks == ticks;
}

// Ours: this boot's process, still the one recorded, of this user and with
// the launch's mark. Rechecked right before each signal, so a pid taken over
// meanwhile is spared.
bool isOurChild(const ChildRecordEntry &entry)
{
    return sameProcess(entry.pid, entry.startTicks) && processtree::carriesMark(pid_t(entry.pid), entry.mark);
}

// Whatever is left of the child's tree: its group and descendants while it
// runs as recorded, what was met in it before, and whatever carries its mark
// in any case; never the recorded pid when another process has taken it.
// What is met is noted in `seen`, so a worker that the child's end leaves
// behind is still known.
QList<processtree::ProcessId> treeOf(const ChildRecordEntry &entry, QList<processtree::ProcessId> &seen)
{
    const processtree::ProcessId leader = isOurChild(entry) ? processtree::ProcessId{pid_t(entry.pid), entry.startTicks}
                                                            : processtree::ProcessId{};
    QList<processtree::ProcessId> found = processtree::members({leader, entry.mark, seen});
    if (leader.pid == 0)
        found.removeIf([&entry](const processtree::ProcessId &process) { return process.pid == pid_t(entry.pid); });
    seen = found;
    return found;
}

QList<processtree::ProcessId> treeOf(const ChildRecordEntry &entry)
{
    QList<processtree::ProcessId> seen;
    return treeOf(entry, seen);
}

bool treeLeft(const ChildRecordEntry &entry)
{
    return !treeOf(entry).isEmpty();
}

QJsonObject toJson(const ChildRecordEntry &entry)
{
    return {{QStringLiteral("pid"), entry.pid},
            {QStringLiteral("start"), QString::number(entry.startTicks)},
            {QStringLiteral("boot"), entry.bootId},
            {QStringLiteral("owner"), entry.ownerPid},
            {QStringLiteral("ownerStart"), QString::number(entry.ownerStartTicks)},
            {QStringLiteral("mark"), QString::fromLatin1(entry.mark)}};
}

std::optional<ChildRecordEntry> fromJson(const QJsonObject &object)
{
    bool startOK = false;
    bool ownerStartOK = false;
    ChildRecordEntry entry{object.value(u"pid").toInteger(), object.value(u"start").toString().toULongLong(&startOK),
                           object.value(u"boot").toString(), object.value(u"owner").toInteger(),
                           object.value(u"ownerStart").toString().toULongLong(&ownerStartOK),
                           object.value(u"mark").toString().toLatin1()};
    // Without a mark of ours the entry can name nobody's process.
    static const QRegularExpression markForm(QStringLiteral("^[0-9a-f]{32}$"));
    if (entry.pid <= 0 || entry.ownerPid <= 0 || !startOK || !ownerStartOK || entry.bootId.isEmpty()
        || !markForm.match(QString::fromLatin1(entry.mark)).hasMatch())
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
    const auto stat = processtree::statOf(pid);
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

std::optional<ChildRecordEntry> entryForChild(qint64 pid, const QByteArray &mark)
{
    static const qint64 ownPid = ::getpid();
    static const std::optional<quint64> ownStart = startTicks(ownPid);
    static const QString boot = bootId();
    const auto childStart = startTicks(pid);
    if (!childStart || !ownStart || boot.isEmpty())
        return std::nullopt;
    return ChildRecordEntry{pid, *childStart, boot, ownPid, *ownStart, mark};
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
        return kept.bootId != entry.bootId || (!sameProcess(kept.pid, kept.startTicks) && !treeLeft(kept));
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
        // A previous boot's pids name other processes now; an entry whose
        // process is not ours (another user's, a stranger's) is dropped.
        if (boot.isEmpty() || entry.bootId != boot || (!isOurChild(entry) && !treeLeft(entry)))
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

    // One tree per orphan, with what was met in it so far. A launch's
    // supervisor ends its tree itself: while it runs it alone is signalled,
    // SIGTERM and then processtree::kKillTreeNow, so that nothing below it is orphaned while it
    // works; what is left once it is gone is killed here.
    QList<QList<processtree::ProcessId>> seen(orphans.size());
    const auto signalTrees = [&](int leaderSignal, int treeSignal) {
        for (qsizetype i = 0; i < orphans.size(); ++i) {
            const ChildRecordEntry &entry = orphans[i];
            if (leaderSignal != 0 && isOurChild(entry))
                processtree::signalSupervisor({pid_t(entry.pid), entry.startTicks}, leaderSignal);
            else
                processtree::signalEach(treeOf(entry, seen[i]), treeSignal);
        }
    };
    const auto allGone = [&] {
        bool gone = true;
        for (qsizetype i = 0; i < orphans.size(); ++i)
            gone = treeOf(orphans[i], seen[i]).isEmpty() && gone;
        return gone;
    };
    const auto waitGone = [&](std::chrono::milliseconds bound, int leaderSignal, int treeSignal) -> QCoro::Task<bool> {
        const QDeadlineTimer deadline(bound);
        while (!allGone()) {
            if (deadline.hasExpired())
                co_return false;
            if (treeSignal != SIGTERM)
                signalTrees(leaderSignal, treeSignal);
            co_await QCoro::sleepFor(20ms);
        }
        co_return true;
    };
    signalTrees(SIGTERM, SIGTERM);
    if (co_await waitGone(grace, SIGTERM, SIGTERM))
        co_return;
    // Killed, it lets go of its port at once; a moment more covers a slow exit.
    signalTrees(processtree::kKillTreeNow, SIGKILL);
    if (co_await waitGone(1s, processtree::kKillTreeNow, SIGKILL))
        co_return;
    // A supervisor that does not answer is killed with its tree.
    signalTrees(0, SIGKILL);
    co_await waitGone(1s, 0, SIGKILL);
}

} // namespace qelt::childrecord
