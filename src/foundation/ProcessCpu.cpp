#include "foundation/ProcessCpu.h"

#include "foundation/ProcStat.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSet>

#include <unistd.h>

namespace qelt {

namespace {

// A renderer's tree is a handful of processes; the walk stops well past it.
constexpr qsizetype kMaxProcesses = 4096;

// Clock ticks of user and system time, from /proc/PID/stat.
std::optional<qint64> ticksOf(qint64 pid)
{
    const std::optional<QByteArrayList> fields = procStatFields(pid);
    if (!fields || fields->size() < 13)
        return std::nullopt;
    bool userOK = false;
    bool systemOK = false;
    const qint64 ticks = fields->at(11).toLongLong(&userOK) + fields->at(12).toLongLong(&systemOK);
    if (!userOK || !systemOK)
        return std::nullopt;
    return ticks;
}

QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &word : file.readAll().simplified().split(' ')) {
            bool ok = false;
            const qint64 child = word.toLongLong(&ok);
            if (ok && child > 0)
                children.append(child);
        }
    }
    return children;
}

} // namespace

std::optional<std::chrono::milliseconds> treeCpuTime(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<qint64> own = ticksOf(pid);
    if (!own)
        return std::nullopt;
    qint64 ticks = *own;
    QList<qint64> tree{pid};
    QSet<qint64> seen{pid};
    for (qsizetype i = 0; i < tree.size() && tree.size() < kMaxProcesses; ++i) {
        for (const qint64 child : childrenOf(tree.at(i))) {
            if (seen.contains(child))
                continue;
            seen.insert(child);
            tree.append(child);
            // One that ended meanwhile counts nothing.
            ticks += ticksOf(child).value_or(0);
        }
    }
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    return std::chrono::milliseconds(ticks * 1000 / (perSecond > 0 ? perSecond : 100));
}

} // namespace qelt
