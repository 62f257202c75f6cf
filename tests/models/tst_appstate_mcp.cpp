#include "foundation/Json.h"
#include "foundation/SecretText.h"
#include "foundation/UserDefaults.h"
#include "models/appstate/AppState.h"
#include "models/rules/MCPServerMerge.h"
#include "services/CodeScanServerManager.h"
#include "services/MCPKeychainStore.h"
#include "services/NmapServerManager.h"
#include "services/SecretBackend.h"
#include "support/AppStateHarness.h"
#include "support/AwaitResult.h"
#include "support/GatewayRequests.h"
#include "support/ReservedPort.h"
#include "support/ServerStandIn.h"
#include "support/TreePaths.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

#include <functional>
#include <memory>
#include <optional>

using namespace qelt;
using namespace std::chrono_literals;
using qelt::test::AppStateHarness;
using qelt::test::requestsTo;
using qelt::test::FakeGateway;

Q_DECLARE_METATYPE(qelt::MCPTransport)
Q_DECLARE_METATYPE(qelt::MCPCheckStatus)
Q_DECLARE_METATYPE(qelt::MCPCheckResponseDTO)

namespace {

constexpr int kWait = 20000;
const QString kServersKey = QStringLiteral("qelt.mcpServers");
const QString kUnreadableKey = QStringLiteral("qelt.mcpServers.unreadable");
const QString kComingSoon = QStringLiteral("Coming soon — requires local Node (stdio).");
const QUuid kNmapId = MCPServerConfig::kNmapPresetId;
const QUuid kCodeScanId = MCPServerConfig::kCodeScanPresetId;

MCPServerConfig customServer(const QString &name, const QString &key = QString(),
                             MCPAuthStyle style = MCPAuthStyle::bearer)
{
    MCPServerConfig server;
    server.name = name;
    server.url = QStringLiteral("https://mcp.example.test/") + name;
    server.authStyle = style;
    server.apiKey = key;
    return server;
}

MCPServerConfig preset(int index)
{
    return MCPServerConfig::builtInPresets().at(index);
}

QByteArray compact(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// What the settings hold under "qelt.mcpServers", parsed.
QJsonArray storedServers(const AppState &state)
{
    const auto bytes = state.defaults().data(kServersKey);
    return bytes ? QJsonDocument::fromJson(*bytes).array() : QJsonArray();
}

QJsonObject storedEntry(const AppState &state, const QUuid &id)
{
    for (const QJsonValue &value : storedServers(state)) {
        if (QUuid::fromString(value.toObject().value(QStringLiteral("id")).toString()) == id)
            return value.toObject();
    }
    return {};
}

// The one key-store item: upper-case server id -> key.
QJsonObject storedKeys(const AppStateHarness &harness)
{
    return QJsonDocument::fromJson(harness.secrets->items.value(MCPKeychainStore::kAccount).toUtf8()).object();
}

void storeKeys(AppStateHarness &harness, const QJsonObject &keys)
{
    harness.secrets->items.insert(MCPKeychainStore::kAccount, QString::fromUtf8(compact(keys)));
}

int keyItemWrites(const AppStateHarness &harness)
{
    return int(harness.secrets->writes.count(MCPKeychainStore::kAccount));
}

void storeList(AppStateHarness &harness, const QList<MCPServerConfig> &servers)
{
    QVERIFY(harness.settings().setData(kServersKey, MCPServerConfig::listToJson(servers)));
}

std::optional<MCPServerConfig> entry(const AppState &state, const QUuid &id)
{
    for (const MCPServerConfig &server : state.mcpServers()) {
        if (server.id == id)
            return server;
    }
    return std::nullopt;
}

bool keysLoaded(const AppState &state)
{
    return QTest::qWaitFor([&] { return state.mcpKeysReady(); }, kWait);
}

// Queued key edits have reached the key store.
bool keyWritesSettled(const AppState &state)
{
    return QTest::qWaitFor([&] { return !state.hasPendingKeyWrites(); }, kWait);
}

int checkRequests(const FakeGateway &gateway)
{
    return int(requestsTo(gateway, "POST", "/v1/mcp/check").size());
}

// A loopback port nobody listens on: connections are refused.
quint16 refusedPort()
{
    static const qelt::test::ReservedPort held;
    return held.port();
}

QStringList toolNames(int count)
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names.append(QStringLiteral("tool%1").arg(i));
    return names;
}

MCPCheckResponseDTO answer(bool ok, const QString &message, std::optional<qint64> count,
                           std::optional<QStringList> names, std::optional<qint64> latency)
{
    MCPCheckResponseDTO dto;
    dto.ok = ok;
    dto.message = message;
    dto.toolsCount = count;
    dto.toolNames = names;
    dto.latencyMs = latency;
    return dto;
}

using qelt::test::await;

// Creates the state from the harness's collaborators as `adjust` leaves them.
std::unique_ptr<AppState> makeWith(AppStateHarness &harness, const std::function<void(Collaborators &)> &adjust)
{
    Collaborators c = harness.collaborators();
    adjust(c);
    auto state = std::make_unique<AppState>(std::move(c));
    if (!state->isBootstrapped()) {
        QSignalSpy finished(state.get(), &AppState::bootstrapFinished);
        if (!finished.wait(kWait))
            qFatal("the start-up sequence did not finish");
    }
    return state;
}

// A stand-in for the server program: an interpreter that never answers.
QString silentServerSource(const AppStateHarness &harness)
{
    const QString root = harness.home.path() + QStringLiteral("/mcp-source");
    QDir().mkpath(root + QStringLiteral("/.venv/bin"));
    QFile python(root + QStringLiteral("/.venv/bin/python"));
    if (python.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        python.write("#!/bin/sh\nexec sleep 30\n");
        python.close();
        python.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return root;
}

QJsonObject chatHealth()
{
    return {{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("gateway"), QStringLiteral("ready")},
            {QStringLiteral("chat_provider"), QStringLiteral("openrouter")},
            {QStringLiteral("openrouter_configured"), true}};
}

QByteArray replyEvents()
{
    return FakeGateway::sse("token", compact(QJsonObject{{QStringLiteral("content"), QStringLiteral("Done.")}}))
        + FakeGateway::sse("done", compact(QJsonObject{{QStringLiteral("model"), QStringLiteral("acme/replier")},
                                                       {QStringLiteral("session_id"), QString()},
                                                       {QStringLiteral("cached"), false},
                                                       {QStringLiteral("cost_usd"), 0.001},
                                                       {QStringLiteral("input_tokens"), 10},
                                                       {QStringLiteral("output_tokens"), 5}}));
}

enum class Manager { answering, nothingToLaunch, launchedButSilent };

} // namespace

Q_DECLARE_METATYPE(Manager)

class TestAppStateMCP : public QObject
{
    Q_OBJECT

private slots:
    // --- the pure rules --------------------------------------------------------------------

    void decodeStoredList_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("names"); // of the servers read, in order
        QTest::addColumn<bool>("damaged");

        const QJsonObject first = customServer(QStringLiteral("first")).toJson();
        const QJsonObject second = customServer(QStringLiteral("second")).toJson();
        QJsonObject numberID = customServer(QStringLiteral("numberID")).toJson();
        numberID.insert(QStringLiteral("id"), 5);
        QJsonObject pigeon = customServer(QStringLiteral("pigeon")).toJson();
        pigeon.insert(QStringLiteral("transport"), QStringLiteral("carrier-pigeon"));
        QJsonObject badID = customServer(QStringLiteral("badID")).toJson();
        badID.insert(QStringLiteral("id"), QStringLiteral("not-a-uuid"));
        const QStringList both{QStringLiteral("first"), QStringLiteral("second")};

        QTest::newRow("a readable list") << compact(QJsonArray{first, second}) << both << false;
        QTest::newRow("an empty list") << QByteArray("[]") << QStringList() << false;
        QTest::newRow("a number for an id") << compact(QJsonArray{first, numberID, second}) << both << true;
        QTest::newRow("an unknown transport") << compact(QJsonArray{pigeon, first, second}) << both << true;
        QTest::newRow("an id that is no UUID") << compact(QJsonArray{first, second, badID}) << both << true;
        QTest::newRow("entries that are no objects")
            << compact(QJsonArray{QStringLiteral("x"), first, QJsonValue(), 3, second}) << both << true;
        QTest::newRow("cut short") << compact(QJsonArray{first, second}).chopped(7) << QStringList() << true;
        QTest::newRow("an object instead of a list") << compact(first) << QStringList() << true;
    }
    void decodeStoredList()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, names);
        QFETCH(bool, damaged);

        const mcp::StoredList list = mcp::decodeStoredList(bytes);
        QStringList read;
        for (const MCPServerConfig &server : list.servers)
            read.append(server.name);
        QCOMPARE(read, names);
        QCOMPARE(list.damaged, damaged);
    }

    void checkMessage_data()
    {
        QTest::addColumn<MCPCheckResponseDTO>("answer");
        QTest::addColumn<QString>("message");

        const QString eight = toolNames(8).join(QStringLiteral(", "));
        QTest::newRow("12 tools named, 85 ms")
            << answer(true, QStringLiteral("Connected"), 12, toolNames(12), 85)
            << QStringLiteral("Connected · 12 tools (") + eight + QStringLiteral(", …) · 85 ms");
        QTest::newRow("exactly 8 tools: no ellipsis")
            << answer(true, QStringLiteral("Connected"), 8, toolNames(8), 3)
            << QStringLiteral("Connected · 8 tools (") + eight + QStringLiteral(") · 3 ms");
        QTest::newRow("9 tools, 2 names: the ellipsis follows the count")
            << answer(true, QStringLiteral("OK"), 9, toolNames(2), std::nullopt)
            << QStringLiteral("OK · 9 tools (tool1, tool2, …)");
        QTest::newRow("a count without names") << answer(true, QStringLiteral("OK"), 3, std::nullopt, 40)
                                               << QStringLiteral("OK · 3 tools · 40 ms");
        QTest::newRow("a count with an empty name list")
            << answer(true, QStringLiteral("OK"), 2, QStringList(), std::nullopt) << QStringLiteral("OK · 2 tools");
        QTest::newRow("names without a count") << answer(true, QStringLiteral("OK"), std::nullopt, toolNames(3), 7)
                                               << QStringLiteral("OK · 7 ms");
        QTest::newRow("failed: the latency only")
            << answer(false, QStringLiteral("Unauthorized"), 12, toolNames(12), 85)
            << QStringLiteral("Unauthorized · 85 ms");
        QTest::newRow("failed without latency") << answer(false, QStringLiteral("Timed out"), std::nullopt,
                                                         std::nullopt, std::nullopt)
                                                << QStringLiteral("Timed out");
        QTest::newRow("zero milliseconds are shown") << answer(true, QStringLiteral("OK"), 0, std::nullopt, 0)
                                                     << QStringLiteral("OK · 0 tools · 0 ms");
        QTest::newRow("an empty message") << answer(true, QString(), 1, QStringList{QStringLiteral("scan")}, 5)
                                          << QStringLiteral(" · 1 tools (scan) · 5 ms");
    }
    void checkMessage()
    {
        QFETCH(MCPCheckResponseDTO, answer);
        QFETCH(QString, message);
        QCOMPARE(mcp::checkMessage(answer), message);
    }

    // --- loading and saving ----------------------------------------------------------------

    void loadMergesTheStoredListWithThePresets()
    {
        AppStateHarness harness;
        MCPServerConfig storedNmap = preset(0);
        storedNmap.enabled = true;
        storedNmap.name = QStringLiteral("renamed");
        storedNmap.url = QStringLiteral("http://elsewhere.test:1/mcp");
        storedNmap.isEditable = true;
        storedNmap.lastCheckStatus = MCPCheckStatus::failed;
        storedNmap.lastCheckMessage = QStringLiteral("down");
        MCPServerConfig gone = customServer(QStringLiteral("gone"));
        gone.presetId = QStringLiteral("gone-local");
        const MCPServerConfig second = customServer(QStringLiteral("second"));
        const MCPServerConfig first = customServer(QStringLiteral("first"));
        storeList(harness, {second, gone, storedNmap, first});
        storeKeys(harness, {{json::uuidText(kNmapId), QStringLiteral("tok-nmap")},
                            {json::uuidText(first.id), QStringLiteral("key-first")},
                            {json::uuidText(gone.id), QStringLiteral("key-gone")}});

        auto state = harness.make();
        QVERIFY(keysLoaded(*state));

        QList<MCPServerConfig> expected = MCPServerConfig::builtInPresets();
        expected[0].enabled = true;
        expected[0].lastCheckStatus = MCPCheckStatus::failed;
        expected[0].lastCheckMessage = QStringLiteral("down");
        expected[0].apiKey = QStringLiteral("tok-nmap");
        MCPServerConfig firstWithKey = first;
        firstWithKey.apiKey = QStringLiteral("key-first");
        expected << second << firstWithKey;
        QCOMPARE(state->mcpServers(), expected);
        QVERIFY(!state->defaults().contains(kUnreadableKey));
        QVERIFY(state->nmapPreset().has_value());
        QCOMPARE(state->nmapPreset()->id, kNmapId);
        QCOMPARE(state->codeScanPreset()->id, kCodeScanId);
    }

    void aBadStoredListLosesNoCustomServer_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("keepsCustom");
        QTest::addColumn<bool>("setAside");

        const MCPServerConfig good = customServer(QStringLiteral("good"));
        QJsonObject unknownStyle = customServer(QStringLiteral("odd")).toJson();
        unknownStyle.insert(QStringLiteral("authStyle"), QStringLiteral("kerberos"));
        MCPServerConfig enabledNmap = preset(0);
        enabledNmap.enabled = true;

        QTest::newRow("one bad entry")
            << compact(QJsonArray{unknownStyle, enabledNmap.toJson(), good.toJson()}) << true << true;
        QTest::newRow("not JSON") << QByteArray("[{\"id\": tru") << false << true;
        QTest::newRow("not a list") << compact(good.toJson()) << false << true;
        QTest::newRow("a readable list") << compact(QJsonArray{enabledNmap.toJson(), good.toJson()}) << true << false;
    }
    void aBadStoredListLosesNoCustomServer()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, keepsCustom);
        QFETCH(bool, setAside);

        AppStateHarness harness;
        QVERIFY(harness.settings().setData(kServersKey, bytes));
        const QUuid goodID = QUuid::fromString(
            QJsonDocument::fromJson(bytes).array().last().toObject().value(QStringLiteral("id")).toString());
        if (keepsCustom)
            storeKeys(harness, {{json::uuidText(goodID), QStringLiteral("key-good")}});
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));

        QCOMPARE(state->mcpServers().size(), keepsCustom ? 3 : 2);
        QCOMPARE(state->mcpServers().at(0).id, kNmapId);
        QCOMPARE(state->mcpServers().at(1).id, kCodeScanId);
        if (keepsCustom) {
            QVERIFY(state->mcpServers().at(0).enabled);
            QCOMPARE(state->mcpServers().at(2).id, goodID);
            QCOMPARE(state->mcpServers().at(2).name, QStringLiteral("good"));
            QCOMPARE(state->mcpServers().at(2).apiKey, QStringLiteral("key-good"));
        }
        // The raw data is kept aside before anything overwrites it.
        QCOMPARE(state->defaults().data(kUnreadableKey), setAside ? std::optional<QByteArray>(bytes) : std::nullopt);

        state->addCustomMCPServer(customServer(QStringLiteral("added")));
        const auto rewritten = MCPServerConfig::listFromJson(*state->defaults().data(kServersKey));
        QVERIFY(rewritten);
        QCOMPARE(rewritten->size(), state->mcpServers().size());
        QCOMPARE(state->defaults().data(kUnreadableKey), setAside ? std::optional<QByteArray>(bytes) : std::nullopt);
    }

    void aStoredListOfAnotherKindIsKeptAside()
    {
        // A hand edit that wrote the list as plain strings instead of data.
        AppStateHarness harness;
        QVERIFY(harness.settings().setStringArray(kServersKey, {QStringLiteral("mine"), QStringLiteral("yours")}));
        auto state = harness.make();
        QCOMPARE(state->mcpServers().size(), 2);
        const QByteArray expected = compact(QJsonArray{QStringLiteral("mine"), QStringLiteral("yours")});
        QCOMPARE(state->defaults().data(kUnreadableKey), std::optional<QByteArray>(expected));

        state->addCustomMCPServer(customServer(QStringLiteral("added")));
        QCOMPARE(state->defaults().data(kUnreadableKey), std::optional<QByteArray>(expected));
    }

    void theStoredListNeverHoldsAKey()
    {
        AppStateHarness harness;
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));

        MCPServerConfig added = customServer(QStringLiteral("added"), QStringLiteral("key-added-1"));
        state->addCustomMCPServer(added);
        state->setMCPServerAPIKey(kCodeScanId, QStringLiteral(" key-codescan-2\n"));
        MCPServerConfig edited = customServer(QStringLiteral("edited"), QStringLiteral("key-edited-3"));
        state->addCustomMCPServer(edited);
        edited.apiKey = QStringLiteral("key-edited-4");
        state->updateMCPServer(edited);
        QVERIFY(keyWritesSettled(*state));

        const QByteArray raw = *state->defaults().data(kServersKey);
        QVERIFY(!raw.contains("key-"));
        QCOMPARE(storedServers(*state).size(), 4);
        for (const QJsonValue &server : storedServers(*state))
            QVERIFY(!server.toObject().contains(QStringLiteral("apiKey")));
        QFile settingsFile(harness.settingsPath());
        QVERIFY(settingsFile.open(QIODevice::ReadOnly));
        QVERIFY(!settingsFile.readAll().contains("key-"));

        // The keys went to the key store, trimmed.
        QCOMPARE(storedKeys(harness), (QJsonObject{{json::uuidText(added.id), QStringLiteral("key-added-1")},
                                                   {json::uuidText(kCodeScanId), QStringLiteral("key-codescan-2")},
                                                   {json::uuidText(edited.id), QStringLiteral("key-edited-4")}}));
        // The list in memory keeps the text as typed.
        QCOMPARE(entry(*state, kCodeScanId)->apiKey, QStringLiteral(" key-codescan-2\n"));
    }

    // --- editing ----------------------------------------------------------------------------

    void addedServersAreCustom_data()
    {
        QTest::addColumn<MCPTransport>("given");
        QTest::addColumn<MCPTransport>("kept");
        QTest::newRow("stdio becomes http") << MCPTransport::stdio << MCPTransport::http;
        QTest::newRow("sse stays") << MCPTransport::sse << MCPTransport::sse;
        QTest::newRow("http stays") << MCPTransport::http << MCPTransport::http;
    }
    void addedServersAreCustom()
    {
        QFETCH(MCPTransport, given);
        QFETCH(MCPTransport, kept);

        AppStateHarness harness;
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        MCPServerConfig server = customServer(QStringLiteral("tools"), QStringLiteral("  key-tools  "));
        server.transport = given;
        server.presetId = QStringLiteral("nmap-local");
        server.isEditable = false;
        server.isDeferred = true;
        server.enabled = true;
        state->addCustomMCPServer(server);

        MCPServerConfig expected = server;
        expected.transport = kept;
        expected.presetId = std::nullopt;
        expected.isEditable = true;
        expected.isDeferred = false;
        QCOMPARE(state->mcpServers().size(), 3);
        QCOMPARE(state->mcpServers().last(), expected);
        // Written through at once, without the key.
        const QJsonObject stored = storedEntry(*state, server.id);
        QCOMPARE(stored.value(QStringLiteral("transport")).toString(), rawValue(kept));
        QVERIFY(!stored.contains(QStringLiteral("presetId")));
        QCOMPARE(stored.value(QStringLiteral("isEditable")), QJsonValue(true));
        QCOMPARE(stored.value(QStringLiteral("isDeferred")), QJsonValue(false));
        QCOMPARE(stored.value(QStringLiteral("enabled")), QJsonValue(true));
        // The real preset is still the one the Nmap switch means.
        QCOMPARE(state->nmapPreset()->id, kNmapId);

        QVERIFY(keyWritesSettled(*state));
        QCOMPARE(storedKeys(harness).value(json::uuidText(server.id)).toString(), QStringLiteral("key-tools"));

        // The next start reads the same list back.
        auto again = harness.make();
        QCOMPARE(again->mcpServers().last().transport, kept);
        QVERIFY(!again->mcpServers().last().presetId.has_value());
    }

    void updateReplacesTheEntry_data()
    {
        QTest::addColumn<bool>("deferred");
        QTest::addColumn<bool>("enabledAfter");
        QTest::newRow("a deferred server is switched off") << true << false;
        QTest::newRow("a regular server keeps its switch") << false << true;
    }
    void updateReplacesTheEntry()
    {
        QFETCH(bool, deferred);
        QFETCH(bool, enabledAfter);

        AppStateHarness harness;
        const MCPServerConfig original = customServer(QStringLiteral("before"), QStringLiteral("key-before"));
        storeList(harness, {original});
        storeKeys(harness, {{json::uuidText(original.id), QStringLiteral("key-before")}});
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));

        MCPServerConfig edited = original;
        edited.name = QStringLiteral("after");
        edited.url = QStringLiteral("https://after.example.test/mcp");
        edited.apiKey = QStringLiteral("key-after ");
        edited.enabled = true;
        edited.isDeferred = deferred;
        state->updateMCPServer(edited);

        MCPServerConfig expected = edited;
        expected.enabled = enabledAfter;
        QCOMPARE(entry(*state, original.id), std::optional<MCPServerConfig>(expected));
        QCOMPARE(state->mcpServers().size(), 3);
        const QJsonObject stored = storedEntry(*state, original.id);
        QCOMPARE(stored.value(QStringLiteral("name")).toString(), QStringLiteral("after"));
        QCOMPARE(stored.value(QStringLiteral("enabled")), QJsonValue(enabledAfter));
        QCOMPARE(stored.value(QStringLiteral("isDeferred")), QJsonValue(deferred));
        QVERIFY(keyWritesSettled(*state));
        QCOMPARE(storedKeys(harness).value(json::uuidText(original.id)).toString(), QStringLiteral("key-after"));
    }

    void updatingAManagedPresetStartsAndStopsNothing()
    {
        AppStateHarness harness;
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        harness.log->clear();

        MCPServerConfig nmap = preset(0);
        nmap.enabled = true;
        state->updateMCPServer(nmap);
        QVERIFY(entry(*state, kNmapId)->enabled);
        nmap.enabled = false;
        state->updateMCPServer(nmap);
        QVERIFY(keyWritesSettled(*state));
        QTest::qWait(50);
        QVERIFY(!harness.log->contains(QStringLiteral("nmap.ensureRunning")));
        QVERIFY(!harness.log->contains(QStringLiteral("nmap.stop")));
        QVERIFY(!entry(*state, kNmapId)->enabled);
    }

    void operationsOnAnUnknownIDDoNothing()
    {
        AppStateHarness harness;
        const MCPServerConfig custom = customServer(QStringLiteral("mine"), QStringLiteral("key-mine"));
        storeList(harness, {custom});
        storeKeys(harness, {{json::uuidText(custom.id), QStringLiteral("key-mine")}});
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        const auto listBefore = state->mcpServers();
        const auto storedBefore = state->defaults().data(kServersKey);
        const int writesBefore = keyItemWrites(harness);

        MCPServerConfig stranger = customServer(QStringLiteral("stranger"), QStringLiteral("key-stranger"));
        state->updateMCPServer(stranger);
        state->deleteMCPServer(stranger.id);
        state->resetMCPPreset(stranger.id);
        state->setMCPServerAPIKey(stranger.id, QStringLiteral("key-typed"));
        state->setMCPServerEnabled(stranger.id, true);
        QCoro::waitFor(state->checkMCPServerConnection(stranger.id));
        QTest::qWait(60);

        QCOMPARE(state->mcpServers(), listBefore);
        QCOMPARE(state->defaults().data(kServersKey), storedBefore);
        QCOMPARE(keyItemWrites(harness), writesBefore);
        QVERIFY(!state->hasPendingKeyWrites());
        QCOMPARE(checkRequests(harness.gateway), 0);
        QVERIFY(state->mcpCheckingServerIDs().isEmpty());
    }

    void switchingACustomServer()
    {
        AppStateHarness harness;
        const MCPServerConfig custom = customServer(QStringLiteral("mine"));
        MCPServerConfig deferred = customServer(QStringLiteral("later"));
        deferred.isDeferred = true;
        deferred.isEditable = false;
        deferred.presetId = std::nullopt;
        storeList(harness, {custom, deferred});
        auto state = harness.make();

        state->setMCPServerEnabled(custom.id, true);
        // Custom servers switch at once and are written through.
        QVERIFY(entry(*state, custom.id)->enabled);
        QCOMPARE(storedEntry(*state, custom.id).value(QStringLiteral("enabled")), QJsonValue(true));
        state->setMCPServerEnabled(custom.id, false);
        QVERIFY(!entry(*state, custom.id)->enabled);
        QCOMPARE(storedEntry(*state, custom.id).value(QStringLiteral("enabled")), QJsonValue(false));

        // A deferred server cannot be switched on.
        const auto before = state->mcpServers();
        state->setMCPServerEnabled(deferred.id, true);
        QTest::qWait(20);
        QCOMPARE(state->mcpServers(), before);
        QVERIFY(!harness.log->contains(QStringLiteral("nmap.ensureRunning")));
    }

    void deleteRemovesOnlyCustomServers()
    {
        AppStateHarness harness;
        const MCPServerConfig custom = customServer(QStringLiteral("mine"), QStringLiteral("key-mine"));
        const MCPServerConfig other = customServer(QStringLiteral("other"), QStringLiteral("key-other"));
        storeList(harness, {custom, other});
        storeKeys(harness, {{json::uuidText(custom.id), QStringLiteral("key-mine")},
                            {json::uuidText(other.id), QStringLiteral("key-other")},
                            {json::uuidText(kNmapId), QStringLiteral("tok-nmap")}});
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));

        // A preset stays, and so does its key.
        const auto storedBefore = state->defaults().data(kServersKey);
        state->deleteMCPServer(kNmapId);
        state->deleteMCPServer(kCodeScanId);
        QCOMPARE(state->mcpServers().size(), 4);
        QCOMPARE(state->defaults().data(kServersKey), storedBefore);

        state->deleteMCPServer(custom.id);
        QCOMPARE(entry(*state, custom.id), std::nullopt);
        QCOMPARE(state->mcpServers().size(), 3);
        QCOMPARE(storedServers(*state).size(), 3);
        QVERIFY(storedEntry(*state, custom.id).isEmpty());
        QVERIFY(keyWritesSettled(*state));
        QCOMPARE(storedKeys(harness), (QJsonObject{{json::uuidText(other.id), QStringLiteral("key-other")},
                                                   {json::uuidText(kNmapId), QStringLiteral("tok-nmap")}}));
    }

    void resetBringsBackThePreset()
    {
        AppStateHarness harness;
        MCPServerConfig nmap = preset(0);
        nmap.enabled = true;
        nmap.lastCheckStatus = MCPCheckStatus::ok;
        nmap.lastCheckMessage = QStringLiteral("Connected");
        const MCPServerConfig custom = customServer(QStringLiteral("mine"), QStringLiteral("key-mine"));
        storeList(harness, {nmap, custom});
        storeKeys(harness, {{json::uuidText(kNmapId), QStringLiteral("tok-old")}, {json::uuidText(custom.id), QStringLiteral("key-mine")}});
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        QCOMPARE(entry(*state, kNmapId)->apiKey, QStringLiteral("tok-old"));
        harness.log->clear();

        // A custom server has no preset to go back to.
        const auto before = state->mcpServers();
        state->resetMCPPreset(custom.id);
        QCOMPARE(state->mcpServers(), before);

        state->resetMCPPreset(kNmapId);
        QCOMPARE(entry(*state, kNmapId), std::optional<MCPServerConfig>(preset(0)));
        QCOMPARE(state->mcpServers().first().id, kNmapId);
        QCOMPARE(storedEntry(*state, kNmapId).value(QStringLiteral("enabled")), QJsonValue(false));
        QCOMPARE(storedEntry(*state, kNmapId).value(QStringLiteral("lastCheckStatus")).toString(),
                 QStringLiteral("unknown"));
        QVERIFY(keyWritesSettled(*state));
        QVERIFY(!storedKeys(harness).contains(json::uuidText(kNmapId)));
        QCOMPARE(storedKeys(harness).value(json::uuidText(custom.id)).toString(), QStringLiteral("key-mine"));
        // A running server is left alone.
        QVERIFY(!harness.log->contains(QStringLiteral("nmap.stop")));

        // Its next start makes a new token.
        state->setMCPServerEnabled(kNmapId, true);
        QTRY_VERIFY_WITH_TIMEOUT(harness.log->contains(QStringLiteral("nmap.ensureRunning")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!state->nmapServerBusy(), kWait);
        const QString token = harness.nmapManager->tokens.last();
        QVERIFY(token != QStringLiteral("tok-old"));
        QVERIFY(!token.isEmpty());
        QVERIFY(keyWritesSettled(*state));
        QCOMPARE(storedKeys(harness).value(json::uuidText(kNmapId)).toString(), token);
    }

    void resetKeepsTheEntryID()
    {
        AppStateHarness harness;
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        // A preset entry under an id of its own, as an older list may hold it.
        MCPServerConfig odd = preset(1);
        odd.id = QUuid::createUuid();
        odd.apiKey = QStringLiteral("key-odd");
        odd.enabled = true;
        MCPServerConfig unknown = customServer(QStringLiteral("unknown"));
        unknown.presetId = QStringLiteral("gone-local");
        state->mcpServers = QList<MCPServerConfig>{preset(0), odd, unknown};

        state->resetMCPPreset(unknown.id);
        QCOMPARE(entry(*state, unknown.id), std::optional<MCPServerConfig>(unknown));

        state->resetMCPPreset(odd.id);
        MCPServerConfig expected = preset(1);
        expected.id = odd.id;
        QCOMPARE(state->mcpServers().at(1), expected);
    }

    // --- key writes -------------------------------------------------------------------------

    void keystrokesGatherIntoOneWrite()
    {
        AppStateHarness harness;
        harness.keyWriteDelay = std::chrono::milliseconds(400);
        const MCPServerConfig custom = customServer(QStringLiteral("mine"));
        storeList(harness, {custom});
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        const int writesBefore = keyItemWrites(harness);

        const QString typed = QStringLiteral("sk-live-42");
        for (int i = 1; i <= typed.size(); ++i) {
            state->setMCPServerAPIKey(custom.id, typed.left(i));
            QCOMPARE(entry(*state, custom.id)->apiKey, typed.left(i));
            QTest::qWait(5);
        }
        // Nothing reached the key store while typing went on.
        QCOMPARE(keyItemWrites(harness), writesBefore);
        QVERIFY(!storedKeys(harness).contains(json::uuidText(custom.id)));

        QTRY_COMPARE_WITH_TIMEOUT(keyItemWrites(harness), writesBefore + 1, kWait);
        QVERIFY(keyWritesSettled(*state));
        QTest::qWait(450);
        QCOMPARE(keyItemWrites(harness), writesBefore + 1);
        QCOMPARE(storedKeys(harness).value(json::uuidText(custom.id)).toString(), typed);

        // Two fields typed in turn: one write each, with its last value.
        const MCPServerConfig other = customServer(QStringLiteral("other"));
        state->addCustomMCPServer(other);
        QVERIFY(keyWritesSettled(*state));
        const int writesBeforeBoth = keyItemWrites(harness);
        for (int i = 1; i <= 4; ++i) {
            state->setMCPServerAPIKey(custom.id, QStringLiteral("first-%1").arg(i));
            state->setMCPServerAPIKey(other.id, QStringLiteral("second-%1").arg(i));
            QTest::qWait(5);
        }
        QVERIFY(keyWritesSettled(*state));
        QCOMPARE(keyItemWrites(harness), writesBeforeBoth + 2);
        QCOMPARE(storedKeys(harness).value(json::uuidText(custom.id)).toString(), QStringLiteral("first-4"));
        QCOMPARE(storedKeys(harness).value(json::uuidText(other.id)).toString(), QStringLiteral("second-4"));

        // Emptying the field removes the key.
        state->setMCPServerAPIKey(custom.id, QStringLiteral("  "));
        QVERIFY(keyWritesSettled(*state));
        QVERIFY(!storedKeys(harness).contains(json::uuidText(custom.id)));
    }

    void quitStoresAnEditJustMade_data()
    {
        QTest::addColumn<bool>("storeAnswersLate");
        QTest::addColumn<bool>("writeUnderWay"); // the gathering delay has passed
        QTest::newRow("the key store answers at once") << false << false;
        QTest::newRow("the key store answers late") << true << false;
        QTest::newRow("the key store answers late, the write under way") << true << true;
    }
    void quitStoresAnEditJustMade()
    {
        QFETCH(bool, storeAnswersLate);
        QFETCH(bool, writeUnderWay);

        AppStateHarness harness;
        const MCPServerConfig custom = customServer(QStringLiteral("mine"));
        storeList(harness, {custom});
        if (storeAnswersLate)
            harness.secrets->readGate.emplace(); // the keyring still asks for its password
        auto state = harness.make();
        // Even when a check fails, the key store's work ends before the store goes.
        const auto settle = qScopeGuard([&] {
            if (harness.secrets->readGate)
                harness.secrets->readGate->set(true);
            (void)QTest::qWaitFor([&] { return state->mcpKeysReady() && !state->hasPendingKeyWrites(); }, kWait);
        });
        if (storeAnswersLate)
            QVERIFY(!state->mcpKeysReady());
        else
            QVERIFY(keysLoaded(*state));

        state->setMCPServerAPIKey(custom.id, QStringLiteral("key-last-moment"));
        if (writeUnderWay)
            QTest::qWait(100);
        QVERIFY(!storedKeys(harness).contains(json::uuidText(custom.id)));
        if (storeAnswersLate)
            QTimer::singleShot(100, [gate = *harness.secrets->readGate] { gate.set(true); });
        state->shutdown();
        QCOMPARE(storedKeys(harness).value(json::uuidText(custom.id)).toString(), QStringLiteral("key-last-moment"));
        QVERIFY(!state->hasPendingKeyWrites());
    }

    void aKeyTheKeyStoreRefusesShowsOnItsRow_data()
    {
        QTest::addColumn<bool>("added"); // false: the key typed into an existing server's field
        QTest::newRow("key typed") << false;
        QTest::newRow("server added with a key") << true;
    }
    void aKeyTheKeyStoreRefusesShowsOnItsRow()
    {
        QFETCH(bool, added);

        AppStateHarness harness;
        const MCPServerConfig custom = customServer(QStringLiteral("mine"), added ? QStringLiteral("sk-typed") : QString());
        if (!added)
            storeList(harness, {custom});
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        harness.secrets->writeFailure = QStringLiteral("The keyring is locked");

        if (added)
            state->addCustomMCPServer(custom);
        else
            state->setMCPServerAPIKey(custom.id, QStringLiteral("sk-typed"));
        QVERIFY(keyWritesSettled(*state));
        QTRY_COMPARE_WITH_TIMEOUT(entry(*state, custom.id)->lastCheckStatus, MCPCheckStatus::failed, kWait);
        const QString shown = entry(*state, custom.id)->lastCheckMessage;
        QVERIFY2(shown.contains(QStringLiteral("not saved")) && shown.contains(QStringLiteral("The keyring is locked")),
                 qPrintable(shown));
        QVERIFY(!storedKeys(harness).contains(json::uuidText(custom.id)));
        // The row says so after a restart as well, where the key is gone.
        QCOMPARE(storedEntry(*state, custom.id).value(QStringLiteral("lastCheckStatus")).toString(), QStringLiteral("failed"));
        // The key still works in this run.
        QCOMPARE(entry(*state, custom.id)->apiKey, QStringLiteral("sk-typed"));
    }

    void aKeyClearedBeforeTheKeyStoreAnswersStaysCleared()
    {
        AppStateHarness harness;
        const MCPServerConfig custom = customServer(QStringLiteral("mine"));
        storeList(harness, {custom});
        storeKeys(harness, {{json::uuidText(custom.id), QStringLiteral("old-key")}});
        harness.secrets->readGate.emplace(); // the keyring still asks for its password
        auto state = harness.make();
        QVERIFY(!state->mcpKeysReady());

        state->setMCPServerAPIKey(custom.id, QString());
        harness.secrets->readGate->set(true);
        QTRY_VERIFY_WITH_TIMEOUT(state->mcpKeysReady() && !state->hasPendingKeyWrites(), kWait);

        // The late read does not bring the old key back.
        QCOMPARE(state->mcpServers().at(2).apiKey, QString());
        QVERIFY(!storedKeys(harness).contains(json::uuidText(custom.id)));
    }

    // --- the managed servers ----------------------------------------------------------------

    void switchingAManagedPresetOnStartsItsServer_data()
    {
        QTest::addColumn<bool>("codeScan");
        QTest::addColumn<bool>("comesUp");
        QTest::newRow("Nmap comes up") << false << true;
        QTest::newRow("Nmap does not come up") << false << false;
        QTest::newRow("Code Scan comes up") << true << true;
        QTest::newRow("Code Scan does not come up") << true << false;
    }
    void switchingAManagedPresetOnStartsItsServer()
    {
        QFETCH(bool, codeScan);
        QFETCH(bool, comesUp);

        AppStateHarness harness;
        const int index = codeScan ? 1 : 0;
        const QUuid id = codeScan ? kCodeScanId : kNmapId;
        MCPServerConfig stored = preset(index);
        stored.lastCheckStatus = MCPCheckStatus::ok;
        stored.lastCheckMessage = QStringLiteral("Connected earlier");
        storeList(harness, {stored});
        auto state = harness.make(); // "qelt.mcpEnabled" is off: the switch works all the same
        QVERIFY(keysLoaded(*state));
        QVERIFY(!state->mcpEnabled());
        MCPServerManager &manager = codeScan ? static_cast<MCPServerManager &>(*harness.codeScanManager)
                                             : static_cast<MCPServerManager &>(*harness.nmapManager);
        QStringList &tokens = codeScan ? harness.codeScanManager->tokens : harness.nmapManager->tokens;
        (codeScan ? harness.codeScanManager->ensureResult : harness.nmapManager->ensureResult) = comesUp;
        manager.setToolInstalled(true);
        const QString name = codeScan ? QStringLiteral("codescan") : QStringLiteral("nmap");
        harness.log->clear();

        state->setMCPServerEnabled(id, true);
        // It returns before the start; the start decides the switch.
        QVERIFY(harness.log->isEmpty());
        QVERIFY(!entry(*state, id)->enabled);

        QTRY_VERIFY_WITH_TIMEOUT(harness.log->contains(name + QStringLiteral(".ensureRunning")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!(codeScan ? state->codeScanServerBusy() : state->nmapServerBusy()), kWait);
        QCOMPARE(*harness.log, QStringList{name + QStringLiteral(".ensureRunning")});
        QCOMPARE(tokens.size(), 1);
        const QString token = tokens.first();
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(token).hasMatch(), qPrintable(token));

        QCOMPARE(codeScan ? state->codeScanServerRunning() : state->nmapServerRunning(), comesUp);
        QVERIFY(codeScan ? state->semgrepInstalled() : state->nmapInstalled());
        QCOMPARE(codeScan ? state->codeScanServerStatus() : state->nmapServerStatus(), manager.lastMessage());
        const MCPServerConfig after = *entry(*state, id);
        QCOMPARE(after.enabled, comesUp);
        QCOMPARE(after.apiKey, token);
        QCOMPARE(after.url, manager.baseURL() + QStringLiteral("/mcp"));
        QCOMPARE(after.lastCheckStatus, comesUp ? MCPCheckStatus::ok : MCPCheckStatus::failed);
        QCOMPARE(after.lastCheckMessage, comesUp ? QStringLiteral("Connected earlier") : manager.lastMessage());
        QCOMPARE(storedEntry(*state, id).value(QStringLiteral("enabled")), QJsonValue(comesUp));
        QCOMPARE(storedEntry(*state, id).value(QStringLiteral("url")).toString(), after.url);
        // The new token is kept for the next start.
        QVERIFY(keyWritesSettled(*state));
        QCOMPARE(storedKeys(harness).value(json::uuidText(id)).toString(), token);
        // The other preset is untouched.
        const QUuid otherID = codeScan ? kNmapId : kCodeScanId;
        QCOMPARE(entry(*state, otherID), std::optional<MCPServerConfig>(preset(codeScan ? 0 : 1)));
    }

    void switchingAManagedPresetOffStopsItsServer_data()
    {
        QTest::addColumn<bool>("codeScan");
        QTest::addColumn<bool>("launched"); // false: found answering, not launched by this run
        QTest::newRow("Nmap") << false << true;
        QTest::newRow("Code Scan") << true << true;
        QTest::newRow("Nmap running outside") << false << false;
        QTest::newRow("Code Scan running outside") << true << false;
    }
    void switchingAManagedPresetOffStopsItsServer()
    {
        QFETCH(bool, codeScan);
        QFETCH(bool, launched);

        AppStateHarness harness;
        const QUuid id = codeScan ? kCodeScanId : kNmapId;
        MCPServerConfig stored = preset(codeScan ? 1 : 0);
        stored.enabled = true;
        storeList(harness, {stored});
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        if (codeScan) {
            state->codeScanServerRunning = true;
            harness.codeScanManager->hasChild = launched;
        } else {
            state->nmapServerRunning = true;
            harness.nmapManager->hasChild = launched;
        }
        const QString name = codeScan ? QStringLiteral("codescan") : QStringLiteral("nmap");
        harness.log->clear();

        state->setMCPServerEnabled(id, false);
        QVERIFY(harness.log->isEmpty());
        QVERIFY(entry(*state, id)->enabled);
        QTRY_VERIFY_WITH_TIMEOUT(harness.log->contains(name + QStringLiteral(".stop")), kWait);

        QCOMPARE(*harness.log, QStringList{name + QStringLiteral(".stop")});
        QCOMPARE(codeScan ? harness.codeScanManager->terminated : harness.nmapManager->terminated, launched ? 1 : 0);
        // One it could not end is not reported stopped.
        QCOMPARE(codeScan ? state->codeScanServerRunning() : state->nmapServerRunning(), !launched);
        const QString display = codeScan ? QStringLiteral("Code Scan MCP") : QStringLiteral("Nmap MCP");
        QCOMPARE(codeScan ? state->codeScanServerStatus() : state->nmapServerStatus(),
                 display + (launched ? QStringLiteral(" stopped") : QStringLiteral(" is running outside QELT")));
        QVERIFY(!entry(*state, id)->enabled);
        QCOMPARE(storedEntry(*state, id).value(QStringLiteral("enabled")), QJsonValue(false));
    }

    // Start and Stop keep the last request: off right after on, or while the
    // start runs, leaves the server stopped and the preset off; the start it
    // cut short never says "Could not start". The switch shows the request
    // until it is settled.
    void theLastSwitchWins_data()
    {
        QTest::addColumn<bool>("duringTheStart");
        QTest::newRow("off at once") << false;
        QTest::newRow("off while it starts") << true;
    }
    void theLastSwitchWins()
    {
        QFETCH(bool, duringTheStart);
        AppStateHarness harness;
        storeList(harness, {preset(0)});
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        harness.nmapManager->startGate.emplace();
        // A start cut short by its stop fails, as the real one does.
        harness.nmapManager->ensureResult = false;
        harness.nmapManager->setToolInstalled(true);
        harness.log->clear();

        state->setMCPServerEnabled(kNmapId, true);
        if (duringTheStart) {
            QTRY_VERIFY_WITH_TIMEOUT(harness.log->contains(QStringLiteral("nmap.ensureRunning")), kWait);
            QCOMPARE(state->nmapServerPending(), std::optional<bool>(true));
            QVERIFY(state->nmapServerBusy());
        }
        state->setMCPServerEnabled(kNmapId, false);
        QTRY_COMPARE_WITH_TIMEOUT(state->nmapServerPending(), std::optional<bool>(false), kWait);
        harness.nmapManager->startGate->set(true);

        QTRY_VERIFY_WITH_TIMEOUT(!state->nmapServerPending().has_value(), kWait);
        QVERIFY(!state->nmapServerBusy());
        QVERIFY(!state->nmapServerRunning());
        QCOMPARE(state->nmapServerStatus(), QStringLiteral("Nmap MCP stopped"));
        QCOMPARE(harness.log->last(), QStringLiteral("nmap.stop"));
        const MCPServerConfig after = *entry(*state, kNmapId);
        QVERIFY(!after.enabled);
        QVERIFY(after.lastCheckStatus != MCPCheckStatus::failed);
        QVERIFY(!after.lastCheckMessage.contains(QStringLiteral("Could not start")));
        QCOMPARE(storedEntry(*state, kNmapId).value(QStringLiteral("enabled")), QJsonValue(false));
    }

    // The switch is the last request: after any clicks at any spacing, what
    // it shows, what is stored and what runs agree with the last click. The
    // real server comes up with a worker and an orphaned grandchild in a
    // session of its own; none of
    // an earlier launch is left, a start cut short included.
    void randomClicksEndInAgreement()
    {
        // QELT_SWITCH_SEED repeats a printed run.
        bool given = false;
        const quint32 asked = qEnvironmentVariable("QELT_SWITCH_SEED").toUInt(&given);
        const quint32 seed = given ? asked : QRandomGenerator::global()->generate();
        qInfo("switch clicks seeded with %u", seed);
        QRandomGenerator random(seed);
        AppStateHarness harness;
        const QString base = harness.home.path();
        const QString standIn = qelt::test::buildPath(u"/tests/qelt_standin_service");
        const QString records = base + QStringLiteral("/records.jsonl");
        const QString workers = base + QStringLiteral("/workers");
        qelt::test::StandInReaper reaper(standIn);
        reaper.watch(records);
        const qelt::test::ReservedPort reservation;
        const qelt::test::StandInSetup setup{QStringLiteral("/health=200"), records, base + QStringLiteral("/requests.log"),
                                             std::nullopt};
        QVERIFY(qelt::test::writeStandInScript(base + QStringLiteral("/standin"), standIn, setup));
        const QByteArray worker = (base + QStringLiteral("/worker.sh")).toLocal8Bit();
        QVERIFY(qelt::test::writeExecutable(base + QStringLiteral("/worker.sh"),
                                            "#!/bin/sh\ntrap '' TERM\necho $$ >> " + workers.toLocal8Bit()
                                                + "\nexec /bin/sleep 600\n"));
        QVERIFY(qelt::test::writeExecutable(base + QStringLiteral("/res/qelt-gateway/qelt-gateway"),
                                            "#!/bin/sh\n" + worker + " &\n(setsid " + worker + " &)\nexec " + (base + QStringLiteral("/standin")).toLocal8Bit()
                                                + " \"$@\"\n"));
        storeList(harness, {preset(0)});
        const LaunchEnvironment environment{base + QStringLiteral("/res"), {}, harness.dataFolder()};
        auto state = makeWith(harness, [&](Collaborators &c) {
            c.nmapServerManager = std::make_unique<NmapServerManager>(
                *c.defaults, reservation.port(), environment, NmapServerManager::Timings{50ms, 200, 2s, 300ms, 300ms});
        });
        QVERIFY(keysLoaded(*state));
        const auto pidsIn = [](const QString &file) {
            QList<qint64> pids;
            QFile list(file);
            if (list.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : list.readAll().split('\n')) {
                    if (line.toLongLong() > 0)
                        pids.append(line.toLongLong());
                }
            }
            return pids;
        };
        const auto running = [&] {
            QList<qint64> all = pidsIn(workers);
            for (const QJsonObject &record : qelt::test::readRecords(records))
                all.append(record.value(u"pid").toInteger());
            return int(std::count_if(all.cbegin(), all.cend(), [](qint64 pid) { return qelt::test::isAlive(pid); }));
        };
        const auto reap = qScopeGuard([&] {
            state->nmapServerManager().stopBy(QDeadlineTimer(2s));
            for (const qint64 pid : pidsIn(workers))
                ::kill(pid_t(pid), SIGKILL);
        });

        for (int round = 0; round < 6; ++round) {
            const int clicks = 1 + int(random.bounded(5));
            bool last = false;
            for (int click = 0; click < clicks; ++click) {
                // A click turns the switch from what it shows.
                const bool shown = state->nmapServerPending().value_or(entry(*state, kNmapId)->enabled);
                last = !shown;
                state->setMCPServerEnabled(kNmapId, last);
                QCOMPARE(state->nmapServerPending(), std::optional<bool>(last));
                QTest::qWait(int(random.bounded(400)));
            }
            QTRY_VERIFY_WITH_TIMEOUT(!state->nmapServerPending().has_value() && !state->nmapServerBusy(), kWait);
            const QByteArray where = "round " + QByteArray::number(round) + ", seed " + QByteArray::number(seed);
            QVERIFY2(entry(*state, kNmapId)->enabled == last, where.constData());
            QVERIFY2(storedEntry(*state, kNmapId).value(QStringLiteral("enabled")) == QJsonValue(last), where.constData());
            QVERIFY2(state->nmapServerRunning() == last, where.constData());
            QVERIFY2(state->nmapServerManager().holdsChild() == last, where.constData());
            // On: the server with its worker and grandchild; off: nothing of any launch.
            QTRY_VERIFY2_WITH_TIMEOUT(running() == (last ? 3 : 0), (where + ", running " + QByteArray::number(running())).constData(), kWait);
        }
    }

    // A start that succeeds clears the failure an earlier start left on the row.
    void aSuccessfulStartClearsAnEarlierFailure()
    {
        AppStateHarness harness;
        MCPServerConfig stored = preset(0);
        stored.lastCheckStatus = MCPCheckStatus::failed;
        stored.lastCheckMessage = QStringLiteral("Could not start Nmap MCP server");
        storeList(harness, {stored});
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        harness.nmapManager->ensureResult = true;

        state->setMCPServerEnabled(kNmapId, true);
        QTRY_VERIFY_WITH_TIMEOUT(entry(*state, kNmapId)->enabled, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!state->nmapServerBusy(), kWait);
        const MCPServerConfig after = *entry(*state, kNmapId);
        QCOMPARE(after.lastCheckStatus, MCPCheckStatus::unknown);
        QVERIFY(after.lastCheckMessage.isEmpty());
        QVERIFY(state->nmapServerRunning());
    }

    // Until the server has ended the row says it is stopping, not stopped.
    void stoppedOnlyOnceTheServerHasEnded()
    {
        AppStateHarness harness;
        MCPServerConfig stored = preset(0);
        stored.enabled = true;
        storeList(harness, {stored});
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        state->nmapServerRunning = true;
        harness.nmapManager->hasChild = true;
        harness.nmapManager->stopGate.emplace();

        state->setMCPServerEnabled(kNmapId, false);
        QTRY_COMPARE_WITH_TIMEOUT(state->nmapServerStatus(), QStringLiteral("Stopping Nmap MCP…"), kWait);
        QVERIFY(state->nmapServerBusy());
        QVERIFY(state->nmapServerRunning());
        QVERIFY(entry(*state, kNmapId)->enabled);

        harness.nmapManager->stopGate->set(true);
        QTRY_COMPARE_WITH_TIMEOUT(state->nmapServerStatus(), QStringLiteral("Nmap MCP stopped"), kWait);
        QVERIFY(!state->nmapServerBusy());
        QVERIFY(!state->nmapServerRunning());
        QVERIFY(!entry(*state, kNmapId)->enabled);
        QCOMPARE(harness.nmapManager->terminated, 1);
    }

    void managedTokenPreference_data()
    {
        QTest::addColumn<QString>("storedKey"); // in the key store; null: none
        QTest::addColumn<QString>("keyInUse");  // the preset's key in the list
        QTest::addColumn<QString>("token");     // sent to the manager; empty: a new one

        QTest::newRow("the key in use, trimmed")
            << QStringLiteral("tok-stored") << QStringLiteral(" tok-current \n") << QStringLiteral("tok-current");
        QTest::newRow("else the stored key") << QStringLiteral("tok-stored") << QString() << QStringLiteral("tok-stored");
        QTest::newRow("a blank key in use is no key")
            << QStringLiteral("tok-stored") << QStringLiteral(" \n ") << QStringLiteral("tok-stored");
        QTest::newRow("a blank stored key is no key") << QStringLiteral("   ") << QString() << QString();
        QTest::newRow("nothing anywhere") << QString() << QString() << QString();
    }
    void managedTokenPreference()
    {
        QFETCH(QString, storedKey);
        QFETCH(QString, keyInUse);
        QFETCH(QString, token);

        AppStateHarness harness;
        if (!storedKey.isNull())
            storeKeys(harness, {{json::uuidText(kNmapId), storedKey}});
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        const int index = 0;
        state->mcpServers.mutate([&](QList<MCPServerConfig> &list) { list[index].apiKey = keyInUse; });

        QCoro::waitFor(state->startNmapServer());
        QCOMPARE(harness.nmapManager->tokens.size(), 1);
        const QString sent = harness.nmapManager->tokens.first();
        if (token.isEmpty()) {
            QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(sent).hasMatch(), qPrintable(sent));
            QVERIFY(keyWritesSettled(*state));
            QCOMPARE(storedKeys(harness).value(json::uuidText(kNmapId)).toString(), sent);
        } else {
            QCOMPARE(sent, token);
        }
        QCOMPARE(entry(*state, kNmapId)->apiKey, sent);
        QVERIFY(state->nmapServerRunning());
        QVERIFY(entry(*state, kNmapId)->enabled);
    }

    void managedServerTexts_data()
    {
        QTest::addColumn<bool>("codeScan");
        QTest::addColumn<Manager>("situation");
        QTest::addColumn<QString>("status"); // %1: the port
        QTest::addColumn<bool>("ok");

        QTest::newRow("Nmap already answering") << false << Manager::answering
                                                << QStringLiteral("Nmap MCP already running on port %1") << true;
        QTest::newRow("Code Scan already answering") << true << Manager::answering
                                                     << QStringLiteral("Code Scan MCP already running on port %1") << true;
        QTest::newRow("Code Scan without a server program")
            << true << Manager::nothingToLaunch
            << QStringLiteral("Code Scan MCP server binary not found (bundle Resources or services/qelt-api)") << false;
        QTest::newRow("Nmap launched but never answering")
            << false << Manager::launchedButSilent << QStringLiteral("Could not start Nmap MCP server") << false;
    }
    void managedServerTexts()
    {
        QFETCH(bool, codeScan);
        QFETCH(Manager, situation);
        QFETCH(QString, status);
        QFETCH(bool, ok);

        AppStateHarness harness;
        // The managed server's own health check, played on loopback.
        FakeGateway server;
        server.replyJson("GET", "/health", 200,
                         QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                     {codeScan ? QStringLiteral("semgrep_installed") : QStringLiteral("nmap_installed"),
                                      true}});
        const quint16 port = situation == Manager::answering ? server.port() : refusedPort();
        if (situation == Manager::launchedButSilent)
            QVERIFY(harness.settings().setString(codeScan ? QStringLiteral("qelt.codescanMcpRoot")
                                                          : QStringLiteral("qelt.nmapMcpRoot"),
                                                 silentServerSource(harness)));
        const MCPServerManager::Timings timings{std::chrono::milliseconds(20), 3, std::chrono::milliseconds(1000)};
        MCPServerManager *manager = nullptr;
        auto state = makeWith(harness, [&](Collaborators &c) {
            LaunchEnvironment environment;
            environment.dataFolder = c.dataFolder;
            if (codeScan) {
                auto real = std::make_unique<CodeScanServerManager>(*c.defaults, port, environment, timings);
                manager = real.get();
                c.codeScanServerManager = std::move(real);
            } else {
                auto real = std::make_unique<NmapServerManager>(*c.defaults, port, environment, timings);
                manager = real.get();
                c.nmapServerManager = std::move(real);
            }
        });
        QVERIFY(keysLoaded(*state));
        const QUuid id = codeScan ? kCodeScanId : kNmapId;
        QList<bool> busySeen;
        connect(state.get(), &AppState::mcpChanged, this,
                [&] { busySeen.append(codeScan ? state->codeScanServerBusy() : state->nmapServerBusy()); });

        state->setMCPServerEnabled(id, true);
        QTRY_VERIFY_WITH_TIMEOUT(busySeen.contains(true), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!(codeScan ? state->codeScanServerBusy() : state->nmapServerBusy()), kWait);

        const QString expected = status.contains(QStringLiteral("%1")) ? status.arg(port) : status;
        QCOMPARE(manager->lastMessage(), expected);
        QCOMPARE(codeScan ? state->codeScanServerStatus() : state->nmapServerStatus(), expected);
        QCOMPARE(codeScan ? state->codeScanServerRunning() : state->nmapServerRunning(), ok);
        const MCPServerConfig after = *entry(*state, id);
        QCOMPARE(after.enabled, ok);
        QCOMPARE(after.url, QStringLiteral("http://127.0.0.1:%1/mcp").arg(port));
        QCOMPARE(after.lastCheckStatus, ok ? MCPCheckStatus::unknown : MCPCheckStatus::failed);
        QCOMPARE(after.lastCheckMessage, ok ? QString() : expected);
        QCOMPARE(storedEntry(*state, id).value(QStringLiteral("lastCheckMessage")).toString(), after.lastCheckMessage);
        if (situation == Manager::answering) // the server tells whether its tool is there
            QVERIFY(codeScan ? state->semgrepInstalled() : state->nmapInstalled());
        QVERIFY(!manager->isManagingProcess());
    }

    // --- connection checks ------------------------------------------------------------------

    void checkShowsTheAnswer_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<MCPCheckStatus>("status");
        QTest::addColumn<QString>("message");

        QJsonArray twelve;
        for (const QString &name : toolNames(12))
            twelve.append(name);
        const QString eight = toolNames(8).join(QStringLiteral(", "));
        QTest::newRow("ok, 12 tools named, 85 ms")
            << QJsonObject{{QStringLiteral("ok"), true},
                           {QStringLiteral("message"), QStringLiteral("Connected")},
                           {QStringLiteral("tools_count"), 12},
                           {QStringLiteral("tool_names"), twelve},
                           {QStringLiteral("latency_ms"), 85},
                           {QStringLiteral("checked_at"), 1718000000.5}}
            << MCPCheckStatus::ok << QStringLiteral("Connected · 12 tools (") + eight + QStringLiteral(", …) · 85 ms");
        QTest::newRow("not ok: the latency only")
            << QJsonObject{{QStringLiteral("ok"), false},
                           {QStringLiteral("message"), QStringLiteral("401 Unauthorized")},
                           {QStringLiteral("tools_count"), 12},
                           {QStringLiteral("tool_names"), twelve},
                           {QStringLiteral("latency_ms"), 85}}
            << MCPCheckStatus::failed << QStringLiteral("401 Unauthorized · 85 ms");
        QTest::newRow("a count without names")
            << QJsonObject{{QStringLiteral("ok"), true},
                           {QStringLiteral("message"), QStringLiteral("Connected")},
                           {QStringLiteral("tools_count"), 4}}
            << MCPCheckStatus::ok << QStringLiteral("Connected · 4 tools");
    }
    void checkShowsTheAnswer()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(MCPCheckStatus, status);
        QFETCH(QString, message);

        AppStateHarness harness;
        const MCPServerConfig custom = customServer(QStringLiteral("mine"), QStringLiteral("key-mine"));
        storeList(harness, {custom});
        storeKeys(harness, {{json::uuidText(custom.id), QStringLiteral("key-mine")}});
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        harness.gateway.replyJson("POST", "/v1/mcp/check", 200, reply);
        harness.gateway.clearRequests();

        QCoro::waitFor(state->checkMCPServerConnection(custom.id));
        QCOMPARE(checkRequests(harness.gateway), 1);
        const MCPServerConfig after = *entry(*state, custom.id);
        QCOMPARE(after.lastCheckStatus, status);
        QCOMPARE(after.lastCheckMessage, message);
        QCOMPARE(storedEntry(*state, custom.id).value(QStringLiteral("lastCheckStatus")).toString(), rawValue(status));
        QCOMPARE(storedEntry(*state, custom.id).value(QStringLiteral("lastCheckMessage")).toString(), message);
        QVERIFY(state->mcpCheckingServerIDs().isEmpty());
    }

    // A server or the gateway may echo the key it was sent: it shows neither
    // on the row nor in the stored list, whatever its spelling.
    void anEchoedKeyIsHidden_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");
        const QString key = QStringLiteral("Mcp-Secret-7f3a9c2e");
        const auto answer = [](const QString &text) {
            return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("message"), text}};
        };
        QTest::newRow("as sent") << 200 << answer(QStringLiteral("bad token ") + key)
                                 << QStringLiteral("bad token [REDACTED]");
        QTest::newRow("upper case") << 200 << answer(QStringLiteral("bad token ") + key.toUpper())
                                    << QStringLiteral("bad token [REDACTED]");
        QTest::newRow("split by a line break") << 200 << answer(QStringLiteral("bad token Mcp-Secret-\n7f3a9c2e"))
                                               << QStringLiteral("bad token [REDACTED]");
        QTest::newRow("an OpenRouter key") << 200 << answer(QStringLiteral("upstream sk-or-v1-00112233445566778899"))
                                           << QStringLiteral("upstream [REDACTED]");
        QTest::newRow("in an error status")
            << 401 << QJsonObject{{QStringLiteral("detail"), QStringLiteral("refused ") + key}}
            << QStringLiteral("Gateway error 401: refused [REDACTED]");
        QTest::newRow("wrapped with indentation")
            << 200 << answer(QStringLiteral("bad token Mcp-Secret-\n        7f3a9c2e (check)"))
            << QStringLiteral("bad token [REDACTED] (check)");
        QTest::newRow("split by a tab") << 200 << answer(QStringLiteral("bad token Mcp-Secret-\t7f3a9c2e"))
                                        << QStringLiteral("bad token [REDACTED]");
        QTest::newRow("split by a zero width space")
            << 200 << answer(QStringLiteral("bad token Mcp-Secret-") + QChar(0x200B) + QStringLiteral("7f3a9c2e"))
            << QStringLiteral("bad token [REDACTED]");
        QTest::newRow("percent-encoded") << 200 << answer(QStringLiteral("GET /sse?token=Mcp%2DSecret%2D7f3a9c2e 401"))
                                         << QStringLiteral("GET /sse?token=[REDACTED] 401");
        const QString basic = QString::fromLatin1(QByteArray("user:" + key.toUtf8()).toBase64());
        QTest::newRow("base64 inside Basic")
            << 200 << answer(QStringLiteral("sent Authorization: Basic ") + basic)
            << QStringLiteral("sent Authorization: Basic ") + basic.left(4) + QStringLiteral("[REDACTED]");
        QTest::newRow("percent-encoded twice: nothing shown")
            << 200 << answer(QStringLiteral("token=Mcp%252DSecret-7f3a9c2e")) << qelt::text::heldKeyText();
    }
    void anEchoedKeyIsHidden()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, message);

        AppStateHarness harness;
        const QString key = QStringLiteral("Mcp-Secret-7f3a9c2e");
        const MCPServerConfig custom = customServer(QStringLiteral("mine"), key);
        storeList(harness, {custom});
        storeKeys(harness, {{json::uuidText(custom.id), key}});
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        harness.gateway.replyJson("POST", "/v1/mcp/check", status, reply);

        QCoro::waitFor(state->checkMCPServerConnection(custom.id));
        const MCPServerConfig after = *entry(*state, custom.id);
        QVERIFY2(after.lastCheckMessage.startsWith(message), qPrintable(after.lastCheckMessage));
        const QString stored = storedEntry(*state, custom.id).value(QStringLiteral("lastCheckMessage")).toString();
        QCOMPARE(stored, after.lastCheckMessage);
        QVERIFY(!stored.contains(QStringLiteral("7f3a9c2e"), Qt::CaseInsensitive));
        QVERIFY(!QString::fromUtf8(compact(storedServers(*state))).contains(QStringLiteral("7f3a9c2e"), Qt::CaseInsensitive));
    }

    // A key of any spelling the user typed, however short or foreign, is
    // hidden from the row and the stored list where the server echoes it.
    void anEchoedKeyOfAnyShapeIsHidden_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("echo");
        QTest::addColumn<QString>("message");
        const QString unicode = QStringLiteral("cl\u00e9-\u00dcn\u00efc\u00f8d\u00e9-42");
        QTest::newRow("non-ascii key percent-encoded as UTF-8")
            << unicode
            << QStringLiteral("GET /sse?token=") + QString::fromLatin1(QUrl::toPercentEncoding(unicode))
                   + QStringLiteral(" refused")
            << QStringLiteral("GET /sse?token=[REDACTED] refused");
        QTest::newRow("non-ascii key base64url-encoded")
            << unicode
            << QStringLiteral("token ")
                   + QString::fromLatin1(unicode.toUtf8().toBase64(QByteArray::Base64UrlEncoding
                                                                  | QByteArray::OmitTrailingEquals))
            << QStringLiteral("token [REDACTED]");
        QTest::newRow("4-character key as a word")
            << QStringLiteral("q7Zx") << QStringLiteral("Unauthorized: key q7Zx rejected")
            << QStringLiteral("Unauthorized: key [REDACTED] rejected");
    }
    void anEchoedKeyOfAnyShapeIsHidden()
    {
        QFETCH(QString, key);
        QFETCH(QString, echo);
        QFETCH(QString, message);

        AppStateHarness harness;
        const MCPServerConfig custom = customServer(QStringLiteral("mine"), key);
        storeList(harness, {custom});
        storeKeys(harness, {{json::uuidText(custom.id), key}});
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        harness.gateway.replyJson("POST", "/v1/mcp/check", 200,
                                  QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("message"), echo}});

        QCoro::waitFor(state->checkMCPServerConnection(custom.id));
        const MCPServerConfig after = *entry(*state, custom.id);
        QCOMPARE(after.lastCheckMessage, message);
        QCOMPARE(storedEntry(*state, custom.id).value(QStringLiteral("lastCheckMessage")).toString(), message);
        QFile settings(harness.settingsPath());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        const QByteArray file = settings.readAll();
        QVERIFY(!file.contains(key.toUtf8()));
        QVERIFY(!file.contains(QUrl::toPercentEncoding(key)));
    }

    void checkRequestCarriesTheServer_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("headerName"); // null: none
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonObject>("sent"); // without the url

        QTest::newRow("bearer, key trimmed")
            << int(MCPAuthStyle::bearer) << QString() << QStringLiteral("  key-1 \n")
            << QJsonObject{{QStringLiteral("auth_style"), QStringLiteral("bearer")},
                           {QStringLiteral("api_key"), QStringLiteral("key-1")}};
        QTest::newRow("header with its name")
            << int(MCPAuthStyle::header) << QStringLiteral("X-Api-Key") << QStringLiteral("key-2")
            << QJsonObject{{QStringLiteral("auth_style"), QStringLiteral("header")},
                           {QStringLiteral("auth_header_name"), QStringLiteral("X-Api-Key")},
                           {QStringLiteral("api_key"), QStringLiteral("key-2")}};
        QTest::newRow("none, no key") << int(MCPAuthStyle::none) << QString() << QString()
                                      << QJsonObject{{QStringLiteral("auth_style"), QStringLiteral("none")}};
        QTest::newRow("a key of white space is left out")
            << int(MCPAuthStyle::bearer) << QString() << QStringLiteral(" \t\n ")
            << QJsonObject{{QStringLiteral("auth_style"), QStringLiteral("bearer")}};
    }
    void checkRequestCarriesTheServer()
    {
        QFETCH(int, style);
        QFETCH(QString, headerName);
        QFETCH(QString, key);
        QFETCH(QJsonObject, sent);

        AppStateHarness harness;
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        MCPServerConfig server = customServer(QStringLiteral("mine"), QString(), MCPAuthStyle(style));
        if (!headerName.isNull())
            server.authHeaderName = headerName;
        state->addCustomMCPServer(server);
        state->setMCPServerAPIKey(server.id, key);
        harness.gateway.replyJson("POST", "/v1/mcp/check", 200,
                                  QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("message"), QStringLiteral("OK")}});
        harness.gateway.clearRequests();

        QCoro::waitFor(state->checkMCPServerConnection(server.id));
        const auto requests = requestsTo(harness.gateway, "POST", "/v1/mcp/check");
        QCOMPARE(requests.size(), 1);
        QJsonObject expected = sent;
        expected.insert(QStringLiteral("url"), server.url);
        QCOMPARE(requests.first().json().toObject(), expected);
        QCOMPARE(entry(*state, server.id)->lastCheckMessage, QStringLiteral("OK"));
    }

    void checkFailures_data()
    {
        QTest::addColumn<int>("failure"); // 0: an error status, 1: an undecodable answer, 2: refused
        QTest::addColumn<QString>("prefix");
        QTest::newRow("an error status") << 0 << QStringLiteral("Gateway error 502: upstream unreachable");
        QTest::newRow("an answer that does not decode") << 1 << QStringLiteral("Decode error: ");
        QTest::newRow("no gateway") << 2 << QString();
    }
    void checkFailures()
    {
        QFETCH(int, failure);
        QFETCH(QString, prefix);

        AppStateHarness harness;
        MCPServerConfig custom = customServer(QStringLiteral("mine"), QString(), MCPAuthStyle::none);
        custom.lastCheckStatus = MCPCheckStatus::ok;
        custom.lastCheckMessage = QStringLiteral("Connected earlier");
        storeList(harness, {custom});
        auto state = harness.make();
        if (failure == 0)
            harness.gateway.replyJson("POST", "/v1/mcp/check", 502,
                                      QJsonObject{{QStringLiteral("detail"), QStringLiteral("upstream unreachable")}});
        else if (failure == 1)
            harness.gateway.reply("POST", "/v1/mcp/check", 200, "<html>gateway page</html>", "text/html");
        else
            state->gatewayURL = QStringLiteral("http://127.0.0.1:%1").arg(refusedPort());

        QCoro::waitFor(state->checkMCPServerConnection(custom.id));
        const MCPServerConfig after = *entry(*state, custom.id);
        QCOMPARE(after.lastCheckStatus, MCPCheckStatus::failed);
        QVERIFY2(after.lastCheckMessage.startsWith(prefix), qPrintable(after.lastCheckMessage));
        QVERIFY(!after.lastCheckMessage.isEmpty());
        QVERIFY(after.lastCheckMessage != QStringLiteral("Connected earlier"));
        QCOMPARE(storedEntry(*state, custom.id).value(QStringLiteral("lastCheckStatus")).toString(),
                 QStringLiteral("failed"));
        QVERIFY(state->mcpCheckingServerIDs().isEmpty());
    }

    // Edits made while a check runs stay. Its outcome lands only on the
    // settings it checked: an edit of the URL, the key or the switch clears
    // the status at once, and the answer that comes later shows no "ok".
    void aCheckKeepsEditsMadeMeanwhile_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("outcomeShown");
        QTest::newRow("name edited") << "name" << true;
        QTest::newRow("url edited") << "url" << false;
        QTest::newRow("key edited") << "key" << false;
        QTest::newRow("switched on") << "enabled" << false;
        QTest::newRow("key edited, then set back") << "key and back" << true;
    }
    void aCheckKeepsEditsMadeMeanwhile()
    {
        QFETCH(QString, edit);
        QFETCH(bool, outcomeShown);
        AppStateHarness harness;
        MCPServerConfig custom = customServer(QStringLiteral("before"), QString(), MCPAuthStyle::none);
        custom.lastCheckStatus = MCPCheckStatus::ok;
        custom.lastCheckMessage = QStringLiteral("Connected earlier");
        const MCPServerConfig other = customServer(QStringLiteral("other"), QString(), MCPAuthStyle::none);
        storeList(harness, {custom, other});
        auto state = harness.make();
        QVERIFY(keysLoaded(*state));
        std::optional<FakeGateway::Responder> held;
        harness.gateway.on("POST", "/v1/mcp/check",
                           [&held](const FakeGateway::Request &, FakeGateway::Responder &r) { held = r; });

        auto check = state->checkMCPServerConnection(custom.id);
        QCOMPARE(state->mcpCheckingServerIDs(), QSet<QUuid>{custom.id});
        QTRY_VERIFY_WITH_TIMEOUT(held.has_value(), kWait);

        MCPServerConfig edited = *entry(*state, custom.id);
        if (edit == u"name") {
            edited.name = QStringLiteral("after");
            state->updateMCPServer(edited);
        } else if (edit == u"url") {
            edited.url = QStringLiteral("https://after.example.test/mcp");
            state->updateMCPServer(edited);
        } else if (edit == u"key") {
            state->setMCPServerAPIKey(custom.id, QStringLiteral("key-new"));
            edited.apiKey = QStringLiteral("key-new");
        } else if (edit == u"enabled") {
            state->setMCPServerEnabled(custom.id, true);
            edited.enabled = true;
        } else {
            state->setMCPServerAPIKey(custom.id, QStringLiteral("key-new"));
            state->setMCPServerAPIKey(custom.id, QString());
        }
        state->deleteMCPServer(other.id);
        QCOMPARE(state->mcpCheckingServerIDs(), QSet<QUuid>{custom.id});
        // An edit of what was checked leaves no status of the old settings.
        const bool checkedFieldEdited = edit != u"name";
        QCOMPARE(entry(*state, custom.id)->lastCheckStatus,
                 checkedFieldEdited ? MCPCheckStatus::unknown : MCPCheckStatus::ok);

        held->sendJson(200, QJsonObject{{QStringLiteral("ok"), true},
                                        {QStringLiteral("message"), QStringLiteral("Connected")},
                                        {QStringLiteral("latency_ms"), 12}});
        QTRY_VERIFY_WITH_TIMEOUT(state->mcpCheckingServerIDs().isEmpty(), kWait);

        MCPServerConfig expected = edited;
        expected.lastCheckStatus = outcomeShown ? MCPCheckStatus::ok : MCPCheckStatus::unknown;
        expected.lastCheckMessage = outcomeShown ? QStringLiteral("Connected · 12 ms") : QString();
        QCOMPARE(entry(*state, custom.id), std::optional<MCPServerConfig>(expected));
        QCOMPARE(entry(*state, other.id), std::nullopt);
        QCOMPARE(state->mcpServers().size(), 3);
        const QJsonObject stored = storedEntry(*state, custom.id);
        QCOMPARE(stored.value(QStringLiteral("name")).toString(), edited.name);
        QCOMPARE(stored.value(QStringLiteral("lastCheckStatus")).toString(), outcomeShown ? QStringLiteral("ok") : QStringLiteral("unknown"));
        QCOMPARE(storedServers(*state).size(), 3);
    }

    void aCheckOfAServerDeletedMeanwhileChangesNothing()
    {
        AppStateHarness harness;
        const MCPServerConfig custom = customServer(QStringLiteral("mine"), QString(), MCPAuthStyle::none);
        storeList(harness, {custom});
        auto state = harness.make();
        std::optional<FakeGateway::Responder> held;
        harness.gateway.on("POST", "/v1/mcp/check",
                           [&held](const FakeGateway::Request &, FakeGateway::Responder &r) { held = r; });

        auto check = state->checkMCPServerConnection(custom.id);
        QTRY_VERIFY_WITH_TIMEOUT(held.has_value(), kWait);
        state->deleteMCPServer(custom.id);
        held->sendJson(200, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("message"), QStringLiteral("OK")}});
        QTRY_VERIFY_WITH_TIMEOUT(state->mcpCheckingServerIDs().isEmpty(), kWait);
        QCOMPARE(state->mcpServers(), MCPServerConfig::builtInPresets());
        QCOMPARE(storedServers(*state).size(), 2);
    }

    // Two servers under check, answered in reverse order: a finishing check
    // clears only its own server, and a second check of a server already
    // under check sends nothing.
    void overlappingChecksClearOnlyTheirOwnServer()
    {
        AppStateHarness harness;
        const MCPServerConfig one = customServer(QStringLiteral("one"), QString(), MCPAuthStyle::none);
        const MCPServerConfig two = customServer(QStringLiteral("two"), QString(), MCPAuthStyle::none);
        storeList(harness, {one, two});
        auto state = harness.make();
        QList<FakeGateway::Responder> held;
        harness.gateway.on("POST", "/v1/mcp/check",
                           [&held](const FakeGateway::Request &, FakeGateway::Responder &r) { held.append(r); });

        auto firstCheck = state->checkMCPServerConnection(one.id);
        QTRY_COMPARE_WITH_TIMEOUT(held.size(), 1, kWait);
        auto secondCheck = state->checkMCPServerConnection(two.id);
        QTRY_COMPARE_WITH_TIMEOUT(held.size(), 2, kWait);
        QCOMPARE(state->mcpCheckingServerIDs(), (QSet<QUuid>{one.id, two.id}));
        QCoro::waitFor(state->checkMCPServerConnection(one.id));
        QCOMPARE(checkRequests(harness.gateway), 2);

        held[1].sendJson(200, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("message"), QStringLiteral("Two OK")}});
        QTRY_COMPARE_WITH_TIMEOUT(state->mcpCheckingServerIDs(), QSet<QUuid>{one.id}, kWait);
        QVERIFY(state->isCheckingMCPServer(one.id));
        QVERIFY(!state->isCheckingMCPServer(two.id));
        QCOMPARE(entry(*state, two.id)->lastCheckMessage, QStringLiteral("Two OK"));
        QCOMPARE(entry(*state, one.id)->lastCheckStatus, MCPCheckStatus::unknown);

        held[0].sendJson(200, QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("message"), QStringLiteral("One down")}});
        QTRY_VERIFY_WITH_TIMEOUT(state->mcpCheckingServerIDs().isEmpty(), kWait);
        QCOMPARE(entry(*state, one.id)->lastCheckStatus, MCPCheckStatus::failed);
        QCOMPARE(entry(*state, one.id)->lastCheckMessage, QStringLiteral("One down"));
        QCOMPARE(entry(*state, two.id)->lastCheckStatus, MCPCheckStatus::ok);
        QCOMPARE(checkRequests(harness.gateway), 2);
    }

    void aDeferredServerIsNotChecked()
    {
        AppStateHarness harness;
        auto state = harness.make();
        MCPServerConfig deferred = customServer(QStringLiteral("node tool"), QString(), MCPAuthStyle::none);
        deferred.transport = MCPTransport::stdio;
        deferred.isDeferred = true;
        deferred.isEditable = false;
        deferred.presetId = QStringLiteral("node-local");
        state->mcpServers.mutate([&](QList<MCPServerConfig> &list) { list.append(deferred); });
        harness.gateway.clearRequests();

        QCoro::waitFor(state->checkMCPServerConnection(deferred.id));
        QCOMPARE(checkRequests(harness.gateway), 0);
        const MCPServerConfig after = *entry(*state, deferred.id);
        QCOMPARE(after.lastCheckStatus, MCPCheckStatus::deferred);
        QCOMPARE(after.lastCheckMessage, kComingSoon);
        QCOMPARE(storedEntry(*state, deferred.id).value(QStringLiteral("lastCheckMessage")).toString(), kComingSoon);
        QVERIFY(state->mcpCheckingServerIDs().isEmpty());

        // Nor can it be switched on, or saved switched on.
        state->setMCPServerEnabled(deferred.id, true);
        QVERIFY(!entry(*state, deferred.id)->enabled);
        MCPServerConfig edited = after;
        edited.enabled = true;
        state->updateMCPServer(edited);
        QVERIFY(!entry(*state, deferred.id)->enabled);
    }

    // --- what the chat request and the screens see ------------------------------------------

    void usableServersAndPresetSwitches_data()
    {
        QTest::addColumn<bool>("mcpEnabled");
        QTest::addColumn<QString>("customKey");
        QTest::addColumn<bool>("nmapOn");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("nmapEnabled");

        QTest::newRow("master switch off") << false << QStringLiteral("key") << true << false << false;
        QTest::newRow("a usable custom server") << true << QStringLiteral("key") << false << true << false;
        QTest::newRow("a key of white space is no key") << true << QStringLiteral(" \n ") << false << false << false;
        QTest::newRow("the Nmap preset on, with its token") << true << QString() << true << true << true;
    }
    void usableServersAndPresetSwitches()
    {
        QFETCH(bool, mcpEnabled);
        QFETCH(QString, customKey);
        QFETCH(bool, nmapOn);
        QFETCH(bool, configured);
        QFETCH(bool, nmapEnabled);

        AppStateHarness harness;
        auto state = harness.make();
        MCPServerConfig nmap = preset(0);
        nmap.enabled = nmapOn;
        nmap.apiKey = QStringLiteral("tok-nmap");
        MCPServerConfig custom = customServer(QStringLiteral("mine"), customKey);
        custom.enabled = !nmapOn;
        state->mcpServers = QList<MCPServerConfig>{nmap, preset(1), custom};
        state->mcpEnabled = mcpEnabled;

        QCOMPARE(state->hasConfiguredMCPServers(), configured);
        QCOMPARE(state->nmapServerEnabled(), nmapEnabled);
        QVERIFY(!state->codeScanServerEnabled());
    }

    void chatRequestsOfferTheUsableServersWithTrimmedKeys_data()
    {
        QTest::addColumn<bool>("mcpEnabled");
        QTest::newRow("MCP on") << true;
        QTest::newRow("MCP off") << false;
    }
    void chatRequestsOfferTheUsableServersWithTrimmedKeys()
    {
        QFETCH(bool, mcpEnabled);

        AppStateHarness harness;
        harness.gateway.replyJson("GET", "/health", 200, chatHealth());
        harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray());
        auto state = harness.make();
        const ChatSession session = ChatSession::fresh();
        state->sessions = QList<ChatSession>{session};
        state->selectedSessionID = session.id;
        PreviewResponse analysis;
        analysis.recommendedModel = QStringLiteral("acme/recommended");
        state->preview = analysis;
        state->analysisStatus = AnalysisStatus::ready();
        harness.gateway.answer("POST", "/v1/chat/stream", FakeGateway::Answer::stream(200, {{replyEvents(), 0}}));

        MCPServerConfig nmap = preset(0);
        nmap.enabled = true;
        nmap.apiKey = QStringLiteral("tok-nmap\n");
        MCPServerConfig padded = customServer(QStringLiteral("padded"), QStringLiteral("  key-padded \n"));
        padded.enabled = true;
        padded.authStyle = MCPAuthStyle::header;
        padded.authHeaderName = QStringLiteral("X-Key");
        MCPServerConfig blank = customServer(QStringLiteral("blank"), QStringLiteral(" \t "));
        blank.enabled = true;
        MCPServerConfig open = customServer(QStringLiteral("open"), QStringLiteral("  "), MCPAuthStyle::none);
        open.enabled = true;
        state->mcpServers = QList<MCPServerConfig>{nmap, preset(1), padded, blank, open};
        state->mcpEnabled = mcpEnabled;

        state->draft = QStringLiteral("Scan my host");
        state->send();
        QTRY_VERIFY_WITH_TIMEOUT(!state->isSending(), kWait);
        const auto sent = requestsTo(harness.gateway, "POST", "/v1/chat/stream");
        QCOMPARE(sent.size(), 1);
        const QJsonArray offered = sent.first().json().toObject().value(QStringLiteral("mcp_servers")).toArray();
        if (!mcpEnabled) {
            QCOMPARE(offered, QJsonArray());
            return;
        }
        QCOMPARE(offered, (QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("A1111111-1111-4111-8111-111111111108")},
                                                  {QStringLiteral("name"), nmap.name},
                                                  {QStringLiteral("url"), nmap.url},
                                                  {QStringLiteral("auth_style"), QStringLiteral("bearer")},
                                                  {QStringLiteral("api_key"), QStringLiteral("tok-nmap")}},
                                      QJsonObject{{QStringLiteral("id"), json::uuidText(padded.id)},
                                                  {QStringLiteral("name"), QStringLiteral("padded")},
                                                  {QStringLiteral("url"), padded.url},
                                                  {QStringLiteral("auth_style"), QStringLiteral("header")},
                                                  {QStringLiteral("auth_header_name"), QStringLiteral("X-Key")},
                                                  {QStringLiteral("api_key"), QStringLiteral("key-padded")}},
                                      QJsonObject{{QStringLiteral("id"), json::uuidText(open.id)},
                                                  {QStringLiteral("name"), QStringLiteral("open")},
                                                  {QStringLiteral("url"), open.url},
                                                  {QStringLiteral("auth_style"), QStringLiteral("none")}}}));
    }

    // --- the real key store -----------------------------------------------------------------

    void keysLiveInTheKeyringAcrossRuns()
    {
        const auto keyring = [] { return makeKeyringBackend(MCPKeychainStore::kService); };
        (void)await(keyring()->remove(MCPKeychainStore::kAccount)); // left by an earlier run
        const auto useKeyring = [](Collaborators &c) { c.keyStore = std::make_unique<MCPKeychainStore>(); };

        AppStateHarness harness;
        const MCPServerConfig custom = customServer(QStringLiteral("remote"));
        {
            auto state = makeWith(harness, useKeyring);
            QVERIFY(keysLoaded(*state));
            state->addCustomMCPServer(custom);
            const QString typed = QStringLiteral("  sk-remote-7\n");
            for (int i = 1; i <= typed.size(); ++i)
                state->setMCPServerAPIKey(custom.id, typed.left(i));
            QCoro::waitFor(state->startNmapServer());
            QVERIFY(state->nmapServerRunning());
            state->shutdown(); // right after the typing: the key is stored all the same
            QVERIFY(!state->hasPendingKeyWrites());
        }

        const auto item = QCoro::waitFor(keyring()->read(MCPKeychainStore::kAccount));
        QCOMPARE(item.status, SecretBackend::ReadResult::Status::found);
        const QJsonObject keys = QJsonDocument::fromJson(item.text.toUtf8()).object();
        QCOMPARE(keys.size(), 2);
        QCOMPARE(keys.value(json::uuidText(custom.id)).toString(), QStringLiteral("sk-remote-7"));
        const QString token = keys.value(json::uuidText(kNmapId)).toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(token).hasMatch(), qPrintable(token));
        QFile settingsFile(harness.settingsPath());
        QVERIFY(settingsFile.open(QIODevice::ReadOnly));
        const QByteArray settings = settingsFile.readAll();
        QVERIFY(!settings.contains("sk-remote-7"));
        QVERIFY(!settings.contains(token.toUtf8()));

        // The next run finds the keys again and reuses the token.
        {
            auto state = makeWith(harness, useKeyring);
            QVERIFY(keysLoaded(*state));
            QCOMPARE(entry(*state, custom.id)->apiKey, QStringLiteral("sk-remote-7"));
            QCOMPARE(entry(*state, kNmapId)->apiKey, token);
            QCoro::waitFor(state->startNmapServer());
            QCOMPARE(harness.nmapManager->tokens, QStringList{token});

            state->deleteMCPServer(custom.id);
            state->shutdown();
        }
        const auto after = QCoro::waitFor(keyring()->read(MCPKeychainStore::kAccount));
        QCOMPARE(QJsonDocument::fromJson(after.text.toUtf8()).object(), (QJsonObject{{json::uuidText(kNmapId), token}}));
        QVERIFY(await(keyring()->remove(MCPKeychainStore::kAccount)));
    }
};

QTEST_GUILESS_MAIN(TestAppStateMCP)
#include "tst_appstate_mcp.moc"
