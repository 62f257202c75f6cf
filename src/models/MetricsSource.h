#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace qelt {

// The kernel's CPU time counters summed over all processors, in clock ticks.
struct CpuTicks
{
    quint64 busy = 0; // user + nice + system + irq + softirq + steal
    quint64 idle = 0; // idle + iowait

    bool operator==(const CpuTicks &) const = default;
};

// Physical memory in bytes.
struct MemoryReading
{
    double total = 0;
    double available = 0;
};

// The home folder's file system in bytes; `available` is what an ordinary
// user may still write.
struct DiskReading
{
    double total = 0;
    std::optional<double> available;
};

// Where the metrics sampler reads the machine's figures. Each reading is
// independent; an absent result means that reading failed.
class MetricsSource
{
public:
    virtual ~MetricsSource() = default;
    virtual std::optional<CpuTicks> readCPU() = 0;
    virtual std::optional<MemoryReading> readMemory() = 0;
    virtual std::optional<DiskReading> readDisk() = 0;
};

// Linux: /proc/stat, /proc/meminfo and statvfs() of the home folder. The
// paths are parameters so tests can point them at fixture files.
class ProcMetricsSource final : public MetricsSource
{
public:
    ProcMetricsSource(QString statPath, QString meminfoPath, QString homePath);
    static ProcMetricsSource forThisMachine();

    std::optional<CpuTicks> readCPU() override;
    std::optional<MemoryReading> readMemory() override;
    std::optional<DiskReading> readDisk() override;

    // The aggregate "cpu" line that opens /proc/stat.
    static std::optional<CpuTicks> parseStat(QByteArrayView text);
    // MemTotal and MemAvailable of /proc/meminfo.
    static std::optional<MemoryReading> parseMeminfo(QByteArrayView text);

private:
    QByteArray m_statPath;
    QByteArray m_meminfoPath;
    QByteArray m_homePath;
};

} // namespace qelt
