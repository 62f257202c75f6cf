#include "AppLaunch.h"
#include "BenchHarness.h"
#include "SessionCacheFixture.h"
#include "StandInGateway.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpServer>

#include <sys/mman.h>

namespace {

using qelt::bench::HomeSetup;
using qelt::bench::Platform;

// A loopback port nothing listens on: the program's gateway requests are
// refused at once and nothing else is touched.
quint16 closedLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// What the first touch of a fresh page of memory costs on this machine, in
// microseconds (the median of a few runs over 2,048 pages): start-up time
// goes with the page faults it takes, and a virtual machine can make each
// one dear.
double freshPageMicroseconds()
{
    constexpr size_t kPages = 2048;
    const auto pageSize = size_t(sysconf(_SC_PAGESIZE));
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        void *memory = mmap(nullptr, kPages * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return 0;
        auto *bytes = static_cast<volatile char *>(memory);
        QElapsedTimer timer;
        timer.start();
        for (size_t page = 0; page < kPages; ++page)
            bytes[page * pageSize] = 1;
        runs.push_back(double(timer.nsecsElapsed()) / 1e3 / double(kPages));
        munmap(memory, kPages * pageSize);
    }
    return qelt::bench::median(runs);
}

// Settings holding only Voze mode off (so no gateway is looked for or
// launched) and the gateway's URL.
QJsonObject settingsFor(const QString &gatewayURL)
{
    return QJsonObject{{QStringLiteral("qelt.soloMode"), false}, {QStringLiteral("qelt.gatewayURL"), gatewayURL}};
}

// The main window's first expose: at most 1.5 times bare Qt's under a
// display server. Offscreen, where there is nothing to draw on, the figure is
// printed and recorded without a verdict.
constexpr double kFirstExposeRatio = 1.5;

// Both programs in fresh processes, interleaved, against the target ratio
// (none offscreen).
bool compare(const QString &label, const Platform &platform, const HomeSetup &home)
{
    constexpr int kRounds = 21;
    const QString programs[2] = {qelt::bench::programPath(), qelt::bench::baselinePath()};
    std::vector<double> times[2];
    std::vector<double> faults[2];
    // One round warms the file cache.
    const bool ran = qelt::bench::interleaved(1, kRounds, [&](int which, bool counted) {
        const auto expose = qelt::bench::launchToFirstExpose(programs[which], platform, home);
        if (!expose) {
            std::printf("%s, %s: %s did not report its first expose\n", qPrintable(label), qPrintable(platform.name),
                        qPrintable(QFileInfo(programs[which]).fileName()));
            return false;
        }
        if (counted) {
            times[which].push_back(expose->ms);
            faults[which].push_back(expose->pageFaults);
        }
        return true;
    });
    if (!ran)
        return false;
    const QString name = label + QStringLiteral(", ") + platform.name;
    const double ours = qelt::bench::median(times[0]);
    const double baseline = qelt::bench::median(times[1]);
    bool met = true;
    if (platform.name == QLatin1String("offscreen"))
        std::printf("%-58s %9.2f ms   baseline %9.2f ms   ratio %5.2f   (recorded, no target)\n", qPrintable(name), ours,
                    baseline, baseline > 0 ? ours / baseline : 0.0);
    else
        met = qelt::bench::reportRatio(qPrintable(name), "ms", ours, baseline, kFirstExposeRatio);
    std::printf("  page faults by then (median)   %.0f   baseline %.0f\n", qelt::bench::median(faults[0]),
                qelt::bench::median(faults[1]));
    return met;
}

// Launch to the main window's first expose, against bare Qt showing a
// window of the same size with one label: with the gateway's port closed and
// nothing stored.
bool startUp()
{
    const HomeSetup home{settingsFor(QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort())), {}};
    return qelt::bench::forEachPlatform([&](const Platform &platform) {
        return compare(QStringLiteral("launch to first window expose"), platform, home);
    });
}

// The same with a healthy gateway answering and a 1 MiB session cache, which
// creation reads before the first window.
bool startUpWithGatewayAndCache()
{
    qelt::bench::StandInGateway gateway;
    if (!gateway.start()) {
        std::printf("the stand-in gateway did not start\n");
        return false;
    }
    const HomeSetup home{settingsFor(gateway.url()), qelt::bench::sessionCacheOf(200, 7, true)};
    std::printf("  (session cache %.2f MiB; a fresh page of memory costs %.2f us here)\n",
                double(home.sessionCache.size()) / 1048576.0, freshPageMicroseconds());
    return qelt::bench::forEachPlatform([&](const Platform &platform) {
        return compare(QStringLiteral("cold start, healthy gateway + 1 MiB cache"), platform, home);
    });
}

// The same with a cached session that opens on a Mermaid diagram: its helper
// starts after the first frame, and the web engine never loads in the
// program, so the window comes as fast.
bool startUpWithDiagram()
{
    QJsonObject settings = settingsFor(QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort()));
    settings.insert(QStringLiteral("qelt.openLastSessionOnStartup"), true);
    const HomeSetup home{settings, qelt::bench::diagramSessionCache(true)};
    // The same reply with the diagram's lines as plain text, for comparison.
    const HomeSetup plain{settings, qelt::bench::diagramSessionCache(false)};
    return qelt::bench::forEachPlatform([&](const Platform &platform) {
        const bool met = compare(QStringLiteral("cold start, cached session with a diagram"), platform, home);
        compare(QStringLiteral("cold start, same session without the diagram"), platform, plain);
        return met;
    });
}

const qelt::bench::Register registered("startup", startUp);
const qelt::bench::Register registeredWithDiagram("startup-diagram", startUpWithDiagram);
const qelt::bench::Register registeredWithCache("startup-gateway-cache", startUpWithGatewayAndCache);

} // namespace
