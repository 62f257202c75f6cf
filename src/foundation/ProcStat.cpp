#include "foundation/ProcStat.h"

#include <QFile>

namespace qelt {

std::optional<QByteArrayList> procStatFields(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    return text.mid(close + 1).simplified().split(' ');
}

} // namespace qelt
