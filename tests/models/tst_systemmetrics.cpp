// The metrics sampler: parsing the kernel's files, the arithmetic between
// samples, and what a failed or odd reading leaves on screen.
#include "models/SystemMetricsMonitor.h"
#include "support/FakeMetrics.h"
#include "support/TreePaths.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace qelt;
using namespace qelt::test;

namespace {

const QString kFixtures = qelt::test::fixturesDir(u"/metrics/");
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray fixture(const QString &name)
{
    QFile file(kFixtures + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

} // namespace

Q_DECLARE_METATYPE(CpuTicks)
Q_DECLARE_METATYPE(std::optional<MemoryReading>)
Q_DECLARE_METATYPE(std::optional<DiskReading>)

class TestSystemMetrics : public QObject
{
    Q_OBJECT

private slots:
    void parsesTheKernelFiles()
    {
        const std::optional<CpuTicks> cpu = ProcMetricsSource::parseStat(fixture(QStringLiteral("stat")));
        QVERIFY(cpu);
        // busy = user + nice + system + irq + softirq + steal; idle = idle + iowait
        QCOMPARE(cpu->busy, quint64(4705 + 150 + 1262 + 12 + 95 + 7));
        QCOMPARE(cpu->idle, quint64(136143 + 1102));

        const std::optional<MemoryReading> memory = ProcMetricsSource::parseMeminfo(fixture(QStringLiteral("meminfo")));
        QVERIFY(memory);
        QCOMPARE(memory->total, 16318420.0 * 1024);
        QCOMPARE(memory->available, 12238815.0 * 1024);
    }

    void readsThroughTheFilesAndStatvfs()
    {
        QTemporaryDir home;
        ProcMetricsSource source(kFixtures + QStringLiteral("stat"), kFixtures + QStringLiteral("meminfo"),
                                 home.path());
        QVERIFY(source.readCPU());
        QVERIFY(source.readMemory());
        const std::optional<DiskReading> disk = source.readDisk();
        QVERIFY(disk);
        QVERIFY(disk->total > 0);
        QVERIFY(disk->available && *disk->available <= disk->total);

        SystemMetricsMonitor monitor(std::make_unique<ProcMetricsSource>(source), std::make_unique<ManualMetricsTimer>());
        monitor.sample();
        QCOMPARE(monitor.memoryPercent(), 25.0);
        QVERIFY(monitor.diskPercent() > 0);
    }

    void badFilesFailTheirReading_data()
    {
        QTest::addColumn<QByteArray>("stat");
        QTest::addColumn<QByteArray>("meminfo");
        QTest::newRow("truncated") << QByteArray("cpu  4705 150 1262") << QByteArray("MemTotal:       16318420 kB\nMemAv");
        QTest::newRow("cut inside the last number")
            << QByteArray("cpu  4705 150 1262 136143 1102 12 95 7") << QByteArray("MemTotal:       16318420 kB\n"
                                                                                 "MemAvailable:   12238");
        QTest::newRow("non-numeric") << QByteArray("cpu  4705 150 x1262 136143 1102 12 95 7 0 0\n")
                                     << QByteArray("MemTotal:       lots kB\nMemAvailable:   12 kB\n");
        QTest::newRow("negative") << QByteArray("cpu  4705 -150 1262 136143 1102 12 95 7 0 0\n")
                                  << QByteArray("MemTotal:       100 kB\nMemAvailable:   -1 kB\n");
        QTest::newRow("not the aggregate line") << QByteArray("cpu0 4705 150 1262 136143 1102 12 95 7 0 0\n")
                                                << QByteArray("MemTotal:       100 kB\nMemFree:   1 kB\n");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("odd unit") << QByteArray("cpu 1 2 3\n") << QByteArray("MemTotal: 100 MB\nMemAvailable: 5 kB\n");
    }

    void badFilesFailTheirReading()
    {
        QFETCH(QByteArray, stat);
        QFETCH(QByteArray, meminfo);
        QVERIFY(!ProcMetricsSource::parseStat(stat));
        QVERIFY(!ProcMetricsSource::parseMeminfo(meminfo));

        // Through real files: the values of the last good sample stay, silently.
        QTemporaryDir dir;
        const QString statPath = dir.filePath(QStringLiteral("stat"));
        const QString meminfoPath = dir.filePath(QStringLiteral("meminfo"));
        writeFile(statPath, fixture(QStringLiteral("stat")));
        writeFile(meminfoPath, fixture(QStringLiteral("meminfo")));
        SystemMetricsMonitor monitor(std::make_unique<ProcMetricsSource>(statPath, meminfoPath, dir.path()),
                                     std::make_unique<ManualMetricsTimer>());
        monitor.sample();
        writeFile(statPath, "cpu  4805 150 1262 136243 1102 12 95 7 0 0\n");
        monitor.sample();
        QCOMPARE(monitor.cpuPercent(), 50.0);

        writeFile(statPath, stat);
        writeFile(meminfoPath, meminfo);
        monitor.sample();
        QCOMPARE(monitor.cpuPercent(), 50.0);
        QCOMPARE(monitor.memoryPercent(), 25.0);
    }

    void unreadableFilesAndFailingStatvfsLeaveTheirValues()
    {
        QTemporaryDir dir;
        const QString statPath = dir.filePath(QStringLiteral("stat"));
        const QString meminfoPath = dir.filePath(QStringLiteral("meminfo"));
        const QString home = dir.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkdir(home));
        writeFile(statPath, fixture(QStringLiteral("stat")));
        writeFile(meminfoPath, fixture(QStringLiteral("meminfo")));
        SystemMetricsMonitor monitor(std::make_unique<ProcMetricsSource>(statPath, meminfoPath, home),
                                     std::make_unique<ManualMetricsTimer>());
        monitor.sample();
        const double disk = monitor.diskPercent();
        QVERIFY(disk > 0);

        // Gone files, a folder where a file was, a home that no longer exists.
        QVERIFY(QFile::remove(statPath));
        QVERIFY(QFile::remove(meminfoPath));
        QVERIFY(QDir().mkdir(meminfoPath));
        QVERIFY(QDir().rmdir(home));
        QSignalSpy changed(&monitor, &SystemMetricsMonitor::changed);
        monitor.sample();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(monitor.memoryPercent(), 25.0);
        QCOMPARE(monitor.diskPercent(), disk);
        QVERIFY(!monitor.cpuReady());

        // The counters of the first sample are still the baseline.
        writeFile(statPath, "cpu  4805 150 1262 136243 1102 12 95 7 0 0\n");
        monitor.sample();
        QCOMPARE(monitor.cpuPercent(), 50.0);
    }

    void cpuFromSamplePairs_data()
    {
        QTest::addColumn<CpuTicks>("first");
        QTest::addColumn<CpuTicks>("second");
        QTest::addColumn<CpuTicks>("third");
        QTest::addColumn<bool>("readyAfterSecond");
        QTest::addColumn<double>("afterSecond");
        QTest::addColumn<double>("afterThird");
        // The third sample tells what baseline the second one left.
        QTest::newRow("busy half the time") << CpuTicks{100, 900} << CpuTicks{150, 950} << CpuTicks{250, 950} << true
                                            << 50.0 << 100.0;
        QTest::newRow("identical counters publish nothing")
            << CpuTicks{100, 900} << CpuTicks{100, 900} << CpuTicks{130, 970} << false << 0.0 << 30.0;
        QTest::newRow("a counter that went down re-baselines")
            << CpuTicks{5000, 9000} << CpuTicks{10, 20} << CpuTicks{40, 110} << false << 0.0 << 25.0;
        QTest::newRow("idle went down alone") << CpuTicks{5000, 9000} << CpuTicks{6000, 10} << CpuTicks{6000, 20}
                                              << false << 0.0 << 0.0;
    }

    void cpuFromSamplePairs()
    {
        QFETCH(CpuTicks, first);
        QFETCH(CpuTicks, second);
        QFETCH(CpuTicks, third);
        FakeMetrics s;
        s.source->cpu = first;
        s.monitor->sample();
        QVERIFY(!s.monitor->cpuReady()); // the first sample only records the start
        s.source->cpu = second;
        s.monitor->sample();
        QTEST(s.monitor->cpuReady(), "readyAfterSecond");
        QTEST(s.monitor->cpuPercent(), "afterSecond");
        s.source->cpu = third;
        s.monitor->sample();
        QVERIFY(s.monitor->cpuReady());
        QTEST(s.monitor->cpuPercent(), "afterThird");
    }

    void memoryAndDiskEdges_data()
    {
        QTest::addColumn<std::optional<MemoryReading>>("memory");
        QTest::addColumn<std::optional<DiskReading>>("disk");
        QTest::addColumn<double>("memoryPercent");
        QTest::addColumn<double>("diskPercent");
        // Each row starts from memory 40 % and disk 30 %.
        QTest::newRow("plain") << std::optional(MemoryReading{1000, 250}) << std::optional(DiskReading{200, 150})
                               << 75.0 << 25.0;
        QTest::newRow("no available figure counts as full")
            << std::optional(MemoryReading{1000, 0}) << std::optional(DiskReading{200, std::nullopt}) << 100.0
            << 100.0;
        QTest::newRow("available above total")
            << std::optional(MemoryReading{1000, 1500}) << std::optional(DiskReading{200, 500}) << 0.0 << 0.0;
        QTest::newRow("total 0 leaves the value")
            << std::optional(MemoryReading{0, 0}) << std::optional(DiskReading{0, 0}) << 40.0 << 30.0;
        QTest::newRow("negative total leaves the disk")
            << std::optional(MemoryReading{0, 10}) << std::optional(DiskReading{-5, 0}) << 40.0 << 30.0;
        QTest::newRow("not a number gives 0")
            << std::optional(MemoryReading{kNaN, 10}) << std::optional(DiskReading{200, kNaN}) << 0.0 << 0.0;
        QTest::newRow("failed readings") << std::optional<MemoryReading>() << std::optional<DiskReading>() << 40.0
                                         << 30.0;
    }

    void memoryAndDiskEdges()
    {
        QFETCH(std::optional<MemoryReading>, memory);
        QFETCH(std::optional<DiskReading>, disk);
        FakeMetrics s;
        s.source->memory = MemoryReading{100, 60};
        s.source->disk = DiskReading{100, 70};
        s.monitor->sample();
        QCOMPARE(s.monitor->memoryPercent(), 40.0);
        QCOMPARE(s.monitor->diskPercent(), 30.0);

        s.source->memory = memory;
        s.source->disk = disk;
        s.monitor->sample();
        QTEST(s.monitor->memoryPercent(), "memoryPercent");
        QTEST(s.monitor->diskPercent(), "diskPercent");
    }

    void clampsToTheRange_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("expected");
        QTest::newRow("inside") << 42.5 << 42.5;
        QTest::newRow("below") << -3.0 << 0.0;
        QTest::newRow("above") << 100.5 << 100.0;
        QTest::newRow("nan") << kNaN << 0.0;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 100.0;
    }

    void clampsToTheRange()
    {
        QFETCH(double, value);
        QTEST(SystemMetricsMonitor::clampPercent(value), "expected");
    }

    void stopThenStartMeasuresFromTheStoredBaseline()
    {
        FakeMetrics s;
        s.source->cpu = CpuTicks{100, 900};
        s.source->memory = MemoryReading{100, 50};
        s.source->disk = DiskReading{100, 90};
        QSignalSpy changed(s.monitor.get(), &SystemMetricsMonitor::changed);

        s.monitor->start(2);
        QCOMPARE(s.timer->interval, 2000);
        QVERIFY(s.monitor->isRunning());
        // Memory and disk at once; CPU waits for the second sample.
        QCOMPARE(s.monitor->memoryPercent(), 50.0);
        QCOMPARE(s.monitor->diskPercent(), 10.0);
        QVERIFY(!s.monitor->cpuReady());
        QCOMPARE(changed.count(), 1);

        s.source->cpu = CpuTicks{160, 940};
        s.timer->fire();
        QVERIFY(s.monitor->cpuReady());
        QCOMPARE(s.monitor->cpuPercent(), 60.0);

        s.monitor->stop();
        QVERIFY(!s.monitor->isRunning());
        QCOMPARE(s.monitor->cpuPercent(), 60.0);
        QCOMPARE(s.monitor->memoryPercent(), 50.0);

        // Later: everything moved while stopped.
        s.source->cpu = CpuTicks{170, 1030};
        s.source->memory = MemoryReading{100, 20};
        s.source->disk = DiskReading{100, 60};
        const int readsBefore = s.source->reads;
        s.monitor->start(2);
        QCOMPARE(s.source->reads, readsBefore + 1);
        QCOMPARE(s.monitor->memoryPercent(), 80.0);
        QCOMPARE(s.monitor->diskPercent(), 40.0);
        QCOMPARE(s.monitor->cpuPercent(), 10.0); // 10 busy ticks of 100 since the last sample
        QVERIFY(s.monitor->isRunning());
    }

    void startingARunningSamplerSamplesOnceAndKeepsOneTimer()
    {
        FakeMetrics s;
        s.source->cpu = CpuTicks{100, 900};
        s.monitor->start(2);
        s.monitor->start(5);
        QCOMPARE(s.source->reads, 2);
        QCOMPARE(s.timer->interval, 5000);
        s.timer->fire();
        QCOMPARE(s.source->reads, 3);
    }

    void theRealTimerSamplesRepeatedly()
    {
        auto source = std::make_unique<FakeMetricsSource>();
        FakeMetricsSource *fake = source.get();
        fake->cpu = CpuTicks{1, 1};
        SystemMetricsMonitor monitor(std::move(source), std::make_unique<QtMetricsTimer>());
        monitor.start(0.01);
        QTRY_VERIFY_WITH_TIMEOUT(fake->reads >= 3, 10000);
        monitor.stop();
        const int reads = fake->reads;
        QTest::qWait(50);
        QCOMPARE(fake->reads, reads);
    }
};

QTEST_GUILESS_MAIN(TestSystemMetrics)
#include "tst_systemmetrics.moc"
