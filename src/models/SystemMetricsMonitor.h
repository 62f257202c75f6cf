#pragma once

#include "models/MetricsSource.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace qelt {

// The repeating timer that paces the sampler; tests fire it by hand.
class MetricsTimer
{
public:
    virtual ~MetricsTimer() = default;
    virtual void start(int intervalMs, std::function<void()> fire) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// A QTimer on the thread that creates it (the main thread).
class QtMetricsTimer final : public MetricsTimer
{
public:
    void start(int intervalMs, std::function<void()> fire) override;
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    QMetaObject::Connection m_connection;
};

// The machine's CPU, memory and disk use in percent, sampled on a timer
// while the main window is shown. Main thread only.
class SystemMetricsMonitor : public QObject
{
    Q_OBJECT

public:
    explicit SystemMetricsMonitor(QObject *parent = nullptr);
    SystemMetricsMonitor(std::unique_ptr<MetricsSource> source, std::unique_ptr<MetricsTimer> timer,
                         QObject *parent = nullptr);
    ~SystemMetricsMonitor() override;

    double cpuPercent() const { return m_cpuPercent; }
    double memoryPercent() const { return m_memoryPercent; }
    double diskPercent() const { return m_diskPercent; }
    // True once cpuPercent() holds a measured value; never false again.
    bool cpuReady() const { return m_cpuReady; }

    // Samples at once, then every `intervalSeconds`; replaces a running timer.
    void start(double intervalSeconds);
    // Keeps the values and the CPU baseline, so a later start() measures
    // from the last sample.
    void stop();
    bool isRunning() const { return m_timer->isActive(); }

    // One sample of all three readings, in the order CPU, memory, disk.
    void sample();

    // 0 to 100; below 0 and not-a-number give 0.
    static double clampPercent(double value);

signals:
    // After a sample that changed any of the four values.
    void changed();

private:
    bool updateCPU();
    bool updateMemory();
    bool updateDisk();

    std::unique_ptr<MetricsSource> m_source;
    std::unique_ptr<MetricsTimer> m_timer;
    double m_cpuPercent = 0;
    double m_memoryPercent = 0;
    double m_diskPercent = 0;
    bool m_cpuReady = false;
    std::optional<CpuTicks> m_previousCPU;
};

} // namespace qelt
