#include "BenchHarness.h"

#include "foundation/UserDefaults.h"
#include "models/appstate/AppState.h"
#include "models/rules/SessionCacheFile.h"
#include "support/AppStateHarness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A session cache of `count` sessions of 10 messages of about `repeat` * 60
// characters: 200 and 7 make about 1 MiB. `selectFirst` stores the first
// session as the selected one, as the program writes its cache.
QByteArray cacheOf(int count, int repeat, bool selectFirst = false)
{
    QList<qelt::ChatSession> sessions;
    const QString line = QStringLiteral("A sentence of an ordinary chat about code and its review. ");
    for (int s = 0; s < count; ++s) {
        qelt::ChatSession session = qelt::ChatSession::fresh();
        session.title = QStringLiteral("Session %1").arg(s);
        session.updatedAt -= s; // newest first, the order the program keeps
        for (int m = 0; m < 10; ++m) {
            const auto role = m % 2 ? qelt::ChatMessage::Role::assistant : qelt::ChatMessage::Role::user;
            session.messages.append(qelt::ChatMessage{
                QUuid::createUuid(), role, QStringLiteral("Session %1, message %2: ").arg(s).arg(m) + line.repeated(repeat)});
        }
        sessions.append(session);
    }
    return qelt::sessioncache::encode(selectFirst ? std::optional<QUuid>(sessions.first().id) : std::nullopt, sessions);
}

// Runs before the first window appears. Scanner detection and the key store
// are stand-ins, created outside the measured part.
bool appStateCreation()
{
    qelt::test::AppStateHarness harness;
    QDir().mkpath(harness.dataFolder());
    QFile cache(harness.dataFolder() + QStringLiteral("/sessions-cache.json"));
    const QByteArray bytes = cacheOf(200, 7);

    std::vector<double> times;
    for (int run = 0; run < 6; ++run) {
        if (!cache.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        cache.write(bytes);
        cache.close();
        auto collaborators = harness.collaborators();
        QElapsedTimer timer;
        timer.start();
        auto state = std::make_unique<qelt::AppState>(std::move(collaborators));
        if (run > 0) // the first run warms up
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    // The measured creation must have read the whole cache.
    if (!cache.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    cache.write(bytes);
    cache.close();
    auto loaded = std::make_unique<qelt::AppState>(harness.collaborators());
    if (loaded->sessions().size() != 201) {
        std::printf("the cache was not loaded: %lld sessions\n", qlonglong(loaded->sessions().size()));
        return false;
    }
    return qelt::bench::report("AppState creation, empty settings + 1 MiB session cache", times[times.size() / 2],
                               300);
}

double medianOf(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Start-up loads the cache in a process that has allocated little so far:
// the load is measured there, in a new process each time.
std::optional<double> loadInFreshProcess(const QStringList &args)
{
    qelt::test::AppStateHarness harness;
    if (!harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true))
        return std::nullopt;
    auto state = harness.make(false);
    QDir().mkpath(harness.dataFolder());
    if (!QFile::copy(args.value(0), harness.dataFolder() + QStringLiteral("/sessions-cache.json")))
        return std::nullopt;
    QElapsedTimer timer;
    timer.start();
    state->loadLocalSessions();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (state->sessions().size() != args.value(1).toInt())
        return std::nullopt;
    return ms;
}

// Saving runs on the UI thread after every transcript change.
bool sessionCacheSaveAndLoad()
{
    bool met = true;
    struct Size
    {
        const char *save;
        const char *load;
        int sessions;
        int repeat;
        double saveTarget;
        double loadTarget;
    };
    for (const Size &size : {Size{"session cache save, 1 MiB (200 sessions x 10 messages)", nullptr, 200, 7, 50, 0},
                             Size{"session cache save, 30 MB", "session cache load at start-up, 30 MB", 1500, 35,
                                  300, 300}}) {
        qelt::test::AppStateHarness harness;
        if (!harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true))
            return false;
        const QByteArray bytes = cacheOf(size.sessions, size.repeat, true);
        QFile cache(harness.dataFolder() + QStringLiteral("/sessions-cache.json"));
        QDir().mkpath(harness.dataFolder());
        if (!cache.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        cache.write(bytes);
        cache.close();
        std::vector<double> loads;
        for (int run = 0; run < 5 && size.load; ++run) {
            const auto ms = qelt::bench::measureInChild(
                "sessioncache-load", {cache.fileName(), QString::number(size.sessions)});
            if (!ms) {
                std::printf("the cache was not loaded in a new process\n");
                return false;
            }
            loads.push_back(*ms);
        }
        auto state = harness.make(false);
        state->loadLocalSessions();
        // What follows a transcript change: one session edited, the whole file written.
        std::vector<double> saves;
        for (int run = 0; run < 5; ++run) {
            const QUuid edited = state->sessions().at(run * 7 % state->sessions().size()).id;
            QElapsedTimer timer;
            timer.start();
            state->updateSession(edited, [run](qelt::ChatSession &session) {
                session.messages.append(qelt::ChatMessage{QUuid::createUuid(), qelt::ChatMessage::Role::user,
                                                          QStringLiteral("One more question, number %1?").arg(run)});
            });
            saves.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        if (size.load)
            met = qelt::bench::report(size.load, medianOf(loads), size.loadTarget) && met;
        met = qelt::bench::report(size.save, medianOf(saves), size.saveTarget) && met;
        std::printf("  (file %.1f MB, %lld sessions in memory)\n", double(QFileInfo(cache).size()) / 1048576.0,
                    qlonglong(state->sessions().size()));
        if (state->sessions().size() != size.sessions)
            return false;
    }
    return met;
}

const qelt::bench::Register registered("appstate", appStateCreation);
const qelt::bench::Register registeredCache("sessioncache", sessionCacheSaveAndLoad);
const qelt::bench::RegisterChild registeredCacheLoad("sessioncache-load", loadInFreshProcess);

} // namespace
