#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "models/appstate/AppState.h"
#include "services/ChildRecord.h"
#include "services/ProcessTree.h"
#include "services/MCPKeychainStore.h"
#include "support/AppStateHarness.h"
#include "support/ServerStandIn.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <functional>

#include <sys/stat.h>

using namespace qelt;
using qelt::test::AppStateHarness;

namespace {

// Writes the settings file as given, mistyped values included.
void writeSettings(const AppStateHarness &harness, const QJsonObject &values)
{
    QDir().mkpath(QFileInfo(harness.settingsPath()).absolutePath());
    QFile file(harness.settingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(values).toJson());
}

ChatSession sessionWith(int messageCount)
{
    ChatSession session = ChatSession::fresh();
    for (int i = 0; i < messageCount; ++i)
        session.messages.append(ChatMessage{QUuid::createUuid(),
                                            i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user,
                                            QStringLiteral("message %1").arg(i)});
    return session;
}

// What a test does with a state it made.
using Then = std::function<void(AppStateHarness &, AppState &)>;

// A rewritten settings file has a new inode and time stamp.
QByteArray stampOf(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QByteArray::number(qulonglong(info.st_ino)) + ' ' + QByteArray::number(qlonglong(info.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qlonglong(info.st_mtim.tv_nsec)) + '\n' + file.readAll();
}

QJsonValue dataValue(const QByteArray &bytes)
{
    return QJsonObject{{QStringLiteral("@data"), QString::fromLatin1(bytes.toBase64())}};
}

} // namespace

class TestAppState : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        ChatSession::maxContextChars = 96000;
        ChatSession::maxMessageChars = 24000;
    }

    void creationReadsEverySetting()
    {
        const QString today = AppState::localDayKey(QDateTime::currentDateTime());
        const QUuid tombstone = QUuid::createUuid();
        RoutingProfile profile = RoutingProfile::defaultProfile();
        profile.setModel(QStringLiteral("x/coder"), RouteCategory::coding);

        struct Case
        {
            const char *name;
            QJsonObject settings;
            std::function<void(AppState &)> check;
        };
        const QList<Case> cases{
            {"nothing stored",
             {{QStringLiteral("qelt.soloMode"), false}},
             [](AppState &s) {
                 QCOMPARE(s.defaultTemperature(), 0.7);
                 QCOMPARE(s.temperature(), 0.7);
                 QCOMPARE(s.analysisIdleSeconds(), 2.0);
                 QVERIFY(s.skipAnalysisOnJudgement());
                 QCOMPARE(s.defaultModel(), QStringLiteral("openai/gpt-4.1"));
                 QCOMPARE(s.selectedModel(), QStringLiteral("openai/gpt-4.1"));
                 QCOMPARE(s.gatewayURL(), QStringLiteral("http://127.0.0.1:8741"));
                 QVERIFY(s.promptHistory().isEmpty());
                 QCOMPARE(s.routingProfile(), RoutingProfile::defaultProfile());
                 QCOMPARE(s.modelCatalog().size(), 6);
                 QCOMPARE(s.mcpServers(), MCPServerConfig::builtInPresets());
                 QCOMPARE(s.budgetCaps(), BudgetCaps{});
                 QVERIFY(!s.budgetEnabled());
                 QVERIFY(!s.gatewayReady());
                 QCOMPARE(s.gatewayStatus(), QStringLiteral("Gateway offline"));
                 // Every model the client may use has a price from the start.
                 for (const QString &id : s.pricingModelIDs())
                     QVERIFY2(s.modelPricingByID().contains(id), qPrintable(id));
             }},
            {"Voze mode stored as a string is on",
             {{QStringLiteral("qelt.soloMode"), QStringLiteral("false")}},
             [](AppState &s) { QVERIFY(s.soloMode()); }},
            {"temperature halves round away from zero",
             {{QStringLiteral("qelt.defaultTemperature"), 0.75}},
             [](AppState &s) {
                 QCOMPARE(s.defaultTemperature(), 0.8);
                 QCOMPARE(s.temperature(), 0.8);
             }},
            {"temperature stored as a string",
             {{QStringLiteral("qelt.defaultTemperature"), QStringLiteral("0.9")}},
             [](AppState &s) { QCOMPARE(s.temperature(), 0.7); }},
            {"temperature above one", {{QStringLiteral("qelt.defaultTemperature"), 1.7}},
             [](AppState &s) { QCOMPARE(s.defaultTemperature(), 1.0); }},
            {"a number inside the prompt history",
             {{QStringLiteral("qelt.promptHistory"), QJsonArray{QStringLiteral("a"), 3, QStringLiteral("b")}}},
             [](AppState &s) { QVERIFY(s.promptHistory().isEmpty()); }},
            {"prompt history",
             {{QStringLiteral("qelt.promptHistory"), QJsonArray{QStringLiteral("a"), QStringLiteral("b")}}},
             [](AppState &s) { QCOMPARE(s.promptHistory(), (QStringList{QStringLiteral("a"), QStringLiteral("b")})); }},
            {"oversized prompt history: its last 10 entries, each cut as when recorded",
             {{QStringLiteral("qelt.promptHistory"),
               [] {
                   QJsonArray stored;
                   for (int i = 0; i < 40; ++i)
                       stored.append(QStringLiteral(" prompt %1 ").arg(i) + QString(i % 2 ? 30'000 : 10, u'x'));
                   return stored;
               }()}},
             [](AppState &s) {
                 QCOMPARE(s.promptHistory().size(), 10);
                 QVERIFY(s.promptHistory().first().startsWith(QStringLiteral("prompt 30 ")));
                 QCOMPARE(s.promptHistory().at(1).size(), 24'000);
                 QCOMPARE(s.promptHistory().last(), QStringLiteral("prompt 39 ") + QString(24'000 - 10, u'x'));
                 QCOMPARE(s.promptHistory().at(8), QStringLiteral("prompt 38 ") + QString(10, u'x'));
             }},
            {"15 idle seconds", {{QStringLiteral("qelt.analysisIdleSeconds"), 15}},
             [](AppState &s) { QCOMPARE(s.analysisIdleSeconds(), 10.0); }},
            {"2.25 idle seconds", {{QStringLiteral("qelt.analysisIdleSeconds"), 2.25}},
             [](AppState &s) { QCOMPARE(s.analysisIdleSeconds(), 2.5); }},
            {"default model without a last model",
             {{QStringLiteral("qelt.defaultModel"), QStringLiteral("anthropic/claude-sonnet-4")}},
             [](AppState &s) {
                 QCOMPARE(s.defaultModel(), QStringLiteral("anthropic/claude-sonnet-4"));
                 QCOMPARE(s.selectedModel(), QStringLiteral("anthropic/claude-sonnet-4"));
             }},
            {"last model", {{QStringLiteral("qelt.lastModel"), QStringLiteral("x/y")}},
             [](AppState &s) {
                 QCOMPARE(s.selectedModel(), QStringLiteral("x/y"));
                 QVERIFY(s.modelPricingByID().contains(QStringLiteral("x/y")));
             }},
            {"empty gateway URL outside Voze mode",
             {{QStringLiteral("qelt.gatewayURL"), QString()}, {QStringLiteral("qelt.soloMode"), false}},
             [](AppState &s) { QCOMPARE(s.gatewayURL(), QString()); }},
            {"switches need a stored Boolean",
             {{QStringLiteral("qelt.showInMenuBar"), QStringLiteral("true")},
              {QStringLiteral("qelt.mcpEnabled"), 1},
              {QStringLiteral("qelt.skipAnalysisOnJudgement"), false},
              {QStringLiteral("qelt.openLastSessionOnStartup"), true},
              {QStringLiteral("qelt.budget.enabled"), true}},
             [](AppState &s) {
                 QVERIFY(!s.showInMenuBar());
                 QVERIFY(!s.mcpEnabled());
                 QVERIFY(!s.skipAnalysisOnJudgement());
                 QVERIFY(s.openLastSessionOnStartup());
                 QVERIFY(s.budgetEnabled());
             }},
            {"guardrail switches convert what is stored",
             {{QStringLiteral("qelt.localGuardrailSensitiveInfo"), QStringLiteral("yes")},
              {QStringLiteral("qelt.localGuardrailPromptInjection"), 1}},
             [](AppState &s) {
                 QVERIFY(s.localGuardrailSensitiveInfo());
                 QVERIFY(s.localGuardrailPromptInjection());
             }},
            {"texts",
             {{QStringLiteral("qelt.userDisplayName"), QStringLiteral("  Ada ")},
              {QStringLiteral("qelt.openRouterAuthMethod"), QStringLiteral("oauth")},
              {QStringLiteral("qelt.systemPromptEnabled"), true},
              {QStringLiteral("qelt.systemPrompt"), QStringLiteral("Be brief. ")}},
             [](AppState &s) {
                 QCOMPARE(s.userDisplayName(), QStringLiteral("  Ada "));
                 QCOMPARE(s.userLabel(), QStringLiteral("Ada"));
                 QCOMPARE(s.openRouterAuthMethod(), QStringLiteral("oauth"));
                 QVERIFY(s.systemPromptEnabled());
                 QCOMPARE(s.systemPrompt(), QStringLiteral("Be brief. "));
                 QCOMPARE(s.systemPromptBaseline, QStringLiteral("Be brief. "));
                 QVERIFY(!s.systemPromptDirty());
             }},
            {"shortlist and routing profile",
             {{QStringLiteral("qelt.modelCatalog"), QJsonArray{QStringLiteral(" a/b "), QStringLiteral("a/b")}},
              {QStringLiteral("qelt.routingProfile"),
               dataValue(QJsonDocument(profile.toJson()).toJson(QJsonDocument::Compact))}},
             [profile](AppState &s) {
                 QCOMPARE(s.modelCatalog(), QStringList{QStringLiteral("a/b")});
                 QCOMPARE(s.routingProfile(), profile);
             }},
            {"a routing profile that does not decode",
             {{QStringLiteral("qelt.routingProfile"), dataValue("{\"coding\": 3}")}},
             [](AppState &s) { QCOMPARE(s.routingProfile(), RoutingProfile::defaultProfile()); }},
            {"tombstones in any case, bad ones skipped",
             {{QStringLiteral("qelt.deletedSessionIDs"),
               QJsonArray{tombstone.toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("nonsense")}}},
             [tombstone](AppState &s) { QCOMPARE(s.deletedSessionIDs, QSet<QUuid>{tombstone}); }},
            {"today's spend",
             {{QStringLiteral("qelt.budget.dailyDate"), today}, {QStringLiteral("qelt.budget.dailyTotalUsd"), 3.5}},
             [](AppState &s) { QCOMPARE(s.dailySpendUsd(), 3.5); }},
            {"a negative spend reads as none",
             {{QStringLiteral("qelt.budget.dailyDate"), today}, {QStringLiteral("qelt.budget.dailyTotalUsd"), -2}},
             [](AppState &s) { QCOMPARE(s.dailySpendUsd(), 0.0); }},
            {"yesterday's spend starts a new day",
             {{QStringLiteral("qelt.budget.dailyDate"), QStringLiteral("2001-01-01")},
              {QStringLiteral("qelt.budget.dailyTotalUsd"), 3.5}},
             [today](AppState &s) {
                 QCOMPARE(s.dailySpendUsd(), 0.0);
                 QCOMPARE(s.defaults().string(QStringLiteral("qelt.budget.dailyDate")), std::optional<QString>(today));
                 QCOMPARE(s.defaults().storedNumber(QStringLiteral("qelt.budget.dailyTotalUsd")),
                          std::optional<double>(0));
             }},
            {"caps of early versions are cleared",
             {{QStringLiteral("qelt.budget.sessionSoftUsd"), 1}, {QStringLiteral("qelt.budget.sessionHardUsd"), 5},
              {QStringLiteral("qelt.budget.dailySoftUsd"), 5}, {QStringLiteral("qelt.budget.dailyHardUsd"), 20}},
             [](AppState &s) { QCOMPARE(s.budgetCaps(), BudgetCaps{}); }},
            {"caps are normalized",
             {{QStringLiteral("qelt.budget.schemaVersion"), 2}, {QStringLiteral("qelt.budget.sessionHardUsd"), 2.3},
              {QStringLiteral("qelt.budget.dailyHardUsd"), 400}},
             [](AppState &s) {
                 QCOMPARE(s.budgetCaps().sessionHardUsd, 2.5);
                 QCOMPARE(s.budgetCaps().dailyHardUsd, 100.0);
             }},
        };

        for (const Case &c : cases) {
            AppStateHarness harness;
            writeSettings(harness, c.settings);
            auto state = harness.make(false);
            c.check(*state);
            if (QTest::currentTestFailed()) {
                qWarning("in case: %s", c.name);
                return;
            }
        }
    }

    void firstSessionRuleAtCreationAndStartUp()
    {
        {
            AppStateHarness harness;
            auto state = harness.make();
            // One new session at creation; start-up finds it empty and adds none.
            QCOMPARE(state->sessions().size(), 1);
            QCOMPARE(state->sessions().first().title, QStringLiteral("New session"));
            QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(state->sessions().first().id));
        }
        {
            AppStateHarness harness;
            QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
            auto state = harness.make();
            QVERIFY(state->sessions().isEmpty());
            QCOMPARE(state->selectedSessionID(), std::nullopt);
        }
    }

    void startUpRunsInOrder()
    {
        AppStateHarness harness;
        harness.nmapFound = true;
        harness.gateway.replyJson("GET", "/v1/meta/limits", 200,
                                  QJsonObject{{QStringLiteral("max_total_chars"), 50000},
                                              {QStringLiteral("max_message_chars"), 0},
                                              {QStringLiteral("cache_token_threshold"), 1}});
        harness.gateway.replyJson("GET", "/health", 200,
                                  QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                              {QStringLiteral("gateway"), QStringLiteral("ready")}});
        connect(&harness.gateway, &test::FakeGateway::requestReceived, this, [&harness](int index) {
            const auto &request = harness.gateway.requests().at(index);
            if (request.path == "/v1/meta/limits" || request.path == "/health")
                harness.log->append(QString::fromLatin1("GET " + request.path));
        });

        auto state = harness.make(false);
        QVERIFY(harness.log->isEmpty()); // creation asks nothing of the gateway
        QSignalSpy finished(state.get(), &AppState::bootstrapFinished);
        QVERIFY(finished.wait(20000));

        // The milestones, each once, in order (the session list is asked for several times).
        QStringList milestones;
        for (const QString &entry : *harness.log) {
            if (!entry.startsWith(u"GET /v1/") || entry == u"GET /v1/meta/limits" || entry == u"GET /v1/sessions")
                if (milestones.isEmpty() || milestones.last() != entry)
                    milestones.append(entry);
        }
        const QStringList expected{
            QStringLiteral("gateway.ensureRunning"),
            QStringLiteral("GET /health"),
            QStringLiteral("GET /v1/meta/limits"),
            QStringLiteral("GET /v1/sessions"),
            QStringLiteral("findNmap"),
            QStringLiteral("findSemgrep"),
            QStringLiteral("activity.begin Keep Voze gateway responsive for status and chat"),
        };
        QCOMPARE(milestones, expected);
        QCOMPARE(state->gatewayURL(), harness.gateway.baseUrl());
        QCOMPARE(ChatSession::maxContextChars, 50000);
        QCOMPARE(ChatSession::maxMessageChars, 24000); // 0 leaves it
        QVERIFY(state->nmapInstalled());
        QVERIFY(harness.nmapManager->nmapInstalled());
        QVERIFY(!state->semgrepInstalled());
        QVERIFY(!harness.codeScanManager->semgrepInstalled());
        QVERIFY(state->healthPollTask.isHeld());
        QVERIFY(state->gatewayActivity.has_value());
        // Voze mode does not store the local address.
        QVERIFY(!state->defaults().contains(QStringLiteral("qelt.gatewayURL")));
    }

    // Creation stores the budget schema and today's spend date once, in one
    // write; with those stored already, start-up leaves the file alone.
    void startUpWritesTheSettingsOnceAtMost()
    {
        AppStateHarness harness;
        {
            auto state = harness.make();
            QCOMPARE(state->defaults().fileWrites(), 1);
        }
        QFile file(harness.settingsPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(written.value(QStringLiteral("qelt.budget.schemaVersion")), QJsonValue(2));
        QCOMPARE(written.value(QStringLiteral("qelt.budget.dailyDate")),
                 QJsonValue(AppState::localDayKey(*harness.clock)));
        QCOMPARE(written.value(QStringLiteral("qelt.budget.dailyTotalUsd")), QJsonValue(0));

        const QByteArray before = stampOf(harness.settingsPath());
        auto again = harness.make();
        QCOMPARE(again->defaults().fileWrites(), 0);
        QCOMPARE(stampOf(harness.settingsPath()), before);
    }

    // Creation touches no file, so the first window need not wait for the
    // disk: what it stores goes out in one settings write when start-up
    // begins, or sooner with the next write or a quit.
    void creationLeavesItsWritesForLater_data()
    {
        QTest::addColumn<Then>("then");
        QTest::newRow("start-up begins") << Then([](AppStateHarness &harness, AppState &) { harness.beginStartUp(); });
        QTest::newRow("quit first") << Then([](AppStateHarness &, AppState &state) { state.shutdown(); });
        QTest::newRow("a setting changed first")
            << Then([](AppStateHarness &harness, AppState &state) {
                   state.setDefaultTemperature(0.3);
                   QCOMPARE(UserDefaults(harness.settingsPath()).storedNumber(QStringLiteral("qelt.defaultTemperature")),
                            std::optional<double>(0.3));
                   harness.beginStartUp();
               });
    }

    void creationLeavesItsWritesForLater()
    {
        QFETCH(Then, then);
        AppStateHarness harness;
        const QString cache = harness.dataFolder() + QStringLiteral("/sessions-cache.json");
        auto state = harness.make(false);
        QVERIFY(!QFile::exists(harness.settingsPath()));
        QVERIFY(!QFile::exists(cache));
        // The state sees what it stored all the same.
        QCOMPARE(state->defaults().integerReading(QStringLiteral("qelt.budget.schemaVersion")), qint64(2));
        QCOMPARE(state->sessions().size(), 1);

        then(harness, *state);
        QCOMPARE(state->defaults().fileWrites(), 1);
        const UserDefaults onDisk(harness.settingsPath());
        QCOMPARE(onDisk.integerReading(QStringLiteral("qelt.budget.schemaVersion")), qint64(2));
        QCOMPARE(onDisk.string(QStringLiteral("qelt.budget.dailyDate")),
                 std::optional<QString>(AppState::localDayKey(*harness.clock)));
        QVERIFY(QFile::exists(cache));
        QVERIFY(state->sessionCacheWriteCount() >= 1);
    }

    // A start-up still scheduled when the app quits starts nothing the quit stopped.
    void noStartUpAfterQuit()
    {
        AppStateHarness harness;
        auto state = harness.make(false);
        state->shutdown();
        harness.log->clear();
        harness.beginStartUp();
        QTest::qWait(50);
        QVERIFY2(harness.log->isEmpty(), qPrintable(harness.log->join(u'|')));
    }

    void withoutVozeModeNoGatewayIsEnsured()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.soloMode"), false));
        QVERIFY(harness.settings().setString(QStringLiteral("qelt.gatewayURL"), harness.gateway.baseUrl() + u'/'));
        auto state = harness.make();
        QVERIFY(!harness.log->contains(QStringLiteral("gateway.ensureRunning")));
        QCOMPARE(state->gatewayURL(), harness.gateway.baseUrl() + u'/');
        // The process activity is held in either mode.
        QVERIFY(state->gatewayActivity.has_value());
        QVERIFY(harness.log->contains(QStringLiteral("activity.begin Keep Voze gateway responsive for status and chat")));
    }

    // A server a crashed run left behind is ended at the next start whatever
    // the settings, even with nothing for this run to launch.
    void aCrashedRunsChildIsEndedAtStartUp()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.soloMode"), false));
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.mcpEnabled"), false));
        QVERIFY(harness.settings().setString(QStringLiteral("qelt.gatewayURL"), harness.gateway.baseUrl() + u'/'));
        // It ignores SIGTERM, as a hung server would.
        // It carries its launch's mark, as every child we start does.
        const QByteArray mark = qelt::processtree::newMark();
        QProcess left;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(qelt::processtree::kMarkVariable), QString::fromLatin1(mark));
        left.setProcessEnvironment(environment);
        left.start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo ready; exec sleep 600")});
        QVERIFY(left.waitForReadyRead(10000));
        const auto recorded = qelt::childrecord::entryForChild(left.processId(), mark);
        QVERIFY(recorded);
        qelt::ChildRecordEntry entry = *recorded;
        entry.ownerPid = qelt::test::exitedProcessId(); // the run that launched it is gone
        QDir().mkpath(harness.dataFolder());
        const QString record = qelt::childrecord::path(harness.dataFolder());
        QVERIFY(qelt::childrecord::write(record, {entry}));

        auto state = harness.make();
        QTRY_COMPARE_WITH_TIMEOUT(left.state(), QProcess::NotRunning, 10000);
        QCOMPARE(left.exitStatus(), QProcess::CrashExit);
        QVERIFY(qelt::childrecord::read(record).isEmpty());
        QVERIFY(!harness.log->contains(QStringLiteral("gateway.ensureRunning")));
        QVERIFY(!harness.log->contains(QStringLiteral("nmap.ensureRunning")));
    }

    void activityIsNotBegunTwice()
    {
        AppStateHarness harness;
        auto state = harness.make(false);
        state->gatewayActivity = 77; // held before the sequence gets there
        QSignalSpy finished(state.get(), &AppState::bootstrapFinished);
        QVERIFY(finished.wait(20000));
        QCOMPARE(state->gatewayActivity, std::optional<quint64>(77));
        for (const QString &entry : *harness.log)
            QVERIFY(!entry.startsWith(u"activity.begin"));
    }

    void managedServersWaitForTheMCPKeys()
    {
        AppStateHarness harness;
        MCPServerConfig custom;
        custom.name = QStringLiteral("mine");
        custom.url = QStringLiteral("http://127.0.0.1:1/mcp");
        custom.enabled = true;
        custom.authStyle = MCPAuthStyle::bearer;
        custom.apiKey = QStringLiteral("never stored here");
        MCPServerConfig nmap = MCPServerConfig::builtInPresets().at(0);
        nmap.enabled = true;
        QVERIFY(harness.settings().setData(QStringLiteral("qelt.mcpServers"), MCPServerConfig::listToJson({nmap, custom})));
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.mcpEnabled"), true));
        harness.secrets->items.insert(
            MCPKeychainStore::kAccount,
            QStringLiteral("{\"%1\":\"s3cret\"}").arg(json::uuidText(custom.id)));
        harness.secrets->readGate.emplace();

        auto state = harness.make(false);
        QCOMPARE(state->mcpServers().size(), 3);
        QVERIFY(state->mcpServers().at(0).enabled);
        const MCPServerConfig loaded = state->mcpServers().at(2);
        QCOMPARE(loaded.id, custom.id);
        QCOMPARE(loaded.apiKey, QString()); // not known yet
        QVERIFY(!loaded.isReady());
        QVERIFY(!state->hasConfiguredMCPServers());

        // The sequence gets to the Nmap server, then waits for its token.
        QTRY_VERIFY(harness.log->contains(QStringLiteral("findNmap")));
        QTest::qWait(100);
        QVERIFY(!state->isBootstrapped());
        QVERIFY(!harness.log->contains(QStringLiteral("findSemgrep")));

        QSignalSpy finished(state.get(), &AppState::bootstrapFinished);
        harness.secrets->readGate->set(true);
        QVERIFY(finished.wait(20000));
        QVERIFY(state->mcpKeysReady());
        QCOMPARE(state->mcpServers().at(2).apiKey, QStringLiteral("s3cret"));
        QVERIFY(state->hasConfiguredMCPServers());
        // Only the Nmap server's new token joined the stored keys.
        const QJsonObject stored =
            QJsonDocument::fromJson(harness.secrets->items.value(MCPKeychainStore::kAccount).toUtf8()).object();
        QCOMPARE(stored.value(json::uuidText(custom.id)).toString(), QStringLiteral("s3cret"));
        QCOMPARE(stored.value(json::uuidText(nmap.id)).toString(), state->mcpServers().at(0).apiKey);
        QVERIFY(!state->mcpServers().at(0).apiKey.isEmpty());
    }

    void startUpDoesNotWaitForKeysNobodyNeeds()
    {
        AppStateHarness harness;
        harness.secrets->readGate.emplace(); // a keyring prompt nobody answers
        auto state = harness.make();
        QVERIFY(state->isBootstrapped());
        QVERIFY(!state->mcpKeysReady());
        QVERIFY(state->healthPollTask.isHeld());

        // Answered at last: the read must not outlive the key store.
        QSignalSpy loaded(state.get(), &AppState::mcpKeysLoaded);
        harness.secrets->readGate->set(true);
        QVERIFY(loaded.wait(5000));
    }

    void aKeyStoreThatNeverAnswersHoldsUpStartUpOnlyBriefly()
    {
        AppStateHarness harness;
        harness.keyStoreWait = std::chrono::milliseconds(50);
        MCPServerConfig nmap = MCPServerConfig::builtInPresets().at(0);
        nmap.enabled = true;
        QVERIFY(harness.settings().setData(QStringLiteral("qelt.mcpServers"), MCPServerConfig::listToJson({nmap})));
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.mcpEnabled"), true));
        harness.secrets->readGate.emplace(); // an unlock prompt nobody answers

        auto state = harness.make();
        QVERIFY(state->isBootstrapped());
        QVERIFY(!state->mcpKeysReady());
        QVERIFY(harness.log->contains(QStringLiteral("findSemgrep")));
        QVERIFY(state->healthPollTask.isHeld());

        QSignalSpy loaded(state.get(), &AppState::mcpKeysLoaded);
        harness.secrets->readGate->set(true);
        QVERIFY(loaded.wait(5000));
    }

    void startUpAppliesTheFirstSessionRuleAgain_data()
    {
        QTest::addColumn<int>("ageSeconds"); // of the gateway's session against now
        QTest::addColumn<int>("sessionCount");
        QTest::newRow("the gateway's newer session comes first") << -3600 << 3;
        QTest::newRow("the new empty session stays first") << 3600 << 2;
    }
    void startUpAppliesTheFirstSessionRuleAgain()
    {
        QFETCH(int, ageSeconds);
        QFETCH(int, sessionCount);
        AppStateHarness harness;
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString updated = QDateTime::currentDateTimeUtc().addSecs(-ageSeconds).toString(Qt::ISODate);
        harness.gateway.replyJson("GET", "/v1/sessions", 200,
                                  QJsonArray{QJsonObject{{QStringLiteral("id"), id},
                                                         {QStringLiteral("title"), QStringLiteral("Earlier chat")},
                                                         {QStringLiteral("updated_at"), updated},
                                                         {QStringLiteral("message_count"), 2}}});
        harness.gateway.replyJson(
            "GET", "/v1/sessions/" + id.toLatin1(), 200,
            QJsonObject{{QStringLiteral("id"), id},
                        {QStringLiteral("title"), QStringLiteral("Earlier chat")},
                        {QStringLiteral("updated_at"), updated},
                        {QStringLiteral("messages"),
                         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                {QStringLiteral("content"), QStringLiteral("q")}},
                                    QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                {QStringLiteral("content"), QStringLiteral("a")}}}}});

        auto state = harness.make(false);
        QCOMPARE(state->sessions().size(), 1); // the creation's new session
        QSignalSpy judgeChanged(state.get(), &AppState::judgeChanged);
        QSignalSpy finished(state.get(), &AppState::bootstrapFinished);
        QVERIFY(finished.wait(20000));

        QCOMPARE(state->sessions().size(), sessionCount);
        QVERIFY(state->sessions().first().messages.isEmpty());
        QCOMPARE(state->selectedSessionID(), std::optional<QUuid>(state->sessions().first().id));
        // The sequence ends by announcing the whole object, features nothing wrote included.
        QVERIFY(judgeChanged.count() >= 1);
    }

    void failedKeyReadLeavesKeysUnknown()
    {
        AppStateHarness harness;
        MCPServerConfig custom;
        custom.url = QStringLiteral("http://127.0.0.1:1/mcp");
        custom.enabled = true;
        QVERIFY(harness.settings().setData(QStringLiteral("qelt.mcpServers"), MCPServerConfig::listToJson({custom})));
        harness.secrets->readFailure = QStringLiteral("locked");

        auto state = harness.make();
        QVERIFY(state->isBootstrapped());
        QVERIFY(state->mcpKeysReady());
        QCOMPARE(state->mcpServers().at(2).apiKey, QString());
        QVERIFY(harness.secrets->writes.isEmpty());
    }

    void shutdownWorksInOrderAndTwice()
    {
        AppStateHarness harness;
        auto state = harness.make();
        harness.nmapManager->hasChild = true;
        harness.codeScanManager->hasChild = true;
        harness.gatewayManager->hasChild = true;
        harness.log->clear();

        state->shutdown();
        const QStringList first{QStringLiteral("activity.end"), QStringLiteral("nmap.stop"),
                                QStringLiteral("codescan.stop"), QStringLiteral("gateway.stop")};
        QCOMPARE(*harness.log, first);
        QVERIFY(!state->healthPollTask.isHeld());
        QVERIFY(!state->becomeActiveObserver.has_value());
        QVERIFY(!state->gatewayActivity.has_value());

        harness.log->clear();
        state->shutdown();
        // Nothing is left to end; each manager finds no process.
        const QStringList second{QStringLiteral("nmap.stop"), QStringLiteral("codescan.stop"),
                                 QStringLiteral("gateway.stop")};
        QCOMPARE(*harness.log, second);
        QCOMPARE(harness.nmapManager->terminated, 1);
        QCOMPARE(harness.codeScanManager->terminated, 1);
        QCOMPARE(harness.gatewayManager->terminated, 1);
    }

    void shutdownDropsEmptySessions_data()
    {
        QTest::addColumn<QList<int>>("messageCounts");
        QTest::addColumn<int>("selected"); // index, -1 for none
        QTest::addColumn<QList<int>>("kept");
        QTest::addColumn<int>("selectedAfter");
        QTest::newRow("selected session was empty") << QList<int>{0, 1, 0} << 0 << QList<int>{1} << 1;
        QTest::newRow("all empty") << QList<int>{0, 0} << 1 << QList<int>{} << -1;
        QTest::newRow("none empty") << QList<int>{2, 1} << 1 << QList<int>{0, 1} << 1;
        QTest::newRow("selection kept") << QList<int>{0, 1, 3} << 2 << QList<int>{1, 2} << 2;
    }
    void shutdownDropsEmptySessions()
    {
        QFETCH(QList<int>, messageCounts);
        QFETCH(int, selected);
        QFETCH(QList<int>, kept);
        QFETCH(int, selectedAfter);

        AppStateHarness harness;
        auto state = harness.make();
        QList<ChatSession> list;
        for (const int count : messageCounts)
            list.append(sessionWith(count));
        state->sessions = list;
        state->selectedSessionID = selected < 0 ? std::nullopt : std::optional<QUuid>(list.at(selected).id);

        state->shutdown();
        QList<ChatSession> expected;
        for (const int index : kept)
            expected.append(list.at(index));
        QCOMPARE(state->sessions(), expected);
        QCOMPARE(state->selectedSessionID(),
                 selectedAfter < 0 ? std::nullopt : std::optional<QUuid>(list.at(selectedAfter).id));
    }

    void settingsSettersStoreTheirKeys()
    {
        AppStateHarness harness;
        auto state = harness.make();
        UserDefaults &d = state->defaults();

        const QList<QPair<double, double>> temperatures{{0.75, 0.8}, {0.74, 0.7}, {1.3, 1.0}, {-1, 0.0},
                                                        {std::numeric_limits<double>::quiet_NaN(), 0.0}};
        for (const auto &[given, stored] : temperatures) {
            state->setDefaultTemperature(given);
            QCOMPARE(state->defaultTemperature(), stored);
            QCOMPARE(state->temperature(), stored);
            QCOMPARE(d.storedNumber(QStringLiteral("qelt.defaultTemperature")), std::optional<double>(stored));
        }

        state->localGuardrailStatusMessage = QStringLiteral("Redacted 1 item");
        state->setLocalGuardrailPromptInjection(false); // same value: still stored and cleared
        QCOMPARE(d.storedBool(QStringLiteral("qelt.localGuardrailPromptInjection")), std::optional<bool>(false));
        QCOMPARE(state->localGuardrailStatusMessage(), std::nullopt);
        state->localGuardrailStatusMessage = QStringLiteral("Blocked");
        state->setLocalGuardrailSensitiveInfo(true);
        QVERIFY(state->localGuardrailSensitiveInfo());
        QCOMPARE(d.storedBool(QStringLiteral("qelt.localGuardrailSensitiveInfo")), std::optional<bool>(true));
        QCOMPARE(state->localGuardrailStatusMessage(), std::nullopt);

        state->userDisplayName = QStringLiteral("  Ada  ");
        state->saveUserDisplayName();
        QCOMPARE(d.string(QStringLiteral("qelt.userDisplayName")), std::optional<QString>(QStringLiteral("  Ada  ")));
        QCOMPARE(state->userLabel(), QStringLiteral("Ada"));

        state->gatewayURL = QStringLiteral("not a url");
        state->saveGatewayURL();
        QCOMPARE(d.string(QStringLiteral("qelt.gatewayURL")), std::optional<QString>(QStringLiteral("not a url")));
    }

    // The preferences' switches: the property and its key change together.
    void switchesStoreTheirKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("tray item") << "qelt.showInMenuBar";
        QTest::newRow("open last session") << "qelt.openLastSessionOnStartup";
        QTest::newRow("MCP") << "qelt.mcpEnabled";
        QTest::newRow("budget") << "qelt.budget.enabled";
    }
    void switchesStoreTheirKeys()
    {
        QFETCH(QString, key);
        AppStateHarness harness;
        auto state = harness.make();
        const QHash<QString, std::pair<void (AppState::*)(bool), Observable<bool> AppState::*>> switches{
            {QStringLiteral("qelt.showInMenuBar"), {&AppState::setShowInTray, &AppState::showInMenuBar}},
            {QStringLiteral("qelt.openLastSessionOnStartup"),
             {&AppState::setOpenLastSessionOnStartup, &AppState::openLastSessionOnStartup}},
            {QStringLiteral("qelt.mcpEnabled"), {&AppState::setMCPEnabled, &AppState::mcpEnabled}},
            {QStringLiteral("qelt.budget.enabled"), {&AppState::setBudgetEnabled, &AppState::budgetEnabled}},
        };
        const auto [set, property] = switches.value(key);
        const int serversBefore = harness.log->count(QStringLiteral("nmap.ensureRunning"))
            + harness.log->count(QStringLiteral("codescan.ensureRunning"));
        for (const bool on : {true, false, true}) {
            (state.get()->*set)(on);
            QCOMPARE((state.get()->*property)(), on);
            // On disk, not only in memory.
            QCOMPARE(UserDefaults(harness.settingsPath()).storedBool(key), std::optional<bool>(on));
        }
        // Only the choice: the MCP switch starts no server.
        QCOMPARE(harness.log->count(QStringLiteral("nmap.ensureRunning"))
                     + harness.log->count(QStringLiteral("codescan.ensureRunning")),
                 serversBefore);
    }

    // Typed text reaches the file once typing pauses, when the field is
    // left or at quit, never once per keystroke; always the final text.
    void typedSettingsAreStoredAfterAPause_data()
    {
        QTest::addColumn<QString>("field"); // "name" or "apiRoot"
        QTest::addColumn<QString>("then");  // "pause", "leave" or "quit"
        for (const char *field : {"name", "apiRoot"}) {
            for (const char *then : {"pause", "leave", "quit"})
                QTest::addRow("%s, %s", field, then) << field << then;
        }
    }
    void typedSettingsAreStoredAfterAPause()
    {
        QFETCH(QString, field);
        QFETCH(QString, then);
        AppStateHarness harness;
        auto state = harness.make();
        const bool name = field == u"name";
        const QString key = name ? QStringLiteral("qelt.userDisplayName") : QStringLiteral("qelt.apiRoot");
        const QString typed = QStringLiteral(" Ada Lovelace, 1815 ");
        const int writesBefore = state->defaults().fileWrites();

        for (qsizetype length = 1; length <= typed.size(); ++length) {
            const QString text = typed.left(length);
            if (name) {
                state->setUserDisplayName(text);
                QCOMPARE(state->userDisplayName(), text); // the chat follows every keystroke
            } else {
                state->setAPIRoot(text);
                QCOMPARE(state->apiRoot(), text);
            }
        }
        QCOMPARE(state->defaults().fileWrites(), writesBefore);
        QCOMPARE(UserDefaults(harness.settingsPath()).string(key), std::nullopt);
        QVERIFY(state->hasPendingTypedSettings());

        if (then == u"pause") {
            QTRY_COMPARE(UserDefaults(harness.settingsPath()).string(key), std::optional<QString>(typed));
        } else {
            if (then == u"leave")
                name ? state->saveUserDisplayName() : state->saveAPIRoot();
            else
                state->shutdown();
            QCOMPARE(UserDefaults(harness.settingsPath()).string(key), std::optional<QString>(typed));
        }
        QCOMPARE(state->defaults().fileWrites(), writesBefore + 1);
        QVERIFY(!state->hasPendingTypedSettings()); // nothing left to write later
        QCOMPARE(name ? state->userDisplayName() : state->apiRoot(), typed);
    }

    // The gateway manager reads the sources folder from the file when it
    // launches: a folder still being typed is stored before.
    void aTypedSourcesFolderIsStoredBeforeTheGatewayLaunches()
    {
        AppStateHarness harness;
        auto state = harness.make();
        std::optional<QString> seenAtLaunch;
        harness.gatewayManager->onEnsure = [&] {
            seenAtLaunch = UserDefaults(harness.settingsPath()).string(QStringLiteral("qelt.apiRoot"));
        };
        state->setAPIRoot(QStringLiteral("/src/qelt-api"));
        state->soloMode = true;
        state->saveSoloMode();
        QTRY_VERIFY(seenAtLaunch.has_value());
        QCOMPARE(seenAtLaunch, std::optional<QString>(QStringLiteral("/src/qelt-api")));
    }

    void savingVozeModeEnsuresTheGatewayOnlyWhenOn()
    {
        AppStateHarness harness;
        QVERIFY(harness.settings().setBool(QStringLiteral("qelt.soloMode"), false));
        QVERIFY(harness.settings().setString(QStringLiteral("qelt.gatewayURL"), QStringLiteral("http://127.0.0.1:9")));
        auto state = harness.make();
        harness.log->clear();

        state->saveSoloMode();
        QCOMPARE(state->defaults().storedBool(QStringLiteral("qelt.soloMode")), std::optional<bool>(false));
        QTest::qWait(50);
        QVERIFY(!harness.log->contains(QStringLiteral("gateway.ensureRunning")));
        QCOMPARE(state->gatewayURL(), QStringLiteral("http://127.0.0.1:9"));

        state->soloMode = true;
        state->saveSoloMode();
        QCOMPARE(state->defaults().storedBool(QStringLiteral("qelt.soloMode")), std::optional<bool>(true));
        QTRY_COMPARE(state->gatewayURL(), harness.gateway.baseUrl());
        QVERIFY(harness.log->count(QStringLiteral("gateway.ensureRunning")) >= 1);
        // The local address is used, not stored.
        QCOMPARE(state->defaults().string(QStringLiteral("qelt.gatewayURL")),
                 std::optional<QString>(QStringLiteral("http://127.0.0.1:9")));
    }

    void changesAreAnnouncedAndRefreshCoalesces()
    {
        AppStateHarness harness;
        auto state = harness.make();
        QSignalSpy sendChanged(state.get(), &AppState::sendChanged);
        QSignalSpy refreshed(state.get(), &AppState::refreshed);
        QString seen;
        connect(state.get(), &AppState::sendChanged, this,
                [&] { seen = state->lastError().value_or(QString()); }); // reads the new value

        for (int i = 0; i < 100; ++i)
            state->lastError = QString::number(i);
        QCOMPARE(sendChanged.count(), 100);
        QCOMPARE(seen, QStringLiteral("99"));
        QCOMPARE(refreshed.count(), 0);
        QTRY_COMPARE(refreshed.count(), 1);
        QTest::qWait(20);
        QCOMPARE(refreshed.count(), 1);
    }

    void toolFlyoutToggles()
    {
        AppStateHarness harness;
        auto state = harness.make(false);
        state->openToolPanel(ToolPanel::learning);
        state->openToolPanel(ToolPanel::learning);
        QCOMPARE(state->activeToolPanel(), std::nullopt);
        state->openToolPanel(ToolPanel::learning);
        state->openToolPanel(ToolPanel::about);
        QCOMPARE(state->activeToolPanel(), std::optional<ToolPanel>(ToolPanel::about));
        QCOMPARE(state->showPreferences(), false);

        // Opening, switching and closing the flyout each hide the preferences.
        QSignalSpy shellChanged(state.get(), &AppState::shellChanged);
        for (ToolPanel panel : {ToolPanel::learning, ToolPanel::learning, ToolPanel::about}) {
            state->showPreferences = true;
            QCOMPARE(shellChanged.count(), 1);
            state->openToolPanel(panel);
            QCOMPARE(state->showPreferences(), false);
            QVERIFY(shellChanged.count() > 1);
            shellChanged.clear();
        }
        QCOMPARE(state->activeToolPanel(), std::optional<ToolPanel>(ToolPanel::about));
        QCOMPARE(state->appVersionString(), QStringLiteral("1.2.3 (45)"));
    }
};

QTEST_GUILESS_MAIN(TestAppState)
#include "tst_appstate.moc"
