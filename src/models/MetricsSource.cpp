#include "models/MetricsSource.h"

#include <QDir>

#include <charconv>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qelt {

namespace {

// The aggregate line is far shorter; meminfo's first lines hold both figures.
constexpr qsizetype kStatBytes = 1024;
constexpr qsizetype kMeminfoBytes = 4096;

// Up to `limit` bytes from the start of `path`, read with plain system calls
// so a sample stays far below a millisecond.
std::optional<QByteArray> readHead(const QByteArray &path, qsizetype limit)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray buffer(limit, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < limit) {
        const ssize_t got = ::read(fd, buffer.data() + filled, size_t(limit - filled));
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        filled += got;
    }
    ::close(fd);
    buffer.truncate(filled);
    return buffer;
}

std::optional<quint64> number(QByteArrayView token)
{
    quint64 value = 0;
    const char *end = token.data() + token.size();
    const auto [stop, error] = std::from_chars(token.data(), end, value);
    if (token.isEmpty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

QList<QByteArrayView> fields(QByteArrayView line)
{
    QList<QByteArrayView> out;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const qsizetype start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            out.append(line.sliced(start, i - start));
    }
    return out;
}

} // namespace

ProcMetricsSource::ProcMetricsSource(QString statPath, QString meminfoPath, QString homePath)
    : m_statPath(QFile::encodeName(statPath)), m_meminfoPath(QFile::encodeName(meminfoPath)),
      m_homePath(QFile::encodeName(homePath))
{
}

ProcMetricsSource ProcMetricsSource::forThisMachine()
{
    return {QStringLiteral("/proc/stat"), QStringLiteral("/proc/meminfo"), QDir::homePath()};
}

std::optional<CpuTicks> ProcMetricsSource::parseStat(QByteArrayView text)
{
    // Without its newline the line may have been cut inside a number.
    const qsizetype newline = text.indexOf('\n');
    if (newline < 0)
        return std::nullopt;
    const QList<QByteArrayView> parts = fields(text.first(newline));
    // user nice system idle iowait irq softirq steal: every kernel of the
    // last fifteen years writes at least these eight.
    if (parts.size() < 9 || parts[0] != "cpu")
        return std::nullopt;
    quint64 value[8] = {};
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const std::optional<quint64> parsed = number(parts[i]);
        if (!parsed)
            return std::nullopt;
        if (i <= 8)
            value[i - 1] = *parsed;
    }
    // Guest time is already inside user and nice, so it is not added again.
    return CpuTicks{value[0] + value[1] + value[2] + value[5] + value[6] + value[7], value[3] + value[4]};
}

std::optional<MemoryReading> ProcMetricsSource::parseMeminfo(QByteArrayView text)
{
    std::optional<double> total;
    std::optional<double> available;
    qsizetype start = 0;
    while (start < text.size() && !(total && available)) {
        qsizetype end = text.indexOf('\n', start);
        // A last line without its newline may have been cut short.
        if (end < 0)
            return std::nullopt;
        const QByteArrayView line = text.sliced(start, end - start);
        start = end + 1;
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArrayView key = line.first(colon);
        std::optional<double> *target = key == "MemTotal" ? &total : key == "MemAvailable" ? &available : nullptr;
        if (!target)
            continue;
        const QList<QByteArrayView> parts = fields(line.sliced(colon + 1));
        if (parts.isEmpty() || parts.size() > 2 || (parts.size() == 2 && parts[1] != "kB"))
            return std::nullopt;
        const std::optional<quint64> value = number(parts[0]);
        if (!value)
            return std::nullopt;
        *target = double(*value) * (parts.size() == 2 ? 1024.0 : 1.0);
    }
    if (!total || !available)
        return std::nullopt;
    return MemoryReading{*total, *available};
}

std::optional<CpuTicks> ProcMetricsSource::readCPU()
{
    const std::optional<QByteArray> text = readHead(m_statPath, kStatBytes);
    return text ? parseStat(*text) : std::nullopt;
}

std::optional<MemoryReading> ProcMetricsSource::readMemory()
{
    const std::optional<QByteArray> text = readHead(m_meminfoPath, kMeminfoBytes);
    return text ? parseMeminfo(*text) : std::nullopt;
}

std::optional<DiskReading> ProcMetricsSource::readDisk()
{
    struct statvfs info = {};
    if (::statvfs(m_homePath.constData(), &info) != 0)
        return std::nullopt;
    const double unit = double(info.f_frsize);
    return DiskReading{double(info.f_blocks) * unit, double(info.f_bavail) * unit};
}

} // namespace qelt
