#include "foundation/UserDefaults.h"
#include "models/appstate/AppState.h"
#include "services/AppUpdateService.h"
#include "support/AppStateHarness.h"
#include "support/GatewayRequests.h"
#include "support/TestFiles.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace qelt;
using qelt::test::AppStateHarness;
using qelt::test::Held;
using qelt::test::requestsTo;
using qelt::test::hold;
using qelt::test::FakeGateway;
using Role = ChatMessage::Role;

Q_DECLARE_METATYPE(FakeGateway::Answer)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

constexpr int kWait = 30000;
// The emoji form of the warning sign (U+26A0 U+FE0F), as the status report uses it.
const QString kWarn = QStringLiteral("\u26A0\uFE0F");
const QString kEllipsis = QStringLiteral("\u2026");
const QString kReleasesPage = QStringLiteral("https://example.invalid/qelt/releases");
const QString kArchiveName = QStringLiteral("qelt-1.4.0-linux-x86_64.tar.gz");
const QByteArray kFeedPath = "/releases/latest";
const QByteArray kCheckPath = "/v1/settings/openrouter-key/check";
const QString kPlaceholder = QStringLiteral("Running QELT status check\u2026");
const QString kChecking = QStringLiteral("Checking GitHub for the latest QELT release\u2026");

QJsonObject healthyBody()
{
    return {{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("version"), QStringLiteral("0.9.1")},
            {QStringLiteral("gateway"), QStringLiteral("ready")},
            {QStringLiteral("chat_provider"), QStringLiteral("openrouter")}};
}

QJsonObject connection(bool ready, std::optional<qint64> latency, std::optional<double> credits)
{
    QJsonObject body{{QStringLiteral("ready"), ready},
                     {QStringLiteral("configured"), true},
                     {QStringLiteral("message"), QStringLiteral("checked")},
                     {QStringLiteral("masked_key"), QStringLiteral("sk-or-\u2026abc")}};
    if (latency)
        body.insert(QStringLiteral("latency_ms"), *latency);
    if (credits)
        body.insert(QStringLiteral("credits_remaining"), *credits);
    return body;
}

// `digest`, when given, is published with the chosen asset.
QJsonObject releaseJson(const QString &tag, const QUrl &archiveURL, const QString &digest = {})
{
    QJsonObject chosen{{QStringLiteral("name"), kArchiveName}, {QStringLiteral("browser_download_url"), archiveURL.toString()}};
    if (!digest.isEmpty())
        chosen.insert(QStringLiteral("digest"), digest);
    return QJsonObject{
        {QStringLiteral("tag_name"), tag},
        {QStringLiteral("html_url"), QStringLiteral("https://example.invalid/qelt/releases/tag/") + tag},
        {QStringLiteral("assets"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("qelt-1.4.0-linux-arm64.tar.gz")},
                                {QStringLiteral("browser_download_url"), QStringLiteral("https://example.invalid/arm64")}},
                    chosen}},
    };
}

using qelt::test::readFile;
using qelt::test::writeFile;
// An install folder: bin/qelt (version 1.4.0, or a program that does not
// run) and, when marked, the marker that lets the updater replace it.
void makeInstall(const QString &folder, bool marked, bool runs = true)
{
    writeFile(folder + QStringLiteral("/bin/qelt"),
              runs ? "#!/bin/sh\n[ \"$1\" = --version ] && echo 'QELT 1.4.0'\nexit 0\n"
                   : "#!/bin/sh\necho 'qelt: cannot execute binary file: Exec format error' >&2\nexit 126\n",
              true);
    // The archive's whole file list, as scripts/package writes it.
    if (marked)
        writeFile(folder + QStringLiteral("/.qelt-install"), ".qelt-install\nbin\nbin/qelt\n");
}

// A published archive; `top` is the folder it holds ("QELT" in a good one).
QByteArray releaseArchive(const QString &top = QStringLiteral("QELT"), bool runs = true)
{
    QTemporaryDir package;
    makeInstall(package.path() + u'/' + top, true, runs);
    const QString path = package.path() + QStringLiteral("/archive.tar.gz");
    const QStringList arguments{QStringLiteral("-czf"), path, QStringLiteral("-C"), package.path(), top};
    if (QProcess::execute(QStringLiteral("tar"), arguments) != 0)
        qFatal("tar could not build the test archive");
    return readFile(path);
}

// Every message text in the local session cache.
QStringList cachedContents(const QString &path)
{
    QStringList contents;
    const QJsonArray sessions = QJsonDocument::fromJson(readFile(path)).object().value(QStringLiteral("sessions")).toArray();
    for (const QJsonValue &s : sessions) {
        for (const QJsonValue &m : s.toObject().value(QStringLiteral("messages")).toArray())
            contents.append(m.toObject().value(QStringLiteral("content")).toString());
    }
    return contents;
}

// A started state on a healthy fake gateway, one selected session with an
// exchange, a temporary install folder and a release feed on loopback. The
// updater's installer is a stand-in for bash that only notes its arguments.
// A healthy gateway with no sessions, and `bytes` left by the installer in
// the data folder's result file; returns that file's path.
QString installerWord(AppStateHarness &harness, const QByteArray &bytes)
{
    harness.gateway.replyJson("GET", "/health", 200, healthyBody());
    harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray());
    const QString result = harness.dataFolder() + QStringLiteral("/update-result.json");
    writeFile(result, bytes);
    return result;
}

struct Rig
{
    AppStateHarness harness;
    QTemporaryDir base;
    QString root;       // the install folder
    QString staging;    // where update folders are made: beside the install folder
    QString bashCalls;  // what the stand-in for bash was given
    // The running program sits in the install folder; before, in a build folder.
    std::shared_ptr<bool> installed = std::make_shared<bool>(false);
    std::unique_ptr<AppState> state;
    ChatSession session;

    Rig()
    {
        harness.recordQuit = true;
        root = base.path() + QStringLiteral("/apps/QELT");
        staging = base.path() + QStringLiteral("/apps");
        bashCalls = base.path() + QStringLiteral("/bash-calls");
        QDir().mkpath(staging);
        makeInstall(root, true);
        const QString bash = base.path() + QStringLiteral("/fake-bash");
        writeFile(bash, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + bashCalls.toUtf8() + "'\n", true);
        harness.adjustUpdateSetup = [this, bash, installed = installed](AppUpdateService::Setup &setup) {
            setup.releasesPage = QUrl(kReleasesPage);
            setup.architecture = QStringLiteral("x86_64");
            setup.executablePath = *installed ? root + QStringLiteral("/bin/qelt")
                                              : base.path() + QStringLiteral("/build/qelt");
            setup.temporaryFolder = base.path() + QStringLiteral("/tmp");
            setup.tarProgram = QStandardPaths::findExecutable(QStringLiteral("tar"));
            setup.bashProgram = bash;
        };
        harness.gateway.replyJson("GET", "/health", 200, healthyBody());
        harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray());
    }

    FakeGateway &gateway() { return harness.gateway; }
    QUrl archiveURL() const { return harness.gateway.url(QStringLiteral("/download/") + kArchiveName); }

    void serveRelease(const QString &tag)
    {
        gateway().replyJson("GET", kFeedPath, 200, releaseJson(tag, archiveURL()));
    }
    void serveArchive(const QByteArray &bytes)
    {
        gateway().reply("GET", archiveURL().path().toUtf8(), 200, bytes, "application/octet-stream");
    }

    // `fromInstall`: the launch check already sees the install folder.
    void start(bool fromInstall = false)
    {
        *installed = fromInstall;
        state = harness.make();
        if (!fromInstall) {
            // The launch check of a build folder ends quietly; only then is the install in place.
            QTest::qWait(100);
            QCOMPARE(state->updateConfirmMessage(), std::nullopt);
            *installed = true;
        }
        session = ChatSession::fresh();
        session.title = QStringLiteral("Ports");
        session.messages = {ChatMessage{QUuid::createUuid(), Role::user, QStringLiteral("Which ports are open?")},
                            ChatMessage{QUuid::createUuid(), Role::assistant, QStringLiteral("Let me look.")}};
        state->sessions = QList<ChatSession>{session};
        state->selectedSessionID = session.id;
        gateway().clearRequests();
        harness.log->clear();
    }

    // Started until the update question is put: by "/update", or at launch
    // from an install.
    bool startUntilAsked(bool fromCommand)
    {
        start(!fromCommand);
        if (QTest::currentTestFailed())
            return false;
        if (fromCommand)
            QCoro::waitFor(state->runUpdateCommand());
        return QTest::qWaitFor([this] { return state->updateConfirmMessage().has_value(); }, kWait);
    }

    ChatSession current() const
    {
        for (const ChatSession &s : state->sessions()) {
            if (s.id == session.id)
                return s;
        }
        return {};
    }
    QString lastContent() const
    {
        const auto messages = current().messages;
        return messages.isEmpty() ? QString() : messages.last().content;
    }
    QStringList contents() const
    {
        QStringList list;
        for (const ChatMessage &m : current().messages)
            list.append(m.content);
        return list;
    }
    int feedRequests() const { return int(requestsTo(harness.gateway, "GET", kFeedPath).size()); }

    // The report of one /status run, line by line.
    QStringList statusReport()
    {
        QCoro::waitFor(state->runStatusCommand());
        return lastContent().split(u'\n');
    }
};

// The stops of the managers and the quit request, in order.
QString quitTrail(const QStringList &log)
{
    QStringList trail;
    for (const QString &entry : log) {
        if (entry.endsWith(QStringLiteral(".stop")) || entry == u"app.requestQuit")
            trail.append(entry);
    }
    return trail.join(u',');
}

// The question names the folder it will replace.
QString question(const QString &version, const QString &root, const QString &installed = QStringLiteral("1.2.3"))
{
    return QStringLiteral("QELT ") + version + QStringLiteral(" is available (you have ") + installed
           + QStringLiteral(").\n\nDownload ") + kArchiveName + QStringLiteral(" and replace ") + root
           + QStringLiteral("? QELT will quit and relaunch when the install finishes.");
}

QString progress(const QString &text)
{
    return QStringLiteral("**QELT update** \u2192 1.4.0\n\n") + text;
}

} // namespace

class TestAppStateUpdate : public QObject
{
    Q_OBJECT

private slots:
    // --- status report -------------------------------------------------------------------------------

    void wholeReport()
    {
        Rig rig;
        rig.harness.nmapPort = 18742;
        rig.harness.codeScanPort = 18743;
        rig.serveRelease(QStringLiteral("v1.2.3"));
        rig.gateway().replyJson("POST", kCheckPath, 200, connection(true, 42, 3.14159));
        rig.start();
        rig.state->openRouterConfigured = true;
        rig.state->localGuardrailSensitiveInfo = true;
        rig.state->localGuardrailPromptInjection = false;
        rig.state->nmapServerRunning = true;
        rig.harness.nmapFound = true;
        rig.state->codeScanServerRunning = false;
        rig.harness.semgrepFound = false;
        MCPServerConfig server;
        server.url = QStringLiteral("http://127.0.0.1:9/mcp");
        server.authStyle = MCPAuthStyle::none;
        server.enabled = true;
        rig.state->mcpEnabled = true;
        rig.state->mcpServers = QList<MCPServerConfig>{server};
        const QStringList before = rig.contents();

        rig.state->draft = QStringLiteral("/status");
        rig.state->send();
        QTRY_VERIFY_WITH_TIMEOUT(rig.lastContent().startsWith(QStringLiteral("### ")), kWait);

        const QString url = rig.state->gatewayURL();
        QCOMPARE(url, rig.gateway().baseUrl());
        const QString report = QStringLiteral("### QELT status\n\n- **Gateway:** \u2705 Voze \u00b7 ") + url
                               + QStringLiteral(" \u00b7 v0.9.1 \u00b7 provider openrouter\n"
                                                "- **OpenRouter:** \u2705 ready \u00b7 latency 42 ms \u00b7 credits $3.14\n"
                                                "- **Sensitive Info guardrail:** \u2705 on (redact)\n"
                                                "- **Prompt Injection guardrail:** \u25cb off\n"
                                                "- **Nmap MCP:** \u2705 running on port 18742 \u00b7 nmap installed\n"
                                                "- **Code Scan MCP:** \u25cb stopped \u00b7 semgrep missing (pipx install semgrep)\n"
                                                "- **MCP servers:** on \u00b7 1 ready \u00b7 1 enabled\n"
                                                "- **Version:** \u2705 1.2.3 (latest)");
        QCOMPARE(rig.contents(), before + QStringList{report});
        QCOMPARE(rig.current().messages.last().role, Role::assistant);
        QCOMPARE(rig.state->sessions().first().id, rig.session.id);
        QCOMPARE(rig.state->promptHistory(), QStringList{QStringLiteral("/status")});
        rig.state->finishSessionCacheWrites();
        QVERIFY(cachedContents(rig.state->localSessionsURL()).contains(report));
        QVERIFY(requestsTo(rig.gateway(), "POST", "/v1/chat/stream").isEmpty());
    }

    // The placeholder first; each check waits for the one before it; the report replaces the placeholder.
    void checksRunOneAfterAnother()
    {
        Rig rig;
        rig.start();
        rig.state->openRouterConfigured = true;
        const Held health = hold(rig.gateway(), "GET", "/health");
        const Held check = hold(rig.gateway(), "POST", kCheckPath);
        const Held feed = hold(rig.gateway(), "GET", kFeedPath);

        QVERIFY(rig.state->handleSlashCommand(QStringLiteral("/health")));
        QTRY_COMPARE_WITH_TIMEOUT(health->size(), 1, kWait);
        QCOMPARE(rig.lastContent(), kPlaceholder);
        const QUuid placeholder = rig.current().messages.last().id;
        QCOMPARE(rig.current().messages.size(), 3);
        QTest::qWait(50);
        QVERIFY(check->isEmpty());
        QCOMPARE(rig.feedRequests(), 0);

        health->first().sendJson(200, healthyBody());
        QTRY_COMPARE_WITH_TIMEOUT(check->size(), 1, kWait);
        QTest::qWait(50);
        QCOMPARE(rig.feedRequests(), 0);
        QCOMPARE(rig.lastContent(), kPlaceholder);

        check->first().sendJson(200, connection(false, std::nullopt, std::nullopt));
        QTRY_COMPARE_WITH_TIMEOUT(feed->size(), 1, kWait);
        QCOMPARE(rig.lastContent(), kPlaceholder);
        feed->first().sendJson(200, releaseJson(QStringLiteral("v1.2.3"), rig.archiveURL()));

        QTRY_VERIFY_WITH_TIMEOUT(rig.lastContent() != kPlaceholder, kWait);
        QCOMPARE(rig.current().messages.size(), 3);
        QCOMPARE(rig.current().messages.last().id, placeholder);
        const QStringList lines = rig.lastContent().split(u'\n');
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines.at(3), QStringLiteral("- **OpenRouter:** ") + kWarn
                                  + QStringLiteral(" not ready \u00b7 latency \u2014 \u00b7 credits unknown"));
    }

    // Each run fills its own placeholder, whichever answer comes first. (A
    // note between them keeps the cache from folding the two alike texts.)
    void overlappingRunsKeepToTheirOwnPlaceholders()
    {
        Rig rig;
        rig.start();
        const Held health = hold(rig.gateway(), "GET", "/health");
        QCoro::Task<> first = rig.state->runStatusCommand();
        rig.state->appendLocalAssistantNote(QStringLiteral("In between"));
        QCoro::Task<> second = rig.state->runStatusCommand();
        QTRY_COMPARE_WITH_TIMEOUT(health->size(), 2, kWait);
        QCOMPARE(rig.contents().mid(2), (QStringList{kPlaceholder, QStringLiteral("In between"), kPlaceholder}));

        (*health)[1].sendJson(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
        QCoro::waitFor(std::move(second));
        (*health)[0].answer(FakeGateway::Answer::json(503, QJsonObject{}));
        QCoro::waitFor(std::move(first));

        const QStringList notes = rig.contents().mid(2);
        QCOMPARE(notes.size(), 3);
        QCOMPARE(notes.at(1), QStringLiteral("In between"));
        const QString url = rig.state->gatewayURL();
        QCOMPARE(notes.at(0).split(u'\n').at(2), QStringLiteral("- **Gateway:** \u274c not reachable at ") + url);
        QCOMPARE(notes.at(2).split(u'\n').at(2),
                 QStringLiteral("- **Gateway:** \u2705 Voze \u00b7 ") + url + QStringLiteral(" \u00b7 v? \u00b7 provider ?"));
    }

    void gatewayLine_data()
    {
        QTest::addColumn<bool>("solo");
        QTest::addColumn<FakeGateway::Answer>("health");
        QTest::addColumn<QString>("line"); // %1: the gateway's address
        QTest::newRow("Voze") << true << FakeGateway::Answer::json(200, healthyBody())
                              << "- **Gateway:** \u2705 Voze \u00b7 %1 \u00b7 v0.9.1 \u00b7 provider openrouter";
        QTest::newRow("Remote, nothing reported")
            << false << FakeGateway::Answer::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}})
            << "- **Gateway:** \u2705 Remote \u00b7 %1 \u00b7 v? \u00b7 provider ?";
        QTest::newRow("down") << true << FakeGateway::Answer::json(503, QJsonObject{{QStringLiteral("detail"), QStringLiteral("down")}})
                              << "- **Gateway:** \u274c not reachable at %1";
        QTest::newRow("down, remote") << false << FakeGateway::Answer::closeWithoutAnswer()
                                      << "- **Gateway:** \u274c not reachable at %1";
        // Takes the connection and never answers: the check gives up.
        QTest::newRow("never answers") << false << FakeGateway::Answer::neverAnswer()
                                       << "- **Gateway:** \u274c not reachable at %1";
    }
    void gatewayLine()
    {
        QFETCH(bool, solo);
        QFETCH(FakeGateway::Answer, health);
        QFETCH(QString, line);
        Rig rig;
        rig.harness.healthCheckTimeout = std::chrono::milliseconds(300);
        if (!solo) {
            QVERIFY(rig.harness.settings().setBool(QStringLiteral("qelt.soloMode"), false));
            QVERIFY(rig.harness.settings().setString(QStringLiteral("qelt.gatewayURL"), rig.gateway().baseUrl()));
        }
        rig.start();
        QCOMPARE(rig.state->soloMode(), solo);
        rig.gateway().answer("GET", "/health", health);
        const bool ready = rig.state->gatewayReady();
        const QString status = rig.state->gatewayStatus();
        const QString provider = rig.state->chatProvider();

        QElapsedTimer report;
        report.start();
        const QStringList lines = rig.statusReport();
        // The same limit as every other health check, not the client's five minutes.
        QVERIFY2(report.elapsed() < 20000, qPrintable(QString::number(report.elapsed())));
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines.at(2), line.arg(rig.state->gatewayURL()));
        // The report changes none of the health shown elsewhere, and no error.
        QCOMPARE(rig.state->gatewayReady(), ready);
        QCOMPARE(rig.state->gatewayStatus(), status);
        QCOMPARE(rig.state->chatProvider(), provider);
        QCOMPARE(rig.state->lastError(), std::nullopt);
    }

    void openRouterLine_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("gatewayDown");
        QTest::addColumn<FakeGateway::Answer>("check");
        QTest::addColumn<QString>("line");
        const auto ok = [](const QJsonObject &body) { return FakeGateway::Answer::json(200, body); };
        QTest::newRow("no key") << false << false << ok(connection(true, 1, 1.0))
                                << "- **OpenRouter:** " + kWarn + " no API key set (Preferences \u2192 Subscription)";
        QTest::newRow("no key, gateway down") << false << true << ok(connection(true, 1, 1.0))
                                              << "- **OpenRouter:** " + kWarn + " no API key set (Preferences \u2192 Subscription)";
        QTest::newRow("ready") << true << false << ok(connection(true, 42, 3.14159))
                               << "- **OpenRouter:** \u2705 ready \u00b7 latency 42 ms \u00b7 credits $3.14";
        QTest::newRow("ready, rounded up") << true << false << ok(connection(true, 0, 0.999))
                                           << "- **OpenRouter:** \u2705 ready \u00b7 latency 0 ms \u00b7 credits $1.00";
        QTest::newRow("not ready, nothing known") << true << false << ok(connection(false, std::nullopt, std::nullopt))
                                                  << "- **OpenRouter:** " + kWarn
                                                         + " not ready \u00b7 latency \u2014 \u00b7 credits unknown";
        QTest::newRow("check fails") << true << false << FakeGateway::Answer::json(502, QJsonObject{})
                                     << "- **OpenRouter:** \u274c connection check failed";
        QTest::newRow("check unreadable") << true << false << FakeGateway::Answer::plain(200, "not json", "text/plain")
                                          << "- **OpenRouter:** \u274c connection check failed";
        QTest::newRow("gateway down") << true << true << FakeGateway::Answer::json(503, QJsonObject{})
                                      << "- **OpenRouter:** \u274c connection check failed";
    }
    void openRouterLine()
    {
        QFETCH(bool, configured);
        QFETCH(bool, gatewayDown);
        QFETCH(FakeGateway::Answer, check);
        QFETCH(QString, line);
        Rig rig;
        rig.start();
        rig.state->openRouterConfigured = configured;
        rig.gateway().answer("POST", kCheckPath, check);
        if (gatewayDown)
            rig.gateway().answer("GET", "/health", FakeGateway::Answer::json(503, QJsonObject{}));
        const bool ready = rig.state->openRouterReady();
        const QString status = rig.state->openRouterStatus();
        const auto credits = rig.state->openRouterCreditsRemaining();

        const QStringList lines = rig.statusReport();
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines.at(3), line);
        if (gatewayDown)
            QVERIFY(lines.at(2).startsWith(QStringLiteral("- **Gateway:** \u274c not reachable at ")));
        QCOMPARE(requestsTo(rig.gateway(), "POST", kCheckPath).size(), configured ? 1 : 0);
        // The account shown in the preferences stays as it was.
        QCOMPARE(rig.state->openRouterConfigured(), configured);
        QCOMPARE(rig.state->openRouterReady(), ready);
        QCOMPARE(rig.state->openRouterStatus(), status);
        QCOMPARE(rig.state->openRouterCreditsRemaining(), credits);
        QCOMPARE(rig.state->lastError(), std::nullopt);
    }

    void localLines_data()
    {
        QTest::addColumn<bool>("sensitive");
        QTest::addColumn<bool>("injection");
        QTest::addColumn<bool>("nmapRunning");
        QTest::addColumn<bool>("nmapFound");
        QTest::addColumn<bool>("codeScanRunning");
        QTest::addColumn<bool>("semgrepFound");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("all off") << false << false << false << false << false << false
                                 << QStringList{"- **Sensitive Info guardrail:** \u25cb off",
                                                "- **Prompt Injection guardrail:** \u25cb off",
                                                "- **Nmap MCP:** \u25cb stopped \u00b7 nmap missing (sudo apt install nmap)",
                                                "- **Code Scan MCP:** \u25cb stopped \u00b7 semgrep missing (pipx install semgrep)"};
        QTest::newRow("all on") << true << true << true << true << true << true
                                << QStringList{"- **Sensitive Info guardrail:** \u2705 on (redact)",
                                               "- **Prompt Injection guardrail:** \u2705 on (block)",
                                               "- **Nmap MCP:** \u2705 running on port 18742 \u00b7 nmap installed",
                                               "- **Code Scan MCP:** \u2705 running on port 18743 \u00b7 semgrep installed"};
        QTest::newRow("mixed") << false << true << false << true << true << false
                               << QStringList{"- **Sensitive Info guardrail:** \u25cb off",
                                              "- **Prompt Injection guardrail:** \u2705 on (block)",
                                              "- **Nmap MCP:** \u25cb stopped \u00b7 nmap installed",
                                              "- **Code Scan MCP:** \u2705 running on port 18743 \u00b7 semgrep missing (pipx install semgrep)"};
    }
    void localLines()
    {
        QFETCH(bool, sensitive);
        QFETCH(bool, injection);
        QFETCH(bool, nmapRunning);
        QFETCH(bool, nmapFound);
        QFETCH(bool, codeScanRunning);
        QFETCH(bool, semgrepFound);
        QFETCH(QStringList, lines);
        Rig rig;
        rig.harness.nmapPort = 18742;
        rig.harness.codeScanPort = 18743;
        // Start-up found the opposite: the report looks again.
        rig.harness.nmapFound = !nmapFound;
        rig.harness.semgrepFound = !semgrepFound;
        rig.start();
        QCOMPARE(rig.state->nmapInstalled(), !nmapFound);
        rig.harness.nmapFound = nmapFound;
        rig.harness.semgrepFound = semgrepFound;
        rig.state->localGuardrailSensitiveInfo = sensitive;
        rig.state->localGuardrailPromptInjection = injection;
        rig.state->nmapServerRunning = nmapRunning;
        rig.state->codeScanServerRunning = codeScanRunning;

        const QStringList report = rig.statusReport();
        QCOMPARE(report.size(), 10);
        QCOMPARE(report.mid(4, 4), lines);
        QVERIFY(rig.harness.log->contains(QStringLiteral("findNmap")));
        QVERIFY(rig.harness.log->contains(QStringLiteral("findSemgrep")));
        QCOMPARE(rig.state->nmapInstalled(), nmapFound);
        QCOMPARE(rig.state->semgrepInstalled(), semgrepFound);
        QCOMPARE(rig.harness.nmapManager->nmapInstalled(), nmapFound);
        QCOMPARE(rig.harness.codeScanManager->semgrepInstalled(), semgrepFound);
        // Reporting starts and stops nothing.
        QCOMPARE(rig.state->nmapServerRunning(), nmapRunning);
        QCOMPARE(rig.state->codeScanServerRunning(), codeScanRunning);
        QVERIFY(!rig.harness.log->join(u' ').contains(QStringLiteral("ensureRunning")));
    }

    void mcpLine_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("withServers");
        QTest::addColumn<QString>("line");
        QTest::newRow("off, with servers") << false << true << "- **MCP servers:** off";
        QTest::newRow("on, none") << true << false << "- **MCP servers:** on \u00b7 0 ready \u00b7 0 enabled";
        QTest::newRow("on, mixed") << true << true << "- **MCP servers:** on \u00b7 2 ready \u00b7 5 enabled";
    }
    void mcpLine()
    {
        QFETCH(bool, on);
        QFETCH(bool, withServers);
        QFETCH(QString, line);
        Rig rig;
        rig.start();
        const auto server = [](bool enabled, const QString &url, MCPAuthStyle auth, const QString &key,
                               bool deferred = false) {
            MCPServerConfig s;
            s.enabled = enabled;
            s.url = url;
            s.authStyle = auth;
            s.apiKey = key;
            s.isDeferred = deferred;
            return s;
        };
        const QString url = QStringLiteral("http://127.0.0.1:9/mcp");
        QList<MCPServerConfig> servers;
        if (withServers)
            servers = {server(true, url, MCPAuthStyle::none, QString()),                   // ready
                       server(true, url, MCPAuthStyle::header, QStringLiteral("k-1")),     // ready
                       server(true, url, MCPAuthStyle::bearer, QStringLiteral(" \n")),     // blank key
                       server(true, QStringLiteral(" \t"), MCPAuthStyle::none, QString()), // blank address
                       server(true, url, MCPAuthStyle::none, QString(), true),             // deferred
                       server(false, url, MCPAuthStyle::none, QString())};                 // disabled
        rig.state->mcpEnabled = on;
        rig.state->mcpServers = servers;
        const QStringList lines = rig.statusReport();
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines.at(8), line);
    }

    void versionLine_data()
    {
        QTest::addColumn<std::optional<QString>>("installed");
        QTest::addColumn<FakeGateway::Answer>("feed");
        QTest::addColumn<QString>("line");
        const auto tag = [](const QString &name) {
            return FakeGateway::Answer::json(200, releaseJson(name, QUrl(QStringLiteral("https://example.invalid/a"))));
        };
        const QString newer = QStringLiteral(" installed \u00b7 latest is 1.4.0 \u2014 run `/update` or ") + kReleasesPage;
        const std::optional<QString> v140 = QStringLiteral("1.4.0");
        QTest::newRow("same") << v140 << tag("v1.4.0") << "- **Version:** \u2705 1.4.0 (latest)";
        QTest::newRow("same, padded") << std::optional<QString>(QStringLiteral("1.4")) << tag("v1.4.0")
                                      << "- **Version:** \u2705 1.4 (latest)";
        QTest::newRow("newer") << std::optional<QString>(QStringLiteral("1.3.9")) << tag("v1.4.0")
                               << "- **Version:** " + kWarn + " 1.3.9" + newer;
        QTest::newRow("ahead") << std::optional<QString>(QStringLiteral("1.5")) << tag("v1.4.0")
                               << "- **Version:** 1.5 (ahead of published 1.4.0)";
        QTest::newRow("v on both ends, same") << v140 << tag("V1.4.0v") << "- **Version:** \u2705 1.4.0 (latest)";
        QTest::newRow("v on both ends, newer") << std::optional<QString>(QStringLiteral("1.3.9")) << tag("V1.4.0v")
                                               << "- **Version:** " + kWarn + " 1.3.9" + newer;
        QTest::newRow("no version") << std::optional<QString>() << tag("v1.4.0")
                                    << "- **Version:** " + kWarn + " dev" + newer;
        QTest::newRow("empty version") << std::optional<QString>(QString()) << tag("v1.4.0")
                                       << "- **Version:** " + kWarn + " dev" + newer;
        QTest::newRow("feed fails") << v140 << FakeGateway::Answer::json(500, QJsonObject{})
                                    << "- **Version:** 1.4.0 (latest release check unavailable)";
        QTest::newRow("feed cut off") << v140 << FakeGateway::Answer::closeWithoutAnswer()
                                      << "- **Version:** 1.4.0 (latest release check unavailable)";
        QTest::newRow("no archive for us")
            << v140
            << FakeGateway::Answer::json(200, QJsonObject{{QStringLiteral("tag_name"), QStringLiteral("v9.0.0")},
                                                          {QStringLiteral("assets"), QJsonArray()}})
            << "- **Version:** 1.4.0 (latest release check unavailable)";
    }
    void versionLine()
    {
        QFETCH(std::optional<QString>, installed);
        QFETCH(FakeGateway::Answer, feed);
        QFETCH(QString, line);
        Rig rig;
        rig.harness.version = VersionInfo{installed, QStringLiteral("7")};
        rig.start();
        rig.gateway().answer("GET", kFeedPath, feed);
        const QStringList lines = rig.statusReport();
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines.at(9), line);
        QCOMPARE(rig.state->lastError(), std::nullopt);
        QCOMPARE(rig.state->updateConfirmMessage(), std::nullopt); // a report asks nothing
    }

    void statusWithoutASessionCreatesOne()
    {
        Rig rig;
        rig.serveRelease(QStringLiteral("v1.2.3"));
        rig.start();
        rig.state->selectedSessionID = std::nullopt;
        const QStringList lines = rig.statusReport();
        QCOMPARE(rig.state->sessions().size(), 2);
        const ChatSession created = rig.state->sessions().first();
        QVERIFY(created.id != rig.session.id);
        QCOMPARE(rig.state->selectedSessionID(), std::optional<QUuid>(created.id));
        QCOMPARE(created.messages.size(), 1);
        QCOMPARE(created.messages.first().role, Role::assistant);
        QVERIFY(created.messages.first().content.startsWith(QStringLiteral("### QELT status\n\n- **Gateway:** ")));
        QCOMPARE(rig.current().messages, rig.session.messages);
    }

    // The user cleared the transcript or moved to another session while the checks ran.
    void reportIsDroppedWhenItsPlaceholderIsGone_data()
    {
        QTest::addColumn<bool>("switchSession");
        QTest::newRow("transcript cleared") << false;
        QTest::newRow("other session selected") << true;
    }
    void reportIsDroppedWhenItsPlaceholderIsGone()
    {
        QFETCH(bool, switchSession);
        Rig rig;
        rig.start();
        ChatSession other = ChatSession::fresh();
        other.messages = {ChatMessage{QUuid::createUuid(), Role::user, QStringLiteral("Another topic")}};
        rig.state->sessions.mutate([&](QList<ChatSession> &list) { list.append(other); });
        const Held health = hold(rig.gateway(), "GET", "/health");

        QCoro::Task<> run = rig.state->runStatusCommand();
        QTRY_COMPARE_WITH_TIMEOUT(health->size(), 1, kWait);
        QCOMPARE(rig.lastContent(), kPlaceholder);
        if (switchSession)
            rig.state->selectedSessionID = other.id;
        else
            QVERIFY(rig.state->handleSlashCommand(QStringLiteral("/clear")));
        const QList<ChatSession> before = rig.state->sessions();

        health->first().sendJson(200, healthyBody());
        QCoro::waitFor(std::move(run));
        QCOMPARE(rig.state->sessions(), before);
        if (switchSession)
            QCOMPARE(rig.lastContent(), kPlaceholder);
        else
            QVERIFY(rig.current().messages.isEmpty());
    }

    // --- the launch check -----------------------------------------------------------------------------

    void launchCheck_data()
    {
        QTest::addColumn<QString>("install"); // "marked", "unmarked" or "build"
        QTest::addColumn<FakeGateway::Answer>("feed");
        QTest::addColumn<QString>("asked");   // the version asked about; empty: nothing
        const auto tag = [](const QString &name) {
            return FakeGateway::Answer::json(200, releaseJson(name, QUrl(QStringLiteral("https://example.invalid/a"))));
        };
        QTest::newRow("newer") << "marked" << tag("v1.4.0") << "1.4.0";
        QTest::newRow("newer, v on both ends") << "marked" << tag("V1.4.0v") << "1.4.0";
        QTest::newRow("newer patch") << "marked" << tag("v1.2.4") << "1.2.4";
        QTest::newRow("same") << "marked" << tag("v1.2.3") << "";
        QTest::newRow("same, padded") << "marked" << tag("1.2.3.0") << "";
        QTest::newRow("older") << "marked" << tag("v1.2.0") << "";
        QTest::newRow("feed fails") << "marked" << FakeGateway::Answer::json(403, QJsonObject{}) << "";
        QTest::newRow("no marker") << "unmarked" << tag("v1.4.0") << "";
        QTest::newRow("build folder") << "build" << tag("v1.4.0") << "";
    }
    void launchCheck()
    {
        QFETCH(QString, install);
        QFETCH(FakeGateway::Answer, feed);
        QFETCH(QString, asked);
        Rig rig;
        if (install == u"unmarked")
            QVERIFY(QFile::remove(rig.root + QStringLiteral("/.qelt-install")));
        rig.gateway().answer("GET", kFeedPath, feed);
        int feedSeen = 0;
        connect(&rig.gateway(), &FakeGateway::requestReceived, this, [&](int index) {
            if (rig.gateway().requests().at(index).path == kFeedPath)
                ++feedSeen;
        });
        rig.start(install != u"build");
        const QStringList before = rig.contents();

        if (asked.isEmpty()) {
            if (install == u"marked")
                QTRY_VERIFY_WITH_TIMEOUT(feedSeen > 0, kWait);
            QTest::qWait(200);
            QCOMPARE(rig.state->updateConfirmMessage(), std::nullopt);
            QVERIFY(!rig.state->pendingUpdateRelease.has_value());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(rig.state->updateConfirmMessage().has_value(), kWait);
            QCOMPARE(*rig.state->updateConfirmMessage(), question(asked, rig.root));
            QVERIFY(rig.state->pendingUpdateRelease.has_value());
            QCOMPARE(rig.state->pendingUpdateRelease->version, asked);
            QCOMPARE(rig.state->pendingUpdateRelease->archiveName, kArchiveName);
        }
        // Quiet in every case: no note, no error, nothing running.
        QCOMPARE(rig.state->sessions().size(), 1);
        QCOMPARE(rig.contents(), before);
        QCOMPARE(rig.state->updateNoteID, std::nullopt);
        QCOMPARE(rig.state->lastError(), std::nullopt);
        QCOMPARE(rig.state->isUpdatingApp(), false);
    }

    void launchCheckWaitsForAnOpenConversation()
    {
        Rig rig;
        rig.serveRelease(QStringLiteral("v1.4.0"));
        rig.start();
        AppUpdateService::LatestRelease pending;
        pending.tag = QStringLiteral("v1.3.0");
        pending.version = QStringLiteral("1.3.0");
        pending.archiveName = QStringLiteral("qelt-1.3.0-linux-x86_64.tar.gz");

        rig.state->isUpdatingApp = true;
        QCoro::waitFor(rig.state->checkForAppUpdateOnLaunch());
        QCOMPARE(rig.state->updateConfirmMessage(), std::nullopt);
        QVERIFY(!rig.state->pendingUpdateRelease.has_value());
        rig.state->isUpdatingApp = false;

        rig.state->updateConfirmMessage = QStringLiteral("Another question");
        QCoro::waitFor(rig.state->checkForAppUpdateOnLaunch());
        QCOMPARE(rig.state->updateConfirmMessage(), std::optional<QString>(QStringLiteral("Another question")));
        QVERIFY(!rig.state->pendingUpdateRelease.has_value());
        rig.state->updateConfirmMessage = std::nullopt;

        rig.state->pendingUpdateRelease = pending;
        QCoro::waitFor(rig.state->checkForAppUpdateOnLaunch());
        QCOMPARE(rig.state->updateConfirmMessage(), std::nullopt);
        QCOMPARE(rig.state->pendingUpdateRelease, std::optional<AppUpdateService::LatestRelease>(pending));
        rig.state->pendingUpdateRelease = std::nullopt;

        QCoro::waitFor(rig.state->checkForAppUpdateOnLaunch());
        QCOMPARE(rig.state->updateConfirmMessage(), std::optional<QString>(question(QStringLiteral("1.4.0"), rig.root)));
    }

    // --- /update --------------------------------------------------------------------------------------

    void updateCommand_data()
    {
        QTest::addColumn<bool>("marked");
        QTest::addColumn<FakeGateway::Answer>("feed");
        QTest::addColumn<QString>("note"); // %1: the install folder
        QTest::addColumn<bool>("asks");
        const auto tag = [](const QString &name) {
            return FakeGateway::Answer::json(200, releaseJson(name, QUrl(QStringLiteral("https://example.invalid/a"))));
        };
        const QString title = QStringLiteral("**QELT update**\n\n");
        const QString available =
            title + QStringLiteral("Version **1.4.0** is available (you have **1.2.3**).\n\n");
        QTest::newRow("newer") << true << tag("v1.4.0")
                               << available + "Confirm in the dialog to download " + kArchiveName + " and install it."
                               << true;
        QTest::newRow("newer, v on both ends") << true << tag("V1.4.0v")
                                               << available + "Confirm in the dialog to download " + kArchiveName
                                                      + " and install it."
                                               << true;
        QTest::newRow("newer, folder not replaceable")
            << false << tag("v1.4.0")
            << available + "Cannot write to %1. Try installing manually from the archive.\n\nReleases: " + kReleasesPage
            << false;
        QTest::newRow("same") << true << tag("v1.2.3")
                              << title + QStringLiteral("You\u2019re on **1.2.3** \u2014 that\u2019s the latest release.")
                              << false;
        QTest::newRow("older") << true << tag("v1.1.9")
                               << title
                                      + QStringLiteral("You\u2019re on **1.2.3**, which is newer than the latest published "
                                                       "release (**1.1.9**). No install needed.")
                               << false;
        QTest::newRow("feed fails") << true << FakeGateway::Answer::json(503, QJsonObject{})
                                    << title + "Could not check for updates: GitHub returned 503\n\nReleases: " + kReleasesPage
                                    << false;
        QTest::newRow("feed unreadable") << true << FakeGateway::Answer::plain(200, "<html>busy</html>", "text/html")
                                         << title + "Could not check for updates: Could not read the latest GitHub release."
                                                    "\n\nReleases: " + kReleasesPage
                                         << false;
    }
    void updateCommand()
    {
        QFETCH(bool, marked);
        QFETCH(FakeGateway::Answer, feed);
        QFETCH(QString, note);
        QFETCH(bool, asks);
        Rig rig;
        rig.start();
        if (!marked)
            QVERIFY(QFile::remove(rig.root + QStringLiteral("/.qelt-install")));
        rig.gateway().answer("GET", kFeedPath, feed);

        QCoro::waitFor(rig.state->runUpdateCommand());
        QCOMPARE(rig.current().messages.size(), 3);
        const ChatMessage written = rig.current().messages.last();
        QCOMPARE(written.role, Role::assistant);
        QCOMPARE(written.content, QString(note).replace(QStringLiteral("%1"), rig.root));
        QCOMPARE(rig.feedRequests(), 1);
        if (asks) {
            QCOMPARE(rig.state->updateConfirmMessage(), std::optional<QString>(question(QStringLiteral("1.4.0"), rig.root)));
            QVERIFY(rig.state->pendingUpdateRelease.has_value());
            QCOMPARE(rig.state->pendingUpdateRelease->version, QStringLiteral("1.4.0"));
            QCOMPARE(rig.state->updateNoteID, std::optional<QUuid>(written.id));
        } else {
            QCOMPARE(rig.state->updateConfirmMessage(), std::nullopt);
            QVERIFY(!rig.state->pendingUpdateRelease.has_value());
            QCOMPARE(rig.state->updateNoteID, std::nullopt);
        }
        QCOMPARE(rig.state->isUpdatingApp(), false);
        QCOMPARE(rig.state->lastError(), std::nullopt);
    }

    // The checking note stands while the feed is slow and is then rewritten in place.
    void checkingNoteIsRewritten()
    {
        Rig rig;
        rig.start();
        rig.state->selectedSessionID = std::nullopt; // a session is made for the note
        const Held feed = hold(rig.gateway(), "GET", kFeedPath);
        QVERIFY(rig.state->handleSlashCommand(QStringLiteral("/upgrade")));
        QTRY_COMPARE_WITH_TIMEOUT(feed->size(), 1, kWait);

        QCOMPARE(rig.state->sessions().size(), 2);
        const ChatSession created = rig.state->sessions().first();
        QCOMPARE(rig.state->selectedSessionID(), std::optional<QUuid>(created.id));
        QCOMPARE(created.messages.size(), 1);
        QCOMPARE(created.messages.first().content, kChecking);
        QCOMPARE(rig.state->updateNoteID, std::optional<QUuid>(created.messages.first().id));

        feed->first().sendJson(200, releaseJson(QStringLiteral("v1.2.3"), rig.archiveURL()));
        QTRY_COMPARE_WITH_TIMEOUT(rig.state->updateNoteID, std::nullopt, kWait);
        const ChatSession after = rig.state->sessions().first();
        QCOMPARE(after.messages.size(), 1);
        QCOMPARE(after.messages.first().id, created.messages.first().id);
        QCOMPARE(after.messages.first().content,
                 QStringLiteral("**QELT update**\n\nYou\u2019re on **1.2.3** \u2014 that\u2019s the latest release."));
    }

    // A newer check replaces the question already pending.
    void updateReplacesAPendingQuestion()
    {
        Rig rig;
        rig.serveRelease(QStringLiteral("v1.3.0"));
        rig.start(true);
        QTRY_VERIFY_WITH_TIMEOUT(rig.state->updateConfirmMessage().has_value(), kWait);
        QCOMPARE(rig.state->pendingUpdateRelease->version, QStringLiteral("1.3.0"));

        rig.serveRelease(QStringLiteral("v1.4.0"));
        QCoro::waitFor(rig.state->runUpdateCommand());
        QCOMPARE(rig.state->updateConfirmMessage(), std::optional<QString>(question(QStringLiteral("1.4.0"), rig.root)));
        QCOMPARE(rig.state->pendingUpdateRelease->version, QStringLiteral("1.4.0"));
        QCOMPARE(rig.state->updateNoteID, std::optional<QUuid>(rig.current().messages.last().id));
    }

    // --- the answer -------------------------------------------------------------------------------------

    void declining_data()
    {
        QTest::addColumn<bool>("fromCommand");
        QTest::newRow("asked at launch") << false;
        QTest::newRow("asked by /update") << true;
    }
    void declining()
    {
        QFETCH(bool, fromCommand);
        Rig rig;
        rig.serveRelease(QStringLiteral("v1.4.0"));
        QVERIFY(rig.startUntilAsked(fromCommand));
        const QStringList before = rig.contents();

        rig.state->respondToUpdateConfirm(false);
        QCOMPARE(rig.state->updateConfirmMessage(), std::nullopt);
        QVERIFY(!rig.state->pendingUpdateRelease.has_value());
        QCOMPARE(rig.state->updateNoteID, std::nullopt);
        QStringList expected = before;
        if (fromCommand)
            expected.last() = QStringLiteral("**QELT update**\n\nUpgrade cancelled.");
        QCOMPARE(rig.contents(), expected);

        // A late confirmation finds nothing to install.
        rig.state->respondToUpdateConfirm(true);
        QTest::qWait(100);
        QCOMPARE(rig.state->isUpdatingApp(), false);
        QVERIFY(requestsTo(rig.gateway(), "GET", rig.archiveURL().path().toUtf8()).isEmpty());
        QCOMPARE(rig.contents(), expected);
        QVERIFY(!rig.harness.log->contains(QStringLiteral("app.requestQuit")));
    }

    void confirmedUpdateInstallsAndQuits_data()
    {
        QTest::addColumn<bool>("fromCommand");
        QTest::newRow("asked by /update") << true;
        QTest::newRow("asked at launch") << false;
    }
    void confirmedUpdateInstallsAndQuits()
    {
        QFETCH(bool, fromCommand);
        Rig rig;
        rig.serveRelease(QStringLiteral("v1.4.0"));
        rig.serveArchive(releaseArchive());
        QVERIFY(rig.startUntilAsked(fromCommand));
        const QStringList before = rig.contents();

        // Every text the note shows, and whether an update was running then.
        QStringList shown{rig.lastContent()};
        QList<bool> running{false};
        const auto watch = connect(rig.state.get(), &AppState::sessionsChanged, this, [&] {
            const QString text = rig.lastContent();
            if (shown.last() != text) {
                shown.append(text);
                running.append(rig.state->isUpdatingApp());
            }
        });
        rig.state->respondToUpdateConfirm(true);
        QCOMPARE(rig.state->updateConfirmMessage(), std::nullopt);
        QVERIFY(!rig.state->pendingUpdateRelease.has_value());
        QTRY_VERIFY_WITH_TIMEOUT(rig.harness.log->contains(QStringLiteral("app.requestQuit")), kWait);
        disconnect(watch);

        if (fromCommand) {
            QCOMPARE(shown.mid(1), (QStringList{progress(QStringLiteral("Downloading ") + kArchiveName + kEllipsis),
                                         progress(QStringLiteral("Opening archive") + kEllipsis),
                                         progress(QStringLiteral("Preparing installer") + kEllipsis),
                                         progress(QStringLiteral("Installing to ") + rig.root
                                                  + QStringLiteral(" and relaunching") + kEllipsis),
                                         progress(QStringLiteral("Installer started. Quitting so the installed QELT "
                                                                 "can be replaced") + kEllipsis)}));
            QCOMPARE(running.mid(1), (QList<bool>{true, true, true, true, true}));
            QCOMPARE(rig.current().messages.size(), before.size());
        } else {
            QCOMPARE(rig.contents(), before); // no progress without a note
        }
        QCOMPARE(rig.state->isUpdatingApp(), false);
        QCOMPARE(rig.state->updateNoteID, std::nullopt);
        QCOMPARE(rig.state->lastError(), std::nullopt);
        // Shut down first, then asked to quit.
        QCOMPARE(quitTrail(*rig.harness.log), QStringLiteral("nmap.stop,codescan.stop,gateway.stop,app.requestQuit"));

        // The installer was handed the script written in a fresh update folder.
        QTRY_VERIFY_WITH_TIMEOUT(!readFile(rig.bashCalls).isEmpty(), kWait);
        const QStringList folders = QDir(rig.staging).entryList({QStringLiteral("QELT-update-*")}, QDir::Dirs);
        QCOMPARE(folders.size(), 1);
        const QString script = rig.staging + u'/' + folders.first() + QStringLiteral("/install.sh");
        QCOMPARE(readFile(rig.bashCalls), script.toUtf8() + '\n');
        QVERIFY(readFile(script).startsWith("#!/bin/bash\n"));
        QVERIFY(QFileInfo::exists(rig.staging + u'/' + folders.first() + QStringLiteral("/QELT/bin/qelt")));
    }

    void failedUpdate_data()
    {
        QTest::addColumn<bool>("fromCommand");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason"); // %1: the install folder
        for (const bool fromCommand : {true, false}) {
            const char *origin = fromCommand ? "/update" : "launch";
            QTest::addRow("%s, download refused", origin) << fromCommand << "404" << "Download failed: HTTP 404";
            QTest::addRow("%s, archive without QELT", origin)
                << fromCommand << "renamed" << "QELT was not found inside the archive.";
            QTest::addRow("%s, install folder no longer ours", origin)
                << fromCommand << "unmarked" << "Cannot write to %1. Try installing manually from the archive.";
            QTest::addRow("%s, published checksum differs", origin)
                << fromCommand << "checksum" << "Download failed: the archive does not match its published checksum.";
            QTest::addRow("%s, the new program does not run here", origin)
                << fromCommand << "broken"
                << "The new version does not run on this system (--version ended with status 126: qelt: cannot "
                   "execute binary file: Exec format error). QELT was not changed.";
            QTest::addRow("%s, archive over plain http", origin)
                << fromCommand << "http"
                << "Download failed: the archive's address must use https (http://example.invalid/qelt.tar.gz).";
        }
    }
    void failedUpdate()
    {
        QFETCH(bool, fromCommand);
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        Rig rig;
        if (failure == u"checksum")
            rig.gateway().replyJson("GET", kFeedPath, 200,
                                    releaseJson(QStringLiteral("v1.4.0"), rig.archiveURL(), QStringLiteral("sha256:") + QString(64, u'0')));
        else if (failure == u"http")
            rig.gateway().replyJson("GET", kFeedPath, 200,
                                    releaseJson(QStringLiteral("v1.4.0"), QUrl(QStringLiteral("http://example.invalid/qelt.tar.gz"))));
        else
            rig.serveRelease(QStringLiteral("v1.4.0"));
        if (failure == u"404")
            rig.gateway().answer("GET", rig.archiveURL().path().toUtf8(), FakeGateway::Answer::plain(404, "Not Found", "text/plain"));
        else
            rig.serveArchive(releaseArchive(failure == u"renamed" ? QStringLiteral("qelt-1.4.0") : QStringLiteral("QELT"),
                                            failure != u"broken"));
        QVERIFY(rig.startUntilAsked(fromCommand));
        if (failure == u"unmarked")
            QVERIFY(QFile::remove(rig.root + QStringLiteral("/.qelt-install")));
        const QStringList before = rig.contents();
        const QString described = reason.contains(QStringLiteral("%1")) ? reason.arg(rig.root) : reason;

        QList<bool> running{rig.state->isUpdatingApp()};
        connect(rig.state.get(), &AppState::updateChanged, this, [&] {
            if (running.last() != rig.state->isUpdatingApp())
                running.append(rig.state->isUpdatingApp());
        });
        rig.state->respondToUpdateConfirm(true);
        QTRY_VERIFY_WITH_TIMEOUT(rig.state->lastError().has_value(), kWait);
        QCOMPARE(running, (QList<bool>{false, true, false}));
        QCOMPARE(rig.state->isUpdatingApp(), false);

        QStringList expected = before;
        if (fromCommand)
            expected.last() = QStringLiteral("**QELT update** failed\n\n") + described
                              + QStringLiteral("\n\nYou can install manually from ") + kReleasesPage;
        else
            expected.append(QStringLiteral("**QELT update** failed: ") + described);
        QCOMPARE(rig.contents(), expected);
        QCOMPARE(rig.state->lastError(), std::optional<QString>(described));
        QCOMPARE(rig.state->updateNoteID, std::nullopt);
        QCOMPARE(rig.state->updateConfirmMessage(), std::nullopt);
        QVERIFY(!rig.state->pendingUpdateRelease.has_value());
        QTest::qWait(100);
        QCOMPARE(quitTrail(*rig.harness.log), QString()); // no shutdown, no quit
        QVERIFY(readFile(rig.bashCalls).isEmpty());
        // Nothing staged stays behind.
        QCOMPARE(QDir(rig.staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("QELT")});
    }

    void updateWhileAnUpdateRuns()
    {
        Rig rig;
        rig.serveRelease(QStringLiteral("v1.4.0"));
        rig.start();
        const Held download = hold(rig.gateway(), "GET", rig.archiveURL().path().toUtf8());
        QCoro::waitFor(rig.state->runUpdateCommand());
        const QUuid progressNote = rig.current().messages.last().id;
        rig.state->respondToUpdateConfirm(true);
        QTRY_COMPARE_WITH_TIMEOUT(download->size(), 1, kWait);
        QVERIFY(rig.state->isUpdatingApp());
        const QString downloading = progress(QStringLiteral("Downloading ") + kArchiveName + kEllipsis);
        QCOMPARE(rig.lastContent(), downloading);

        rig.state->draft = QStringLiteral("/update");
        rig.state->send();
        QTRY_COMPARE_WITH_TIMEOUT(rig.lastContent(), QStringLiteral("An update is already in progress."), kWait);
        QCOMPARE(rig.current().messages.size(), 4);
        QCOMPARE(rig.current().messages.at(2).id, progressNote);
        QCOMPARE(rig.current().messages.at(2).content, downloading);
        QCOMPARE(rig.state->updateNoteID, std::optional<QUuid>(progressNote));
        QCOMPARE(rig.feedRequests(), 1);

        // The run still ends in its own note.
        download->first().send(404, "Not Found", "text/plain");
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->isUpdatingApp(), kWait);
        QCOMPARE(rig.current().messages.at(2).content,
                 QStringLiteral("**QELT update** failed\n\nDownload failed: HTTP 404\n\nYou can install manually from ")
                     + kReleasesPage);
        QCOMPARE(rig.lastContent(), QStringLiteral("An update is already in progress."));
    }

    // --- an install that stopped -----------------------------------------------------------------

    // The installer left word of an install that stopped: the first start
    // after it says so once, in the session shown, and the word is gone.
    void stoppedInstallIsToldAtStartUp()
    {
        AppStateHarness harness;
        const QString result = installerWord(
            harness, R"({"version":"1.4.0","step":"copying the new version","reason":"cp: No space left on device",)"
                     R"("log":"/tmp/QELT-update-1/install.log","time":"2026-12-13T16:00:00Z"})");
        const QString note = QStringLiteral(
            "The update to QELT 1.4.0 could not be installed (copying the new version: cp: No space left on device). "
            "QELT 1.2.3 is still installed; the details are in /tmp/QELT-update-1/install.log.");

        auto state = harness.make();
        QVERIFY(!QFileInfo::exists(result));
        QVERIFY(state->selectedSessionID());
        const auto selected = std::find_if(state->sessions().cbegin(), state->sessions().cend(),
                                           [&](const ChatSession &s) { return s.id == *state->selectedSessionID(); });
        QVERIFY(selected != state->sessions().cend());
        QVERIFY(!selected->messages.isEmpty());
        QCOMPARE(selected->messages.last().role, Role::assistant);
        QCOMPARE(selected->messages.last().content, note);
        const QString cache = harness.dataFolder() + QStringLiteral("/sessions-cache.json");
        harness.finishCacheWrites();
        QCOMPARE(cachedContents(cache).count(note), 1);

        // Told once.
        state.reset();
        state = harness.make();
        harness.finishCacheWrites();
        QCOMPARE(cachedContents(cache).count(note), 1);
        int shown = 0;
        for (const ChatSession &s : state->sessions())
            shown += int(std::count_if(s.messages.cbegin(), s.messages.cend(), [&](const ChatMessage &m) { return m.content == note; }));
        QCOMPARE(shown, 1);
    }

    // The log of an install that stopped stays in its staging folder for the
    // starts after the one that told it, and none of them says the installer
    // was stopped.
    void aStoppedInstallKeepsItsLogAcrossStarts()
    {
        AppStateHarness harness;
        QTemporaryDir base;
        const QString root = base.path() + QStringLiteral("/QELT");
        writeFile(root + QStringLiteral("/bin/qelt"), "#!/bin/sh\n");
        const QString staging = base.path() + QStringLiteral("/QELT-update-0B5E3A2C-1111-4222-8333-944455556667");
        writeFile(staging + QStringLiteral("/install.sh"), "#!/bin/bash\n");
        const QString log = staging + QStringLiteral("/install.log");
        writeFile(log, "swap: refused\n");
        installerWord(harness, QStringLiteral(R"({"version":"1.4.0","step":"moving the new version into place",)"
                                              R"("reason":"swap: refused","log":"%1","time":"2026-12-13T16:00:00Z"})")
                                   .arg(log)
                                   .toUtf8());
        harness.adjustUpdateSetup = [root](AppUpdateService::Setup &setup) { setup.executablePath = root + QStringLiteral("/bin/qelt"); };

        for (int start = 1; start <= 3; ++start) {
            auto state = harness.make();
            QVERIFY(state->isBootstrapped());
            int told = 0;
            for (const ChatSession &s : state->sessions()) {
                for (const ChatMessage &m : s.messages) {
                    QVERIFY2(!m.content.contains(QStringLiteral("was stopped")), qPrintable(m.content));
                    told += int(m.content.contains(QStringLiteral("could not be installed")));
                }
            }
            QCOMPARE(told, 1);
            QVERIFY2(QFileInfo::exists(log), qPrintable(QString::number(start)));
            QVERIFY(QFileInfo::exists(staging + QStringLiteral("/install.sh")));
            harness.finishCacheWrites();
        }
    }

    // An installer that was killed left its folders beside the install and
    // its handshake: the first start clears them and says what happened.
    void interruptedInstallIsToldAtStartUp()
    {
        AppStateHarness harness;
        // Answered by the new version, which then went down with the installer.
        const QString result = installerWord(harness, R"({"state":"started","version":"2.0.0","pid":1})");
        QTemporaryDir base;
        const QString root = base.path() + QStringLiteral("/QELT");
        writeFile(root + QStringLiteral("/bin/qelt"), "#!/bin/sh\n");
        writeFile(root + QStringLiteral("/.qelt-install"), ".qelt-install\nbin\nbin/qelt\n");
        const QString old = root + QStringLiteral(".qelt-update-5F0C.old");
        const QString staging = base.path() + QStringLiteral("/QELT-update-0B5E3A2C-1111-4222-8333-944455556666");
        writeFile(old + QStringLiteral("/bin/qelt"), "#!/bin/sh\n");
        writeFile(staging + QStringLiteral("/install.sh"), "#!/bin/bash\n");
        // The person's own folder of that look is not the installer's.
        writeFile(base.path() + QStringLiteral("/QELT.old/kept.txt"), "mine");
        harness.adjustUpdateSetup = [root](AppUpdateService::Setup &setup) { setup.executablePath = root + QStringLiteral("/bin/qelt"); };

        auto state = harness.make();
        QVERIFY(state->isBootstrapped());
        const QString note = QStringLiteral("The update to QELT 2.0.0 did not finish: its installer was stopped. QELT 1.2.3 is "
                                            "installed in %1. The installer's leftovers were removed: %2, %3.")
                                 .arg(root, staging, old);
        int shown = 0;
        for (const ChatSession &s : state->sessions())
            shown += int(std::count_if(s.messages.cbegin(), s.messages.cend(), [&](const ChatMessage &m) { return m.content == note; }));
        QCOMPARE(shown, 1);
        QVERIFY(!QFileInfo::exists(old));
        QVERIFY(!QFileInfo::exists(staging));
        QVERIFY(!QFileInfo::exists(result));
        QCOMPARE(QDir(base.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{QStringLiteral("QELT"), QStringLiteral("QELT.old")}));
    }

    // Whatever else is found there is removed and not shown.
    void unreadableResultIsRemoved_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray whole = R"({"version":"1.4.0","step":"copying the new version","reason":"cp: failed",)"
                                 R"("log":"/tmp/QELT-update-1/install.log","time":"2026-12-13T16:00:00Z"})";
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{\"version\":");
        QTest::newRow("a list") << QByteArray("[") + whole + "]";
        QTest::newRow("no reason") << QByteArray(whole).replace(R"("reason":"cp: failed",)", "");
        QTest::newRow("version a number") << QByteArray(whole).replace(R"("1.4.0")", "140");
        QTest::newRow("blank step") << QByteArray(whole).replace(R"("copying the new version")", R"("  ")");
        QTest::newRow("far too long") << QByteArray(whole).replace("cp: failed", QByteArray(70000, 'x'));
    }
    void unreadableResultIsRemoved()
    {
        QFETCH(QByteArray, bytes);
        AppStateHarness harness;
        const QString result = installerWord(harness, bytes);

        auto state = harness.make();
        QVERIFY(state->isBootstrapped());
        QVERIFY(!QFileInfo::exists(result));
        for (const ChatSession &s : state->sessions()) {
            for (const ChatMessage &m : s.messages)
                QVERIFY2(!m.content.contains(QStringLiteral("could not be installed")), qPrintable(m.content));
        }
    }

    // A FIFO at the installer's word has no writer: read, it would hold the
    // start for good. It is no word, and it goes.
    void fifoAtTheResultDoesNotHoldTheStart()
    {
        AppStateHarness harness;
        const QString result = installerWord(harness, {});
        QVERIFY(QFile::remove(result));
        QCOMPARE(::mkfifo(QFile::encodeName(result).constData(), 0600), 0);

        auto state = harness.make();
        QVERIFY(state->isBootstrapped());
        QVERIFY(!QFileInfo::exists(result));
    }

    // An installer waits for this program's start: as start-up begins it
    // answers "started"; anything else in the file is not its to answer,
    // and the installer's handshake is no stopped install to tell about.
    void answersTheInstallerWaitingForIt_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("answered");
        QTest::newRow("an installer waits") << QByteArray(R"({"state":"waiting","version":"2.0.0"})") << true;
        QTest::newRow("already answered") << QByteArray(R"({"state":"started","version":"1.2.3","pid":1})") << false;
    }
    void answersTheInstallerWaitingForIt()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, answered);
        AppStateHarness harness;
        const QString result = installerWord(harness, bytes);

        auto state = harness.make();
        QVERIFY(state->isBootstrapped());
        QFile file(result);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject now = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(now.value(QStringLiteral("state")).toString(), QStringLiteral("started"));
        if (answered) {
            QCOMPARE(now.value(QStringLiteral("version")).toString(), QStringLiteral("1.2.3"));
            QCOMPARE(now.value(QStringLiteral("pid")).toInteger(), QCoreApplication::applicationPid());
            QCOMPARE(file.permissions() & 0x0077, QFileDevice::Permissions());
        } else {
            QCOMPARE(now.value(QStringLiteral("pid")).toInteger(), 1);
        }
        for (const ChatSession &s : state->sessions()) {
            for (const ChatMessage &m : s.messages)
                QVERIFY2(!m.content.contains(QStringLiteral("could not be installed")), qPrintable(m.content));
        }
    }

    // A stopped install's result is no handshake: the start leaves it for the note.
    void aStoppedInstallIsNotAnswered()
    {
        QTemporaryDir scratch;
        const QString path = scratch.path() + QStringLiteral("/update-result.json");
        const QByteArray stopped = R"({"version":"1.4.0","step":"starting the new version","reason":"the new version did not start",)"
                                   R"("log":"/tmp/QELT-update-1/install.log","time":"2026-12-13T16:00:00Z"})";
        writeFile(path, stopped);
        QVERIFY(!AppUpdateService::reportStartToInstaller(path, QStringLiteral("1.2.3")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), stopped);
        QVERIFY(!AppUpdateService::reportStartToInstaller(scratch.path() + QStringLiteral("/none.json"), QStringLiteral("1.2.3")));
        QVERIFY(!QFileInfo::exists(scratch.path() + QStringLiteral("/none.json")));
    }

    void appVersion_data()
    {
        QTest::addColumn<std::optional<QString>>("shortVersion");
        QTest::addColumn<QString>("shown");
        QTest::newRow("set") << std::optional<QString>(QStringLiteral("2.0.1")) << "2.0.1";
        QTest::newRow("missing") << std::optional<QString>() << "dev";
        QTest::newRow("empty") << std::optional<QString>(QString()) << "dev";
    }
    void appVersion()
    {
        QFETCH(std::optional<QString>, shortVersion);
        QFETCH(QString, shown);
        Rig rig;
        rig.harness.version = VersionInfo{shortVersion, std::nullopt};
        rig.serveRelease(QStringLiteral("v9.0.0"));
        rig.start(true);
        QCOMPARE(rig.state->appVersion(), shown);
        QTRY_VERIFY_WITH_TIMEOUT(rig.state->updateConfirmMessage().has_value(), kWait);
        QCOMPARE(*rig.state->updateConfirmMessage(), question(QStringLiteral("9.0.0"), rig.root, shown));
    }
};

QTEST_GUILESS_MAIN(TestAppStateUpdate)
#include "tst_appstate_update.moc"
