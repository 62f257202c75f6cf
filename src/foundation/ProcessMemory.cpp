#include "foundation/ProcessMemory.h"

#include <QByteArrayList>
#include <QFile>

#include <unistd.h>

namespace qelt {

std::optional<qint64> residentBytes(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "size resident shared text lib data dt", in pages.
    const QByteArrayList fields = file.readLine(256).split(' ');
    bool ok = false;
    const qint64 pages = fields.size() > 1 ? fields.at(1).toLongLong(&ok) : 0;
    if (!ok)
        return std::nullopt;
    return pages * qint64(sysconf(_SC_PAGESIZE));
}

} // namespace qelt
