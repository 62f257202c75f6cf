#include "models/SystemMetricsMonitor.h"

#include <cmath>

namespace qelt {

namespace {

// Sets `slot` and says whether it changed.
bool publish(double &slot, double value)
{
    const double clamped = SystemMetricsMonitor::clampPercent(value);
    if (slot == clamped)
        return false;
    slot = clamped;
    return true;
}

} // namespace

void QtMetricsTimer::start(int intervalMs, std::function<void()> fire)
{
    QObject::disconnect(m_connection);
    m_connection = QObject::connect(&m_timer, &QTimer::timeout, std::move(fire));
    m_timer.start(intervalMs);
}

SystemMetricsMonitor::SystemMetricsMonitor(QObject *parent)
    : SystemMetricsMonitor(std::make_unique<ProcMetricsSource>(ProcMetricsSource::forThisMachine()),
                           std::make_unique<QtMetricsTimer>(), parent)
{
}

SystemMetricsMonitor::SystemMetricsMonitor(std::unique_ptr<MetricsSource> source, std::unique_ptr<MetricsTimer> timer,
                                           QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_timer(std::move(timer))
{
}

SystemMetricsMonitor::~SystemMetricsMonitor()
{
    m_timer->stop();
}

double SystemMetricsMonitor::clampPercent(double value)
{
    if (std::isnan(value) || value < 0)
        return 0;
    return value > 100 ? 100 : value;
}

void SystemMetricsMonitor::start(double intervalSeconds)
{
    stop();
    sample();
    // The timer belongs to this object, so a firing never outlives it.
    m_timer->start(qMax(1, int(std::lround(intervalSeconds * 1000))), [this] { sample(); });
}

void SystemMetricsMonitor::stop()
{
    m_timer->stop();
}

void SystemMetricsMonitor::sample()
{
    bool changed = updateCPU();
    changed = updateMemory() || changed;
    changed = updateDisk() || changed;
    if (changed)
        emit this->changed();
}

bool SystemMetricsMonitor::updateCPU()
{
    const std::optional<CpuTicks> current = m_source->readCPU();
    if (!current)
        return false;
    bool changed = false;
    if (m_previousCPU) {
        // A counter that went backwards (a wrap, a reset) only sets a new
        // starting point.
        if (current->busy >= m_previousCPU->busy && current->idle >= m_previousCPU->idle) {
            const double busy = double(current->busy - m_previousCPU->busy);
            const double total = busy + double(current->idle - m_previousCPU->idle);
            if (total > 0) {
                changed = publish(m_cpuPercent, busy / total * 100);
                changed = changed || !m_cpuReady;
                m_cpuReady = true;
            }
        }
    }
    m_previousCPU = current;
    return changed;
}

bool SystemMetricsMonitor::updateMemory()
{
    const std::optional<MemoryReading> reading = m_source->readMemory();
    if (!reading || reading->total == 0)
        return false;
    return publish(m_memoryPercent, (reading->total - reading->available) / reading->total * 100);
}

bool SystemMetricsMonitor::updateDisk()
{
    const std::optional<DiskReading> reading = m_source->readDisk();
    if (!reading || !(reading->total > 0))
        return false;
    // No available figure counts as a full volume.
    const double used = std::max(reading->total - reading->available.value_or(0), 0.0);
    return publish(m_diskPercent, used / reading->total * 100);
}

} // namespace qelt
