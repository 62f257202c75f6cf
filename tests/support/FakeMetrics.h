#pragma once

#include "models/SystemMetricsMonitor.h"

#include <QTest>

#include <memory>

namespace qelt::test {

// Hands out whatever the test set last; an absent reading fails.
class FakeMetricsSource final : public MetricsSource
{
public:
    std::optional<CpuTicks> cpu;
    std::optional<MemoryReading> memory;
    std::optional<DiskReading> disk;
    int reads = 0;

    std::optional<CpuTicks> readCPU() override
    {
        ++reads;
        return cpu;
    }
    std::optional<MemoryReading> readMemory() override { return memory; }
    std::optional<DiskReading> readDisk() override { return disk; }
};

// Fires only when the test says so.
class ManualMetricsTimer final : public MetricsTimer
{
public:
    void start(int intervalMs, std::function<void()> fire) override
    {
        interval = intervalMs;
        m_fire = std::move(fire);
        active = true;
    }
    void stop() override { active = false; }
    bool isActive() const override { return active; }
    void fire()
    {
        QVERIFY(active);
        m_fire();
    }

    int interval = 0;
    bool active = false;

private:
    std::function<void()> m_fire;
};

// A sampler on the fake source and timer.
struct FakeMetrics
{
    FakeMetrics()
    {
        auto ownedSource = std::make_unique<FakeMetricsSource>();
        auto ownedTimer = std::make_unique<ManualMetricsTimer>();
        source = ownedSource.get();
        timer = ownedTimer.get();
        monitor = std::make_unique<SystemMetricsMonitor>(std::move(ownedSource), std::move(ownedTimer));
    }
    FakeMetricsSource *source;
    ManualMetricsTimer *timer;
    std::unique_ptr<SystemMetricsMonitor> monitor;
};

} // namespace qelt::test
