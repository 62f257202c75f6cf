#include "BenchHarness.h"

#include "models/SystemMetricsMonitor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

#include <sys/statvfs.h>

namespace {

constexpr int kSamplesPerBatch = 200;
constexpr int kRounds = 9;
constexpr double kTargetMs = 1.0;

template<typename Sample>
double perSampleMs(Sample &&sample)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kSamplesPerBatch; ++i)
        sample();
    return double(timer.nsecsElapsed()) / 1e6 / kSamplesPerBatch;
}

// Raw Qt and POSIX: the same three readings with QFile and statvfs, kept so
// the compiler cannot drop them.
volatile double g_sink = 0;

void baselineSample(const QByteArray &home)
{
    QFile stat(QStringLiteral("/proc/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
        quint64 busy = 0;
        quint64 idle = 0;
        for (qsizetype i = 1; i < fields.size() && i <= 8; ++i)
            (i == 4 || i == 5 ? idle : busy) += fields[i].toULongLong();
        g_sink = g_sink + double(busy) / double(busy + idle);
    }
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        double total = 0;
        double available = 0;
        while (!meminfo.atEnd() && (total == 0 || available == 0)) {
            const QList<QByteArray> fields = meminfo.readLine().simplified().split(' ');
            if (fields.size() >= 2 && fields[0] == "MemTotal:")
                total = fields[1].toDouble();
            else if (fields.size() >= 2 && fields[0] == "MemAvailable:")
                available = fields[1].toDouble();
        }
        g_sink = g_sink + (total - available) / total;
    }
    struct statvfs info = {};
    if (::statvfs(home.constData(), &info) == 0)
        g_sink = g_sink + double(info.f_blocks - info.f_bavail) / double(info.f_blocks);
}

const qelt::bench::Register metrics("metrics/sample", [] {
    qelt::SystemMetricsMonitor monitor; // the machine's /proc and home folder
    const QByteArray home = QFile::encodeName(QDir::homePath());
    const auto project = [&] { monitor.sample(); };
    const auto baseline = [&] { baselineSample(home); };

    std::vector<double> projectMs;
    std::vector<double> baselineMs;
    perSampleMs(project); // warm-up
    perSampleMs(baseline);
    for (int round = 0; round < kRounds; ++round) {
        // Alternate which side goes first, so neither always runs warm.
        if (round % 2 == 0) {
            projectMs.push_back(perSampleMs(project));
            baselineMs.push_back(perSampleMs(baseline));
        } else {
            baselineMs.push_back(perSampleMs(baseline));
            projectMs.push_back(perSampleMs(project));
        }
    }
    const double ours = qelt::bench::median(projectMs);
    const double raw = qelt::bench::median(baselineMs);
    const bool met = ours <= kTargetMs;
    std::printf("%-58s %9.4f ms   baseline %9.4f ms   ratio %5.2f   target <= %.1f ms per sample   %s\n",
                "metrics sample (CPU, memory, disk)", ours, raw, raw > 0 ? ours / raw : 0.0, kTargetMs,
                met ? "ok" : "MISSED");
    return met;
});

} // namespace
