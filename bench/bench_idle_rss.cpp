#include "AppLaunch.h"
#include "BenchHarness.h"
#include "SessionCacheFixture.h"
#include "StandInGateway.h"

#include <QFileInfo>

namespace {

using qelt::bench::Platform;
using qelt::bench::ResidentMemory;

// Each program's resident memory 10 s after its launch, idle with the main
// window shown and no diagram drawn, against bare Qt showing a window of the
// same size; a healthy gateway and a 1 MiB session cache, as at a cold start.
bool idleResidentMemory()
{
    constexpr int kRounds = 3;
    constexpr int kIdleMs = 10000;
    constexpr double kTargetRatio = 1.8; // offscreen; under Xvfb recorded only
    qelt::bench::StandInGateway gateway;
    if (!gateway.start()) {
        std::printf("the stand-in gateway did not start\n");
        return false;
    }
    const qelt::bench::HomeSetup home{
        QJsonObject{{QStringLiteral("qelt.soloMode"), false}, {QStringLiteral("qelt.gatewayURL"), gateway.url()}},
        qelt::bench::sessionCacheOf(200, 7, true)};
    const QString programs[2] = {qelt::bench::programPath(), qelt::bench::baselinePath()};
    return qelt::bench::forEachPlatform([&](const Platform &platform) {
        std::vector<double> total[2], anonymous[2], file[2];
        const bool ran = qelt::bench::interleaved(0, kRounds, [&](int which, bool) {
            const auto memory = qelt::bench::residentMemoryAfter(programs[which], platform, home, kIdleMs);
            if (!memory) {
                std::printf("idle RSS, %s: %s did not stay up\n", qPrintable(platform.name),
                            qPrintable(QFileInfo(programs[which]).fileName()));
                return false;
            }
            total[which].push_back(memory->totalMiB);
            anonymous[which].push_back(memory->anonymousMiB);
            file[which].push_back(memory->fileMiB);
            return true;
        });
        if (!ran)
            return false;
        using qelt::bench::median;
        const QString name = QStringLiteral("idle RSS 10 s after start, ") + platform.name;
        const bool offscreen = platform.name == QLatin1String("offscreen");
        bool met = true;
        if (offscreen) {
            met = qelt::bench::reportRatio(qPrintable(name), "MiB", median(total[0]), median(total[1]), kTargetRatio);
        } else {
            std::printf("%-58s %9.2f MiB   baseline %9.2f MiB   ratio %5.2f   (no target)\n", qPrintable(name),
                        median(total[0]), median(total[1]), median(total[0]) / median(total[1]));
        }
        std::printf("  (anonymous %.1f / %.1f MiB, file-backed %.1f / %.1f MiB)\n", median(anonymous[0]),
                    median(anonymous[1]), median(file[0]), median(file[1]));
        return met;
    });
}

const qelt::bench::Register registered("idle-rss", idleResidentMemory, qelt::bench::Register::onDemand);

} // namespace
