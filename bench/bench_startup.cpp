#include "BenchHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <ctime>

namespace {

double monotonicMs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A loopback port nothing listens on: the program's gateway requests are
// refused at once and nothing else is touched.
quint16 closedLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// One launch in a fresh HOME with empty settings apart from the gateway
// (Voze mode off, so no gateway is looked for or launched): the time from
// just before the launch to the first expose, or nothing when it failed.
std::optional<double> launchToFirstExpose(const QString &program, const QProcessEnvironment &base, quint16 port)
{
    QTemporaryDir home;
    if (!home.isValid())
        return std::nullopt;
    const QString config = home.path() + QStringLiteral("/.config");
    QDir().mkpath(config + QStringLiteral("/QELT"));
    QFile settings(config + QStringLiteral("/QELT/QELT.json"));
    if (!settings.open(QIODevice::WriteOnly))
        return std::nullopt;
    settings.write(QJsonDocument(QJsonObject{{QStringLiteral("qelt.soloMode"), false},
                                             {QStringLiteral("qelt.gatewayURL"),
                                              QStringLiteral("http://127.0.0.1:%1").arg(port)}})
                       .toJson());
    settings.close();
    const QString runtime = home.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment environment = base;
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // No session bus: the key store fails at once instead of starting one.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + runtime + QStringLiteral("/no-bus"));
    environment.insert(QStringLiteral("QELT_REPORT_FIRST_EXPOSE"), QStringLiteral("1"));

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setStandardOutputFile(QProcess::nullDevice());
    const double launched = monotonicMs();
    child.start(program, {});
    if (!child.waitForFinished(30000)) {
        child.kill();
        child.waitForFinished();
        return std::nullopt;
    }
    for (const QByteArray &line : child.readAllStandardError().split('\n')) {
        if (line.startsWith("first expose: "))
            return line.mid(14).toDouble() - launched;
    }
    return std::nullopt;
}

// Xvfb on a display number nobody uses; stopped when it goes.
struct VirtualDisplay
{
    QProcess server;
    QString display;

    bool start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return false;
        for (int number = 90; number < 200; ++number) {
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
            if (QFileInfo::exists(socket) || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            server.setProcessChannelMode(QProcess::MergedChannels);
            server.start(xvfb, {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("1600x1200x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            for (int wait = 0; wait < 100 && server.state() != QProcess::NotRunning; ++wait) {
                if (QFileInfo::exists(socket)) {
                    display = QStringLiteral(":%1").arg(number);
                    return true;
                }
                server.waitForFinished(50);
            }
            return false;
        }
        return false;
    }

    ~VirtualDisplay()
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(5000);
        }
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Both programs in turn, in fresh processes, the order swapped each round.
bool compare(const char *platform, const QProcessEnvironment &environment)
{
    constexpr int kRounds = 21;
    constexpr double kTargetRatio = 1.2;
    const quint16 port = closedLoopbackPort();
    const QString programs[2] = {QStringLiteral(QELT_PROGRAM), QStringLiteral(QELT_MINIMAL_WINDOW)};
    std::vector<double> times[2];
    for (int round = -1; round < kRounds; ++round) { // round -1 warms the file cache
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (round + turn) % 2 == 0 ? 0 : 1;
            const auto ms = launchToFirstExpose(programs[which], environment, port);
            if (!ms) {
                std::printf("start-up, %s: %s did not report its first expose\n", platform,
                            qPrintable(QFileInfo(programs[which]).fileName()));
                return false;
            }
            if (round >= 0)
                times[which].push_back(*ms);
        }
    }
    const double program = median(times[0]);
    const double bare = median(times[1]);
    const double ratio = program / bare;
    const bool met = ratio <= kTargetRatio;
    std::printf("%-58s %9.2f ms   bare Qt %7.2f ms   ratio %.2f   target <= %.1f   %s\n",
                qPrintable(QStringLiteral("launch to first window expose, %1").arg(QLatin1String(platform))),
                program, bare, ratio, kTargetRatio, met ? "ok" : "MISSED");
    return met;
}

// Launch to the main window's first expose, against bare Qt showing a
// window of the same size with one label.
bool startUp()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

    QProcessEnvironment offscreen = environment;
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    bool met = compare("offscreen", offscreen);

    VirtualDisplay display;
    if (!display.start()) {
        std::printf("  (no Xvfb: the xcb comparison is left out)\n");
        return met;
    }
    QProcessEnvironment xcb = environment;
    xcb.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    xcb.insert(QStringLiteral("DISPLAY"), display.display);
    return compare("xcb under Xvfb", xcb) && met;
}

const qelt::bench::Register registered("startup", startUp);

} // namespace
