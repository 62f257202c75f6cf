#include "foundation/UserDefaults.h"
#include "models/appstate/AppState.h"
#include "support/AppStateHarness.h"
#include "support/GatewayRequests.h"

#include <QTcpServer>
#include <QSignalSpy>
#include <QTest>

using namespace qelt;
using qelt::test::AppStateHarness;
using qelt::test::countOf;
using qelt::test::refusedURL;
using qelt::test::FakeGateway;

namespace {

const QString kGatewayOffline = QStringLiteral("Gateway offline");
const QString kStarting = QStringLiteral("Starting gateway…");
const QString kEnsure = QStringLiteral("gateway.ensureRunning");

QJsonObject healthyBody(const QString &chatProvider = QStringLiteral("openrouter"))
{
    return {{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("gateway"), QStringLiteral("ready")},
            {QStringLiteral("chat_provider"), chatProvider},
            {QStringLiteral("openrouter_configured"), true}};
}

QJsonObject storeBody(bool ready, const QString &path, const QString &absolutePath, const QString &message)
{
    return {{QStringLiteral("ready"), ready},
            {QStringLiteral("engine"), QStringLiteral("sqlite")},
            {QStringLiteral("path"), path},
            {QStringLiteral("absolute_path"), absolutePath},
            {QStringLiteral("exists"), ready},
            {QStringLiteral("writable"), ready},
            {QStringLiteral("retention"), 500},
            {QStringLiteral("counts"), QJsonObject{}},
            {QStringLiteral("total"), 12345},
            {QStringLiteral("message"), message},
            {QStringLiteral("size_bytes"), 2048}};
}

// The query of the last store-status request.
QUrlQuery lastStoreStatusQuery(const FakeGateway &gateway)
{
    for (auto it = gateway.requests().crbegin(); it != gateway.requests().crend(); ++it)
        if (it->path == "/v1/store/status")
            return it->query();
    return {};
}

int healthRequests(const FakeGateway &gateway)
{
    return countOf(gateway, "GET", "/health");
}

void check(AppState &state, bool reloadSessionsOnReady = false)
{
    QCoro::waitFor(state.refreshHealth(reloadSessionsOnReady));
}

// Without Voze mode the state talks to the fake gateway as a remote one.
void useRemoteGateway(AppStateHarness &harness)
{
    QVERIFY(harness.settings().setBool(QStringLiteral("qelt.soloMode"), false));
    QVERIFY(harness.settings().setString(QStringLiteral("qelt.gatewayURL"), harness.gateway.baseUrl()));
}

// A gateway that answers healthy with a ready store at a known path.
void serveHealthyGateway(AppStateHarness &harness)
{
    harness.gateway.replyJson("GET", "/health", 200, healthyBody());
    harness.gateway.replyJson("GET", "/v1/store/status", 200,
                              storeBody(true, QStringLiteral("store.db"), QStringLiteral("/srv/store.db"),
                                        QStringLiteral("ok")));
}

// Answers the route 30 ms after it was asked and notes both moments in `trail`.
void answerLater(FakeGateway &gateway, QStringList &trail, const QByteArray &method, const QByteArray &path,
                 const QJsonObject &body, const QString &name)
{
    gateway.on(method, path, [&trail, body, name](const FakeGateway::Request &, FakeGateway::Responder &responder) {
        trail.append(name + QStringLiteral(" asked"));
        QTimer::singleShot(30, [&trail, body, name, responder]() mutable {
            trail.append(name + QStringLiteral(" answered"));
            responder.sendJson(200, body);
        });
    });
}

enum class Failure { http500, refused, undecodable, neverAnswers };

// Makes the next health requests fail in the given way.
void breakHealth(AppStateHarness &harness, AppState &state, Failure failure)
{
    switch (failure) {
    case Failure::http500:
        harness.gateway.replyJson("GET", "/health", 500, QJsonObject{{QStringLiteral("detail"), QStringLiteral("boom")}});
        break;
    case Failure::refused:
        state.gatewayURL = refusedURL();
        break;
    case Failure::undecodable:
        harness.gateway.reply("GET", "/health", 200, "<html>not json</html>", "text/html");
        break;
    case Failure::neverAnswers: // takes the connection, sends nothing
        harness.gateway.answer("GET", "/health", FakeGateway::Answer::neverAnswer());
        break;
    }
}

} // namespace

Q_DECLARE_METATYPE(Failure)

class TestAppStateHealth : public QObject
{
    Q_OBJECT

private slots:
    void healthBodies_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("openRouter");

        QTest::newRow("ok and ready") << healthyBody() << true << QStringLiteral("Gateway ready")
                                      << QStringLiteral("openrouter") << true;
        QTest::newRow("ok without optional fields")
            << QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}} << true << QStringLiteral("ok")
            << QStringLiteral("unknown") << false;
        QTest::newRow("gateway ready but status not ok")
            << QJsonObject{{QStringLiteral("status"), QStringLiteral("degraded")},
                           {QStringLiteral("gateway"), QStringLiteral("ready")},
                           {QStringLiteral("chat_provider"), QStringLiteral("stub")}}
            << false << QStringLiteral("Gateway ready") << QStringLiteral("stub") << false;
        QTest::newRow("unknown status text shown as is")
            << QJsonObject{{QStringLiteral("status"), QStringLiteral("Warming up (2/3)")},
                           {QStringLiteral("gateway"), QStringLiteral("starting")},
                           {QStringLiteral("openrouter_configured"), false}}
            << false << QStringLiteral("Warming up (2/3)") << QStringLiteral("unknown") << false;
    }
    void healthBodies()
    {
        QFETCH(QJsonObject, body);
        QFETCH(bool, ready);
        QFETCH(QString, status);
        QFETCH(QString, provider);
        QFETCH(bool, openRouter);

        AppStateHarness harness; // Voze mode: a body of any status starts no relaunch
        harness.gateway.replyJson("GET", "/v1/store/status", 200,
                                  storeBody(true, QStringLiteral("s.db"), QString(), QStringLiteral("fine")));
        auto state = harness.make();
        harness.gateway.replyJson("GET", "/health", 200, body);
        state->healthFailStreak = 1;
        state->gatewayReady = !ready;
        state->openRouterConfigured = !openRouter;
        harness.log->clear();
        harness.gateway.clearRequests();

        check(*state);
        QCOMPARE(state->gatewayReady(), ready);
        QCOMPARE(state->gatewayStatus(), status);
        QCOMPARE(state->chatProvider(), provider);
        QCOMPARE(state->openRouterConfigured(), openRouter);
        QCOMPARE(state->healthFailStreak, 0);
        QVERIFY(!harness.log->contains(kEnsure));
        QCOMPARE(healthRequests(harness.gateway), 1);
        // Any answered check refreshes the database, with the check flag on.
        QCOMPARE(countOf(harness.gateway, "GET", "/v1/store/status"), 1);
        QCOMPARE(lastStoreStatusQuery(harness.gateway).queryItemValue(QStringLiteral("check")), QStringLiteral("true"));
        QVERIFY(state->databaseReady());
        QCOMPARE(state->databaseDetail(), QStringLiteral("fine · File present · Writable · 12345 records · retention 500"));
    }

    void readyGatewaySurvivesOneFailure_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::newRow("HTTP 500") << Failure::http500;
        QTest::newRow("connection refused") << Failure::refused;
        QTest::newRow("undecodable body") << Failure::undecodable;
        QTest::newRow("no answer within the time limit") << Failure::neverAnswers;
    }
    void readyGatewaySurvivesOneFailure()
    {
        QFETCH(Failure, failure);

        AppStateHarness harness;
        useRemoteGateway(harness);
        serveHealthyGateway(harness);
        harness.healthCheckTimeout = std::chrono::milliseconds(1000);
        auto state = harness.make();
        QVERIFY(state->gatewayReady());
        QCOMPARE(state->databasePath(), QStringLiteral("/srv/store.db"));
        breakHealth(harness, *state, failure);
        const QString url = state->gatewayURL();
        harness.gateway.clearRequests();

        check(*state);
        QCOMPARE(state->healthFailStreak, 1);
        QVERIFY(state->gatewayReady());
        QCOMPARE(state->gatewayStatus(), QStringLiteral("Gateway ready"));
        QCOMPARE(state->chatProvider(), QStringLiteral("openrouter"));
        QVERIFY(state->openRouterConfigured());
        QVERIFY(state->databaseReady());
        QCOMPARE(state->databaseStatus(), QStringLiteral("Database ready"));
        QCOMPARE(countOf(harness.gateway, "GET", "/v1/store/status"), 0);

        check(*state);
        QCOMPARE(state->healthFailStreak, 2);
        QVERIFY(!state->gatewayReady());
        QCOMPARE(state->gatewayStatus(), kGatewayOffline);
        QCOMPARE(state->chatProvider(), QStringLiteral("offline"));
        QVERIFY(!state->openRouterConfigured());
        QVERIFY(!state->databaseReady());
        QCOMPARE(state->databaseStatus(), QStringLiteral("Database not ready"));
        QCOMPARE(state->databaseDetail(), kGatewayOffline);
        QCOMPARE(state->databasePath(), QStringLiteral("/srv/store.db")); // a known path stays
        QCOMPARE(state->databaseSizeLabel(), QStringLiteral("—"));
        QCOMPARE(countOf(harness.gateway, "GET", "/v1/store/status"), 0);
        // Outside Voze mode nothing is relaunched and the address stays.
        QVERIFY(!harness.log->contains(kEnsure));
        QCOMPARE(state->gatewayURL(), url);
    }

    void successInBetweenResetsTheStreak()
    {
        AppStateHarness harness;
        useRemoteGateway(harness);
        serveHealthyGateway(harness);
        auto state = harness.make();

        breakHealth(harness, *state, Failure::http500);
        check(*state);
        harness.gateway.replyJson("GET", "/health", 200, healthyBody());
        check(*state);
        QCOMPARE(state->healthFailStreak, 0);
        breakHealth(harness, *state, Failure::http500);
        check(*state);
        QCOMPARE(state->healthFailStreak, 1);
        QCOMPARE(state->gatewayStatus(), QStringLiteral("Gateway ready"));
    }

    void notReadyGatewayIsShownOfflineAtFirstFailure_data()
    {
        QTest::addColumn<bool>("voze");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Voze mode") << true << kStarting;
        QTest::newRow("remote gateway") << false << kGatewayOffline;
    }
    void notReadyGatewayIsShownOfflineAtFirstFailure()
    {
        QFETCH(bool, voze);
        QFETCH(QString, shown);

        // Start-up meets a gateway that fails: not ready at the start of the check.
        AppStateHarness harness;
        if (!voze)
            useRemoteGateway(harness);
        harness.gateway.replyJson("GET", "/health", 500, QJsonObject{{QStringLiteral("detail"), QStringLiteral("down")}});
        auto state = harness.make();
        QCOMPARE(state->healthFailStreak, 1);
        QVERIFY(!state->gatewayReady());
        QCOMPARE(state->gatewayStatus(), shown);
        QCOMPARE(state->chatProvider(), QStringLiteral("offline"));
        QCOMPARE(state->databaseDetail(), kGatewayOffline); // the reason in Voze mode too
        QCOMPARE(state->databasePath(), QStringLiteral("(unavailable)"));
        QCOMPARE(state->databaseSizeLabel(), QStringLiteral("—"));

        // A gateway that answered "not ok" is not ready either.
        harness.gateway.replyJson("GET", "/health", 200,
                                  QJsonObject{{QStringLiteral("status"), QStringLiteral("starting")},
                                              {QStringLiteral("chat_provider"), QStringLiteral("x")},
                                              {QStringLiteral("openrouter_configured"), true}});
        check(*state);
        QCOMPARE(state->gatewayStatus(), QStringLiteral("starting"));
        QVERIFY(state->openRouterConfigured());
        harness.gateway.replyJson("GET", "/health", 503, QJsonObject{});
        check(*state);
        QCOMPARE(state->healthFailStreak, 1);
        QCOMPARE(state->gatewayStatus(), shown);
        QCOMPARE(state->chatProvider(), QStringLiteral("offline"));
        QVERIFY(!state->openRouterConfigured());
    }

    void gatewayStartFailureIsShownAtOnce_data()
    {
        QTest::addColumn<bool>("voze");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("shown");
        const QString notFound = QStringLiteral("QELT gateway not found (bundle Resources or services/qelt-api)");
        const QString failed = QStringLiteral("Failed to launch gateway: No such file or directory");
        const QString silent = QStringLiteral("Could not start local gateway — nothing answered on port 8741");
        QTest::newRow("nothing to launch") << true << notFound << notFound;
        QTest::newRow("launch failed") << true << failed << failed;
        QTest::newRow("launched, never answered") << true << silent << silent;
        QTest::newRow("remote gateway") << false << notFound << kGatewayOffline;
    }
    // In Voze mode the manager's word for a failed start is the gateway's
    // status as soon as the manager has it, and stays through the failed checks.
    void gatewayStartFailureIsShownAtOnce()
    {
        QFETCH(bool, voze);
        QFETCH(QString, reason);
        QFETCH(QString, shown);
        AppStateHarness harness;
        if (!voze)
            useRemoteGateway(harness);
        harness.gateway.replyJson("GET", "/health", 500, QJsonObject{});
        auto state = harness.make(false);
        QString duringStart;
        harness.gatewayManager->onEnsure = [&] {
            harness.gatewayManager->failToStart(reason);
            duringStart = state->gatewayStatus();
        };
        QSignalSpy finished(state.get(), &AppState::bootstrapFinished);
        QVERIFY(finished.wait(20000));
        if (voze)
            QCOMPARE(duringStart, shown);
        QVERIFY(!state->gatewayReady());
        QCOMPARE(state->gatewayStatus(), shown);
        check(*state);
        QCOMPARE(state->gatewayStatus(), shown);

        // A gateway that answers takes the word back.
        harness.gateway.replyJson("GET", "/health", 200, healthyBody());
        check(*state);
        QCOMPARE(state->gatewayStatus(), QStringLiteral("Gateway ready"));
        // A ready gateway keeps its status when the manager speaks.
        harness.gatewayManager->failToStart(reason);
        QCOMPARE(state->gatewayStatus(), QStringLiteral("Gateway ready"));
    }

    void vozeRelaunchMovesToTheLocalGateway()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setString(QStringLiteral("qelt.gatewayURL"), QStringLiteral("http://127.0.0.1:9")));
        serveHealthyGateway(harness);
        auto state = harness.make();
        QVERIFY(state->gatewayReady());
        state->gatewayURL = refusedURL(); // the gateway went away from where it was
        state->healthFailStreak = 1;
        harness.log->clear();
        harness.gateway.clearRequests();

        check(*state);
        QCOMPARE(harness.log->count(kEnsure), 1);
        QCOMPARE(state->gatewayURL(), harness.gateway.baseUrl());
        QCOMPARE(healthRequests(harness.gateway), 1);
        QCOMPARE(state->healthFailStreak, 0);
        QVERIFY(state->gatewayReady());
        QCOMPARE(state->gatewayStatus(), QStringLiteral("Gateway ready"));
        QCOMPARE(countOf(harness.gateway, "GET", "/v1/store/status"), 1);
        // The setting keeps the user's address.
        QCOMPARE(state->defaults().string(QStringLiteral("qelt.gatewayURL")),
                 std::optional<QString>(QStringLiteral("http://127.0.0.1:9")));
    }

    void vozeRelaunchAsksAgainAndUsesTheSecondAnswer()
    {
        AppStateHarness harness;
        serveHealthyGateway(harness);
        auto state = harness.make();
        state->gatewayReady = false;
        harness.gateway.replyJson("GET", "/health", 500, QJsonObject{});
        harness.gatewayManager->onEnsure = [&harness] {
            harness.gateway.replyJson("GET", "/health", 200, healthyBody(QStringLiteral("relaunched")));
        };
        harness.log->clear();
        harness.gateway.clearRequests();

        check(*state);
        QCOMPARE(harness.log->count(kEnsure), 1);
        QCOMPARE(healthRequests(harness.gateway), 2);
        QCOMPARE(state->healthFailStreak, 0);
        QVERIFY(state->gatewayReady());
        QCOMPARE(state->chatProvider(), QStringLiteral("relaunched"));
        QCOMPARE(state->gatewayStatus(), QStringLiteral("Gateway ready"));
    }

    void vozeRelaunchThatFailsCountsOnce()
    {
        AppStateHarness harness;
        serveHealthyGateway(harness);
        auto state = harness.make();
        QVERIFY(state->gatewayReady());
        harness.gateway.replyJson("GET", "/health", 500, QJsonObject{});
        harness.log->clear();
        harness.gateway.clearRequests();

        check(*state);
        QCOMPARE(harness.log->count(kEnsure), 1);
        QCOMPARE(healthRequests(harness.gateway), 2);
        QCOMPARE(state->healthFailStreak, 1);
        QVERIFY(state->gatewayReady());
        QCOMPARE(state->gatewayStatus(), QStringLiteral("Gateway ready"));
        QCOMPARE(state->databaseStatus(), QStringLiteral("Database ready"));

        check(*state);
        QCOMPARE(harness.log->count(kEnsure), 2);
        QCOMPARE(state->healthFailStreak, 2);
        QVERIFY(!state->gatewayReady());
        QCOMPARE(state->gatewayStatus(), kStarting);
        QCOMPARE(state->chatProvider(), QStringLiteral("offline"));
        QVERIFY(!state->openRouterConfigured());
        QCOMPARE(state->databaseDetail(), kGatewayOffline);
    }

    void vozeRelaunchAnsweringNotOkIsAFailure()
    {
        AppStateHarness harness;
        harness.gateway.replyJson("GET", "/health", 200,
                                  QJsonObject{{QStringLiteral("status"), QStringLiteral("degraded")},
                                              {QStringLiteral("gateway"), QStringLiteral("ready")}});
        auto state = harness.make();
        QVERIFY(!state->gatewayReady());
        QCOMPARE(state->gatewayStatus(), QStringLiteral("Gateway ready"));
        state->gatewayURL = refusedURL();
        harness.log->clear();

        check(*state);
        QCOMPARE(harness.log->count(kEnsure), 1);
        QCOMPARE(state->gatewayURL(), harness.gateway.baseUrl());
        QCOMPARE(state->healthFailStreak, 1);
        QCOMPARE(state->gatewayStatus(), kStarting);
    }

    void sessionsReloadOnlyWhenAskedAndNewlyReady_data()
    {
        QTest::addColumn<bool>("relaunch");
        QTest::addColumn<bool>("readyBefore");
        QTest::addColumn<bool>("reload");
        QTest::addColumn<int>("listRequests");
        // The gateway lists nothing, so a reload asks for the list again: five times in all.
        QTest::newRow("asked, newly ready") << false << false << true << 5;
        QTest::newRow("asked, already ready") << false << true << true << 0;
        QTest::newRow("not asked, newly ready") << false << false << false << 0;
        QTest::newRow("relaunched, asked, newly ready") << true << false << true << 5;
        QTest::newRow("relaunched, asked, already ready") << true << true << true << 0;
        QTest::newRow("relaunched, not asked, newly ready") << true << false << false << 0;
    }
    void sessionsReloadOnlyWhenAskedAndNewlyReady()
    {
        QFETCH(bool, relaunch);
        QFETCH(bool, readyBefore);
        QFETCH(bool, reload);
        QFETCH(int, listRequests);

        AppStateHarness harness;
        if (!relaunch)
            useRemoteGateway(harness);
        serveHealthyGateway(harness);
        harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray{});
        auto state = harness.make();
        QCOMPARE(state->sessions().size(), 1);
        state->gatewayReady = readyBefore;
        const QUuid gone = QUuid::createUuid();
        state->selectedSessionID = gone; // only the reload reconciles it
        if (relaunch)
            state->gatewayURL = refusedURL(); // the first attempt fails, the local gateway answers
        const QString cache = harness.dataFolder() + QStringLiteral("/sessions-cache.json");
        harness.finishCacheWrites(); // none still on its way brings it back
        QVERIFY(QFile::remove(cache)); // only the reload writes it again
        harness.log->clear();
        harness.gateway.clearRequests();

        check(*state, reload);
        QCOMPARE(harness.log->count(kEnsure), relaunch ? 1 : 0);
        QVERIFY(state->gatewayReady());
        QCOMPARE(countOf(harness.gateway, "GET", "/v1/sessions"), listRequests);
        const bool reconciled = listRequests > 0;
        const std::optional<QUuid> expected = reconciled ? state->sessions().first().id : gone;
        QCOMPARE(state->selectedSessionID(), expected);
        harness.finishCacheWrites();
        QCOMPARE(QFileInfo::exists(cache), reconciled);
        if (reconciled) {
            QFile file(cache);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
            QCOMPARE(QUuid(saved.value(QStringLiteral("selectedSessionID")).toString()), *expected);
        }
    }

    void successfulCheckRefreshesKeyThenAccountThenDatabase_data()
    {
        QTest::addColumn<bool>("relaunch");
        QTest::newRow("first answer") << false;
        QTest::newRow("after a relaunch") << true;
    }
    void successfulCheckRefreshesKeyThenAccountThenDatabase()
    {
        QFETCH(bool, relaunch);

        AppStateHarness harness;
        if (!relaunch)
            useRemoteGateway(harness);
        serveHealthyGateway(harness);
        auto state = harness.make();
        if (relaunch) {
            state->gatewayReady = false;
            state->gatewayURL = refusedURL();
        }
        // Each answer comes a little late: a refresh that did not wait for the
        // one before would be asked before that one was answered.
        QStringList trail;
        answerLater(harness.gateway, trail, "GET", "/health", healthyBody(), QStringLiteral("health"));
        answerLater(harness.gateway, trail, "GET", "/v1/settings/openrouter-key",
                    QJsonObject{{QStringLiteral("configured"), true},
                                {QStringLiteral("masked_key"), QStringLiteral("sk-or-…abcd")},
                                {QStringLiteral("required"), true}},
                    QStringLiteral("key"));
        answerLater(harness.gateway, trail, "POST", "/v1/settings/openrouter-key/check",
                    QJsonObject{{QStringLiteral("ready"), true},
                                {QStringLiteral("configured"), true},
                                {QStringLiteral("masked_key"), QStringLiteral("sk-or-…abcd")},
                                {QStringLiteral("message"), QStringLiteral("Connected")},
                                {QStringLiteral("latency_ms"), 80},
                                {QStringLiteral("checked_at"), QStringLiteral("2025-06-01T10:00:00Z")}},
                    QStringLiteral("account"));
        answerLater(harness.gateway, trail, "GET", "/v1/store/status",
                    storeBody(true, QStringLiteral("s.db"), QStringLiteral("/srv/late.db"), QStringLiteral("ok")),
                    QStringLiteral("database"));
        harness.gateway.clearRequests();

        check(*state);
        const QStringList expected{QStringLiteral("health asked"),   QStringLiteral("health answered"),
                                   QStringLiteral("key asked"),      QStringLiteral("key answered"),
                                   QStringLiteral("account asked"),  QStringLiteral("account answered"),
                                   QStringLiteral("database asked"), QStringLiteral("database answered")};
        QCOMPARE(trail, expected);
        QCOMPARE(state->openRouterMaskedKey(), QStringLiteral("sk-or-…abcd"));
        QVERIFY(state->openRouterReady());
        QCOMPARE(state->databasePath(), QStringLiteral("/srv/late.db"));
    }

    // The preferences window shown: the store's status, then the key's, each
    // asked once the one before has been answered.
    void preferencesRefreshAsksTheStoreThenTheKey()
    {
        AppStateHarness harness;
        useRemoteGateway(harness);
        serveHealthyGateway(harness);
        auto state = harness.make();
        QStringList trail;
        answerLater(harness.gateway, trail, "GET", "/v1/store/status",
                    storeBody(true, QStringLiteral("s.db"), QStringLiteral("/srv/prefs.db"), QStringLiteral("ok")),
                    QStringLiteral("database"));
        answerLater(harness.gateway, trail, "GET", "/v1/settings/openrouter-key",
                    QJsonObject{{QStringLiteral("configured"), true},
                                {QStringLiteral("masked_key"), QStringLiteral("sk-or-…prefs")},
                                {QStringLiteral("required"), true}},
                    QStringLiteral("key"));
        harness.gateway.clearRequests();

        QCoro::waitFor(state->refreshPreferencesStatuses());
        QCOMPARE(trail, (QStringList{QStringLiteral("database asked"), QStringLiteral("database answered"),
                                     QStringLiteral("key asked"), QStringLiteral("key answered")}));
        QCOMPARE(state->databasePath(), QStringLiteral("/srv/prefs.db"));
        QCOMPARE(state->openRouterMaskedKey(), QStringLiteral("sk-or-…prefs"));
        QCOMPARE(healthRequests(harness.gateway), 0);
    }

    // "Check connection": the typed address is stored, then the gateway at
    // it is checked.
    void connectionCheckStoresTheTypedAddressThenChecks()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.soloMode"), false));
        QVERIFY(harness.settings().setString(QStringLiteral("qelt.gatewayURL"), refusedURL()));
        serveHealthyGateway(harness);
        auto state = harness.make();
        QVERIFY(!state->gatewayReady());
        const QString typed = harness.gateway.baseUrl();
        state->gatewayURL = typed;
        QCOMPARE(state->defaults().string(QStringLiteral("qelt.gatewayURL")), std::optional<QString>(refusedURL()));
        harness.gateway.clearRequests();

        QCoro::waitFor(state->checkGatewayConnection());
        QCOMPARE(state->defaults().string(QStringLiteral("qelt.gatewayURL")), std::optional<QString>(typed));
        QCOMPARE(healthRequests(harness.gateway), 1);
        QVERIFY(state->gatewayReady());
    }

    void databaseStatusTexts()
    {
        struct Case
        {
            const char *name;
            FakeGateway::Answer answer;
            bool ready;
            QString status;
            QString path;
            QString size;
            QString detail;
        };
        const QList<Case> cases{
            {"ready, absolute path preferred",
             FakeGateway::Answer::json(200, storeBody(true, QStringLiteral("data/s.db"), QStringLiteral("/srv/s.db"),
                                                      QStringLiteral("Store OK"))),
             true, QStringLiteral("Database ready"), QStringLiteral("/srv/s.db"), QStringLiteral("2.0 KB"),
             QStringLiteral("Store OK · File present · Writable · 12345 records · retention 500")},
            {"not ready, no absolute path, empty message",
             FakeGateway::Answer::json(200, storeBody(false, QStringLiteral("data/s.db"), QString(), QString())),
             false, QStringLiteral("Database not ready"), QStringLiteral("data/s.db"), QStringLiteral("2.0 KB"),
             QStringLiteral(" · File missing · Not writable · 12345 records · retention 500")},
            {"store request fails before any path was known",
             FakeGateway::Answer::json(500, QJsonObject{{QStringLiteral("detail"), QStringLiteral("store down")}}),
             false, QStringLiteral("Database not ready"), QStringLiteral("(unavailable)"), QStringLiteral("—"),
             QStringLiteral("Gateway error 500: store down")},
        };

        for (const Case &c : cases) {
            AppStateHarness harness;
            useRemoteGateway(harness);
            harness.gateway.replyJson("GET", "/health", 500, QJsonObject{}); // start-up leaves the store alone
            auto state = harness.make();
            state->databasePath = QString();
            harness.gateway.answer("GET", "/v1/store/status", c.answer);

            QCoro::waitFor(state->refreshDatabaseStatus());
            QCOMPARE(state->databaseReady(), c.ready);
            QCOMPARE(state->databaseStatus(), c.status);
            QCOMPARE(state->databasePath(), c.path);
            QCOMPARE(state->databaseSizeLabel(), c.size);
            QCOMPARE(state->databaseDetail(), c.detail);
            if (c.answer.status == 200)
                QCOMPARE(state->databaseEngine(), QStringLiteral("sqlite"));
            QCOMPARE(lastStoreStatusQuery(harness.gateway).queryItemValue(QStringLiteral("check")),
                     QStringLiteral("true"));
            if (QTest::currentTestFailed()) {
                qWarning("in case: %s", c.name);
                return;
            }
        }
    }

    void checkDatabaseReportsItsOutcome()
    {
        AppStateHarness harness;
        useRemoteGateway(harness);
        serveHealthyGateway(harness);
        auto state = harness.make();
        const auto checkNow = [&] { QCoro::waitFor(state->checkDatabase()); };

        // A failed check: the error text in the detail and the message.
        harness.gateway.replyJson("POST", "/v1/store/check", 503,
                                  QJsonObject{{QStringLiteral("detail"), QStringLiteral("locked")}});
        checkNow();
        QCOMPARE(state->databaseCheckMessage(), std::optional<QString>(QStringLiteral("Gateway error 503: locked")));
        QCOMPARE(state->databaseDetail(), QStringLiteral("Gateway error 503: locked"));
        QVERIFY(!state->databaseReady());
        QCOMPARE(state->databasePath(), QStringLiteral("/srv/store.db"));
        QCOMPARE(harness.gateway.lastRequest().method, QByteArray("POST"));
        QVERIFY(harness.gateway.lastRequest().body.isEmpty());

        // A status that is not ready keeps the message; a ready one clears it.
        harness.gateway.replyJson("GET", "/v1/store/status", 200,
                                  storeBody(false, QStringLiteral("s.db"), QString(), QStringLiteral("missing")));
        QCoro::waitFor(state->refreshDatabaseStatus());
        QCOMPARE(state->databaseCheckMessage(), std::optional<QString>(QStringLiteral("Gateway error 503: locked")));
        harness.gateway.replyJson("GET", "/v1/store/status", 200,
                                  storeBody(true, QStringLiteral("s.db"), QString(), QStringLiteral("fine")));
        QCoro::waitFor(state->refreshDatabaseStatus());
        QCOMPARE(state->databaseCheckMessage(), std::nullopt);

        // A successful check: the reply's message, even when ready.
        harness.gateway.replyJson("POST", "/v1/store/check", 200,
                                  storeBody(true, QStringLiteral("s.db"), QString(), QStringLiteral("Integrity ok")));
        checkNow();
        QCOMPARE(state->databaseCheckMessage(), std::optional<QString>(QStringLiteral("Integrity ok")));
        QVERIFY(state->databaseReady());
        QCOMPARE(state->databaseDetail(), QStringLiteral("Integrity ok · File present · Writable · 12345 records · retention 500"));

        // The old message is gone while a new check is under way.
        FakeGateway::Responder held;
        harness.gateway.on("POST", "/v1/store/check",
                           [&held](const FakeGateway::Request &, FakeGateway::Responder &responder) { held = responder; });
        auto running = state->checkDatabase();
        QTRY_VERIFY(held.isConnectionOpen());
        QCOMPARE(state->databaseCheckMessage(), std::nullopt);
        held.sendJson(200, storeBody(false, QStringLiteral("s.db"), QString(), QStringLiteral("Not ready yet")));
        QCoro::waitFor(std::move(running));
        QCOMPARE(state->databaseCheckMessage(), std::optional<QString>(QStringLiteral("Not ready yet")));
    }

    void pollRunsUntilShutdown()
    {
        AppStateHarness harness;
        useRemoteGateway(harness);
        serveHealthyGateway(harness);
        harness.healthPollInterval = std::chrono::milliseconds(100);
        auto state = harness.make();
        const int atStart = healthRequests(harness.gateway);
        QTRY_VERIFY(healthRequests(harness.gateway) >= atStart + 2);

        state->shutdown();
        QTest::qWait(100); // a check already sent may still arrive
        const int stopped = healthRequests(harness.gateway);
        QTest::qWait(500);
        QCOMPARE(healthRequests(harness.gateway), stopped);
    }

    void becomingActiveChecksOnce()
    {
        AppStateHarness harness;
        useRemoteGateway(harness);
        serveHealthyGateway(harness);
        auto state = harness.make(); // polls every 20 s: none during the test
        state->startHealthPolling(); // replaces the poll, adds no second observer
        QVERIFY(state->healthPollTask.isHeld());
        state->gatewayReady = false;
        state->chatProvider = QStringLiteral("stale");
        const int before = healthRequests(harness.gateway);

        emit harness.applicationEvents->becameActive();
        QTRY_COMPARE(state->chatProvider(), QStringLiteral("openrouter"));
        QTest::qWait(100);
        QCOMPARE(healthRequests(harness.gateway), before + 1);

        state->shutdown();
        emit harness.applicationEvents->becameActive();
        QTest::qWait(100);
        QCOMPARE(healthRequests(harness.gateway), before + 1);
    }

    void restartingThePollLeavesOneLoop()
    {
        AppStateHarness harness;
        useRemoteGateway(harness);
        serveHealthyGateway(harness);
        harness.healthPollInterval = std::chrono::milliseconds(100);
        auto state = harness.make(); // start-up started the poll once
        state->startHealthPolling();
        state->startHealthPolling();
        // Checks are held unanswered: one loop never has two out at once,
        // however long it is given.
        const auto held = qelt::test::hold(harness.gateway, "GET", "/health");
        for (int round = 1; round <= 3; ++round) {
            QTRY_COMPARE(held->size(), round);
            QTest::qWait(500); // five intervals for another loop to ask
            QCOMPARE(held->size(), round);
            held->last().sendJson(200, healthyBody());
        }
        QTRY_COMPARE(held->size(), 4); // the loop goes on after each answer

        state->shutdown();
        held->last().sendJson(200, healthyBody());
        QTest::qWait(300);
        QCOMPARE(held->size(), 4);
    }

    void productionPollsEveryTwentySeconds()
    {
        const Collaborators defaults;
        QCOMPARE(qint64(defaults.healthPollInterval.count()), qint64(20000));
    }

    void pollGoesOnPastAGatewayThatNeverAnswers()
    {
        AppStateHarness harness;
        useRemoteGateway(harness);
        serveHealthyGateway(harness);
        harness.healthPollInterval = std::chrono::milliseconds(50);
        harness.healthCheckTimeout = std::chrono::milliseconds(500);
        auto state = harness.make();
        QVERIFY(state->gatewayReady());
        harness.gateway.answer("GET", "/health", FakeGateway::Answer::neverAnswer());
        const int before = healthRequests(harness.gateway);

        // Two checks in a row gave up: shown offline, not ready for minutes.
        QTRY_VERIFY_WITH_TIMEOUT(!state->gatewayReady(), 20000);
        QCOMPARE(state->gatewayStatus(), kGatewayOffline);
        QVERIFY(state->healthFailStreak >= 2);
        // The poll goes on after each of them.
        QTRY_VERIFY_WITH_TIMEOUT(state->healthFailStreak >= 3, 20000);
        QVERIFY(healthRequests(harness.gateway) >= before + 3);
        state->shutdown();
    }

    void productionGivesUpOnAHealthCheckAfterTenSeconds()
    {
        const Collaborators defaults;
        QCOMPARE(qint64(defaults.healthCheckTimeout.count()), qint64(10000));
    }
};

QTEST_GUILESS_MAIN(TestAppStateHealth)
#include "tst_appstate_health.moc"
