#include "BenchHarness.h"

#include "models/appstate/AppState.h"
#include "support/AppStateHarness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A session cache of about 1 MiB: 200 sessions of 10 messages.
QByteArray cacheOfOneMebibyte()
{
    QList<qelt::ChatSession> sessions;
    const QString line = QStringLiteral("A sentence of an ordinary chat about code and its review. ");
    for (int s = 0; s < 200; ++s) {
        qelt::ChatSession session = qelt::ChatSession::fresh();
        session.title = QStringLiteral("Session %1").arg(s);
        for (int m = 0; m < 10; ++m) {
            const auto role = m % 2 ? qelt::ChatMessage::Role::assistant : qelt::ChatMessage::Role::user;
            session.messages.append(qelt::ChatMessage{QUuid::createUuid(), role, line.repeated(7)});
        }
        sessions.append(session);
    }
    const QJsonObject cache{{QStringLiteral("sessions"), qelt::ChatSession::listToJson(sessions)}};
    return QJsonDocument(cache).toJson(QJsonDocument::Compact);
}

// Runs before the first window appears. Scanner detection and the key store
// are stand-ins, created outside the measured part.
bool appStateCreation()
{
    qelt::test::AppStateHarness harness;
    QDir().mkpath(harness.dataFolder());
    QFile cache(harness.dataFolder() + QStringLiteral("/sessions-cache.json"));
    if (!cache.open(QIODevice::WriteOnly))
        return false;
    cache.write(cacheOfOneMebibyte());
    cache.close();

    std::vector<double> times;
    for (int run = 0; run < 6; ++run) {
        auto collaborators = harness.collaborators();
        QElapsedTimer timer;
        timer.start();
        auto state = std::make_unique<qelt::AppState>(std::move(collaborators));
        if (run > 0) // the first run warms up
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return qelt::bench::report("AppState creation, empty settings + 1 MiB session cache", times[times.size() / 2],
                               300);
}

const qelt::bench::Register registered("appstate", appStateCreation);

} // namespace
