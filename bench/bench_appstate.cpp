#include "BenchHarness.h"
#include "SessionCacheFixture.h"

#include "foundation/UserDefaults.h"
#include "models/appstate/AppState.h"
#include "support/AppStateHarness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <functional>

namespace {

using qelt::bench::sessionCacheOf;

// Runs before the first window appears. Scanner detection and the key store
// are stand-ins, created outside the measured part.
bool appStateCreation()
{
    qelt::test::AppStateHarness harness;
    QDir().mkpath(harness.dataFolder());
    QFile cache(harness.dataFolder() + QStringLiteral("/sessions-cache.json"));
    const QByteArray bytes = sessionCacheOf(200, 7);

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

// The baseline: Qt reading and parsing the same file, nothing more.
std::optional<double> rawLoadInFreshProcess(const QStringList &args)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(args.value(0));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (document.object().value(QStringLiteral("sessions")).toArray().size() != args.value(1).toInt())
        return std::nullopt;
    return ms;
}

bool writeRaw(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// Loading runs once at start-up; saving after every transcript change (the
// UI thread's part of it is measured). Each beside Qt doing the bare file work.
bool sessionCacheSaveAndLoad()
{
    bool met = true;
    struct Size
    {
        const char *name;
        int sessions;
        int repeat;
        bool load;
    };
    for (const Size &size : {Size{"1 MiB (200 sessions x 10 messages)", 200, 7, false},
                             Size{"30 MB (1,500 sessions x 10 messages)", 1500, 35, true}}) {
        qelt::test::AppStateHarness harness;
        if (!harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true))
            return false;
        const QByteArray bytes = sessionCacheOf(size.sessions, size.repeat, true);
        QFile cache(harness.dataFolder() + QStringLiteral("/sessions-cache.json"));
        QDir().mkpath(harness.dataFolder());
        if (!cache.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        cache.write(bytes);
        cache.close();
        if (size.load) {
            std::vector<double> loads, rawLoads, peaks, rawPeaks;
            const QStringList args{cache.fileName(), QString::number(size.sessions)};
            for (int round = 0; round < 7; ++round) {
                const auto raw = qelt::bench::measureInChild("sessioncache-load-raw", args);
                const auto ours = qelt::bench::measureInChild("sessioncache-load", args);
                if (!raw || !ours) {
                    std::printf("the cache was not loaded in a new process\n");
                    return false;
                }
                loads.push_back(ours->ms);
                rawLoads.push_back(raw->ms);
                peaks.push_back(ours->peakRssMiB);
                rawPeaks.push_back(raw->peakRssMiB);
            }
            const QByteArray label = QByteArrayLiteral("session cache load at start-up, ") + size.name;
            met = qelt::bench::reportRatio(label.constData(), "ms", qelt::bench::median(loads),
                                           qelt::bench::median(rawLoads), 1.0)
                  && met;
            met = qelt::bench::reportRatio("  peak resident memory of that process", "MiB",
                                           qelt::bench::median(peaks), qelt::bench::median(rawPeaks), 1.2)
                  && met;
        }
        auto state = harness.make(false);
        state->loadLocalSessions();
        // What follows a transcript change: one session edited, the whole
        // file written; beside it, the same bytes written by a bare QSaveFile.
        const QString rawPath = harness.dataFolder() + QStringLiteral("/raw-save.json");
        std::vector<double> saves, rawSaves;
        for (int run = 0; run < 7; ++run) {
            const QUuid edited = state->sessions().at(run * 7 % state->sessions().size()).id;
            QElapsedTimer timer;
            timer.start();
            state->updateSession(edited, [run](qelt::ChatSession &session) {
                session.messages.append(qelt::ChatMessage{QUuid::createUuid(), qelt::ChatMessage::Role::user,
                                                          QStringLiteral("One more question, number %1?").arg(run)});
            });
            saves.push_back(double(timer.nsecsElapsed()) / 1e6);
            state->finishSessionCacheWrites(); // the file as written, for the bare save beside it
            if (!cache.open(QIODevice::ReadOnly))
                return false;
            const QByteArray written = cache.readAll();
            cache.close();
            timer.restart();
            if (!writeRaw(rawPath, written))
                return false;
            rawSaves.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        const QByteArray label = QByteArrayLiteral("session cache save, ") + size.name;
        met = qelt::bench::reportRatio(label.constData(), "ms", qelt::bench::median(saves),
                                       qelt::bench::median(rawSaves), 1.5)
              && met;
        std::printf("  (file %.1f MB, %lld sessions in memory)\n", double(QFileInfo(cache).size()) / 1048576.0,
                    qlonglong(state->sessions().size()));
        if (state->sessions().size() != size.sessions)
            return false;
    }
    return met;
}

// The longest pause between the ticks of a 1 ms timer on the UI thread:
// `start` runs at the fifth tick, and the loop goes on until `ended` and at
// least 100 ticks have passed.
double longestTickGapMs(const std::function<void()> &start, const std::function<bool()> &ended)
{
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (ticks > 0)
            longest = std::max(longest, now - last);
        last = now;
        ++ticks;
        if (ticks == 5 && start)
            start();
        if (ticks >= 100 && (!ended || ended()))
            loop.quit();
    });
    clock.start();
    tick.start();
    loop.exec();
    return double(longest) / 1e6;
}

// A save of a 30 MB cache after a transcript change, against the same timer
// loop with nothing else to do: the write must not stall the UI thread.
bool saveStall()
{
    qelt::test::AppStateHarness harness;
    if (!harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true))
        return false;
    QDir().mkpath(harness.dataFolder());
    QFile cache(harness.dataFolder() + QStringLiteral("/sessions-cache.json"));
    if (!cache.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    cache.write(sessionCacheOf(1500, 35, true));
    cache.close();
    auto state = harness.make(false);
    state->loadLocalSessions();
    std::vector<double> stalls, rawStalls;
    const quint64 writesBefore = state->sessionCacheWriteCount();
    for (int round = 0; round <= 7; ++round) {
        const QUuid edited = state->sessions().at(round * 7 % state->sessions().size()).id;
        const auto save = [&] {
            state->updateSession(edited, [round](qelt::ChatSession &session) {
                session.messages.append(qelt::ChatMessage{QUuid::createUuid(), qelt::ChatMessage::Role::user,
                                                          QStringLiteral("One more question, number %1?").arg(round)});
            });
        };
        const double raw = longestTickGapMs({}, {});
        const double ours = longestTickGapMs(save, [&] { return !state->sessionCacheWriting(); });
        if (round > 0) { // the first round warms up
            stalls.push_back(ours);
            rawStalls.push_back(raw);
        }
    }
    std::printf("  (file %.1f MB, %llu writes)\n", double(QFileInfo(cache).size()) / 1048576.0,
                static_cast<unsigned long long>(state->sessionCacheWriteCount() - writesBefore));
    return qelt::bench::reportRatio("longest 1 ms-timer gap during a 30 MB cache save (median)", "ms",
                                    qelt::bench::median(stalls), qelt::bench::median(rawStalls), 1.5);
}

const qelt::bench::Register registered("appstate", appStateCreation);
const qelt::bench::Register registeredStall("savestall", saveStall);
const qelt::bench::Register registeredCache("sessioncache", sessionCacheSaveAndLoad);
const qelt::bench::RegisterChild registeredCacheLoad("sessioncache-load", loadInFreshProcess);
const qelt::bench::RegisterChild registeredRawLoad("sessioncache-load-raw", rawLoadInFreshProcess);

} // namespace
