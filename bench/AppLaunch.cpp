#include "AppLaunch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

namespace qelt::bench {

namespace {

double monotonicMs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A temporary HOME with its XDG folders, holding the setup's settings and
// session cache; gone with the object.
class TemporaryHome
{
public:
    bool create(const HomeSetup &setup)
    {
        if (!m_home.isValid())
            return false;
        const QString config = path(QStringLiteral("/.config/QELT"));
        const QString data = path(QStringLiteral("/.local/share/QELT"));
        const QString runtime = path(QStringLiteral("/runtime"));
        for (const QString &folder : {config, data, runtime, path(QStringLiteral("/.cache"))}) {
            if (!QDir().mkpath(folder))
                return false;
        }
        const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        QFile::setPermissions(runtime, owner);
        QFile::setPermissions(data, owner);
        if (!writeFile(config + QStringLiteral("/QELT.json"), QJsonDocument(setup.settings).toJson()))
            return false;
        return setup.sessionCache.isEmpty()
               || writeFile(data + QStringLiteral("/sessions-cache.json"), setup.sessionCache);
    }

    QProcessEnvironment environment(QProcessEnvironment base) const
    {
        base.insert(QStringLiteral("HOME"), m_home.path());
        base.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("/.config")));
        base.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("/.local/share")));
        base.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("/.cache")));
        base.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("/runtime")));
        // No session bus: the key store fails at once instead of starting one.
        base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                    QStringLiteral("unix:path=") + path(QStringLiteral("/runtime/no-bus")));
        return base;
    }

private:
    QString path(const QString &inside) const { return m_home.path() + inside; }

    QTemporaryDir m_home;
};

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

void endProcess(QProcess &child)
{
    child.terminate();
    if (!child.waitForFinished(10000)) {
        child.kill();
        child.waitForFinished();
    }
}

// "VmRSS:   123456 kB" lines of /proc/<pid>/status, in MiB.
std::optional<ResidentMemory> residentMemoryOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    ResidentMemory memory;
    bool found = false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        double *field = name == "VmRSS" ? &memory.totalMiB
                        : name == "RssAnon" ? &memory.anonymousMiB
                        : name == "RssFile" ? &memory.fileMiB
                                            : nullptr;
        if (!field)
            continue;
        *field = line.mid(colon + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
        found = found || field == &memory.totalMiB;
    }
    return found ? std::optional<ResidentMemory>(memory) : std::nullopt;
}

} // namespace

bool forEachPlatform(const std::function<bool(const Platform &)> &body)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

    Platform offscreen{QStringLiteral("offscreen"), environment};
    offscreen.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    bool met = body(offscreen);

    VirtualDisplay display;
    if (!display.start()) {
        std::printf("  (no Xvfb: the xcb comparison is left out)\n");
        return met;
    }
    Platform xcb{QStringLiteral("xcb under Xvfb"), environment};
    xcb.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    xcb.environment.insert(QStringLiteral("DISPLAY"), display.display);
    return body(xcb) && met;
}

std::optional<FirstExpose> launchToFirstExpose(const QString &program, const Platform &platform, const HomeSetup &setup)
{
    TemporaryHome home;
    if (!home.create(setup))
        return std::nullopt;
    QProcessEnvironment environment = home.environment(platform.environment);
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
    std::optional<double> at;
    std::optional<double> faults;
    for (const QByteArray &line : child.readAllStandardError().split('\n')) {
        if (line.startsWith("first expose: "))
            at = line.mid(14).toDouble();
        else if (line.startsWith("first expose page faults: "))
            faults = line.mid(26).toDouble();
    }
    if (!at || !faults)
        return std::nullopt;
    return FirstExpose{*at - launched, *faults};
}

std::optional<ResidentMemory> residentMemoryAfter(const QString &program, const Platform &platform,
                                                  const HomeSetup &setup, int afterMs)
{
    TemporaryHome home;
    if (!home.create(setup))
        return std::nullopt;
    QProcess child;
    child.setProcessEnvironment(home.environment(platform.environment));
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(program, {});
    if (!child.waitForStarted(30000))
        return std::nullopt;
    // Still running after the wait, or it is no idle figure.
    if (child.waitForFinished(afterMs))
        return std::nullopt;
    const auto memory = residentMemoryOf(child.processId());
    endProcess(child);
    return memory;
}

bool interleaved(int warmUpRounds, int rounds, const std::function<bool(int which, bool counted)> &turn)
{
    for (int round = -warmUpRounds; round < rounds; ++round) {
        for (int step = 0; step < 2; ++step) {
            const int which = (round + warmUpRounds + step) % 2;
            if (!turn(which, round >= 0))
                return false;
        }
    }
    return true;
}

QString programPath()
{
    return QStringLiteral(QELT_PROGRAM);
}

QString baselinePath()
{
    return QStringLiteral(QELT_MINIMAL_WINDOW);
}

} // namespace qelt::bench
