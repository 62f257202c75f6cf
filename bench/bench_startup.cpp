#include "AppLaunch.h"
#include "BenchHarness.h"
#include "SessionCacheFixture.h"
#include "StandInGateway.h"

#include <QFileInfo>
#include <QTcpServer>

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

// Settings holding only Voze mode off (so no gateway is looked for or
// launched) and the gateway's URL.
QJsonObject settingsFor(const QString &gatewayURL)
{
    return QJsonObject{{QStringLiteral("qelt.soloMode"), false}, {QStringLiteral("qelt.gatewayURL"), gatewayURL}};
}

// Both programs in fresh processes, interleaved, against the target ratio.
bool compare(const QString &label, const Platform &platform, const HomeSetup &home, double targetRatio)
{
    constexpr int kRounds = 21;
    const QString programs[2] = {qelt::bench::programPath(), qelt::bench::baselinePath()};
    std::vector<double> times[2];
    // One round warms the file cache.
    const bool ran = qelt::bench::interleaved(1, kRounds, [&](int which, bool counted) {
        const auto ms = qelt::bench::launchToFirstExpose(programs[which], platform, home);
        if (!ms) {
            std::printf("%s, %s: %s did not report its first expose\n", qPrintable(label), qPrintable(platform.name),
                        qPrintable(QFileInfo(programs[which]).fileName()));
            return false;
        }
        if (counted)
            times[which].push_back(*ms);
        return true;
    });
    if (!ran)
        return false;
    const QString name = label + QStringLiteral(", ") + platform.name;
    return qelt::bench::reportRatio(qPrintable(name), "ms", qelt::bench::median(times[0]),
                                    qelt::bench::median(times[1]), targetRatio);
}

// Launch to the main window's first expose, against bare Qt showing a
// window of the same size with one label: with the gateway's port closed and
// nothing stored.
bool startUp()
{
    const HomeSetup home{settingsFor(QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort())), {}};
    return qelt::bench::forEachPlatform([&](const Platform &platform) {
        return compare(QStringLiteral("launch to first window expose"), platform, home, 1.2);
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
    std::printf("  (session cache %.2f MiB)\n", double(home.sessionCache.size()) / 1048576.0);
    return qelt::bench::forEachPlatform([&](const Platform &platform) {
        return compare(QStringLiteral("cold start, healthy gateway + 1 MiB cache"), platform, home, 1.5);
    });
}

const qelt::bench::Register registered("startup", startUp);
const qelt::bench::Register registeredWithCache("startup-gateway-cache", startUpWithGatewayAndCache);

} // namespace
