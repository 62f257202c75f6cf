// The MCP tab: the switch and its counts, the server rows (badge, address,
// switch, key or managed details, pill, Docs, Edit, Check, last message),
// the managed servers' start and stop, the connection check, and the
// editor's target.
#include "MCPTabFixture.h"
#include "services/MCPKeychainStore.h"
#include "support/AwaitResult.h"
#include "support/DocsLinkCases.h"
#include "support/GatewayRequests.h"
#include "support/TreePaths.h"
#include "support/gui/AppFixture.h"
#include "support/gui/Settle.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/ElidedLabel.h"
#include "views/settings/mcp/MCPServerEditorView.h"
#include "views/settings/mcp/MCPServerRow.h"
#include "views/settings/mcp/MCPServerRowText.h"
#include "views/settings/mcp/MCPStyle.h"
#include "views/settings/mcp/MCPTag.h"
#include "views/shell/SettingsWindow.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(qelt::MCPServerConfig)

using namespace qelt;
using namespace qelt::test;

namespace {

// `color` at `opacity` of its own alpha, as a ThemeColor resolves it.
QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

// Clicks a switch on its box, where a person would.
void flip(QCheckBox *toggle)
{
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
}

constexpr int kWait = 5000;
const QString kEnabledKey = QStringLiteral("qelt.mcpEnabled");

QByteArray fixture(const QString &name)
{
    QFile file(qelt::test::fixturesDir(u"/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

void setMCP(AppState &state, bool on, const QList<MCPServerConfig> &servers)
{
    state.mcpEnabled = on;
    state.mcpServers = servers;
}

MCPServerConfig withCheck(MCPServerConfig server, MCPCheckStatus status, const QString &message)
{
    server.lastCheckStatus = status;
    server.lastCheckMessage = message;
    return server;
}

} // namespace

class TestMCPTab : public QObject
{
    Q_OBJECT

private slots:
    void countsReadyAndEnabledServers()
    {
        MCPTabFixture f;
        MCPServerConfig plain = customServer(QStringLiteral("plain"), MCPAuthStyle::none);
        MCPServerConfig keyless = customServer(QStringLiteral("keyless"), MCPAuthStyle::bearer, QStringLiteral("  "));
        MCPServerConfig off = customServer(QStringLiteral("off"), MCPAuthStyle::none, {}, false);
        MCPServerConfig deferred = deferredServer();
        deferred.enabled = false;
        setMCP(f.state(), true, withPresets(f.state(), {plain, keyless, off, deferred}));
        QCOMPARE(f.tab->countsLabel()->text(), QStringLiteral("1 ready · 2 enabled"));
        // An enabled deferred server counts as enabled, never as ready.
        deferred.enabled = true;
        setMCP(f.state(), true, withPresets(f.state(), {plain, keyless, off, deferred}));
        QCOMPARE(f.tab->countsLabel()->text(), QStringLiteral("1 ready · 3 enabled"));
    }

    void mcpSwitchStoresItsKeyAndStartsNothing()
    {
        MCPTabFixture f;
        // The managed Nmap server runs; its switch and process stay as they are.
        QList<MCPServerConfig> servers = f.state().mcpServers();
        servers[0].enabled = true;
        f.state().mcpServers = servers;
        f.harness.log->clear();
        const QList<MCPServerConfig> before = f.state().mcpServers();
        const long idle = f.state().tasksHoldingLifetime();

        QCheckBox *use = f.tab->mcpSwitch();
        QVERIFY(!use->isChecked());
        flip(use);
        QVERIFY(f.state().mcpEnabled());
        QCOMPARE(f.state().defaults().storedBool(kEnabledKey), std::optional<bool>(true));
        flip(use);
        QVERIFY(!f.state().mcpEnabled());
        QCOMPARE(f.state().defaults().storedBool(kEnabledKey), std::optional<bool>(false));

        // A start or stop would come from a task begun with the click or
        // queued for the next turns: once those have ended, none came.
        QVERIFY(settle(f.state()));
        QTRY_VERIFY_WITH_TIMEOUT(f.state().tasksHoldingLifetime() <= idle, kWait);
        for (const QString &call : std::as_const(*f.harness.log))
            QVERIFY2(!call.startsWith(u"nmap.") && !call.startsWith(u"codescan."), qPrintable(call));
        QCOMPARE(f.state().mcpServers(), before);
    }

    void badgeByKind_data()
    {
        QTest::addColumn<MCPServerConfig>("server");
        QTest::addColumn<QString>("badge");
        MCPServerConfig managedNmap = MCPServerConfig::builtInPresets().at(0);
        MCPServerConfig otherPreset = customServer(QStringLiteral("catalog"));
        otherPreset.presetId = QStringLiteral("github-remote");
        MCPServerConfig deferredManaged = deferredServer();
        deferredManaged.presetId = QStringLiteral("nmap-local");
        QTest::newRow("deferred") << deferredServer() << QStringLiteral("Soon");
        QTest::newRow("deferred wins over managed") << deferredManaged << QStringLiteral("Soon");
        QTest::newRow("managed") << managedNmap << QStringLiteral("Managed");
        QTest::newRow("other preset") << otherPreset << QStringLiteral("Preset");
        QTest::newRow("custom") << customServer(QStringLiteral("mine")) << QString();
    }

    void badgeByKind()
    {
        QFETCH(MCPServerConfig, server);
        QFETCH(QString, badge);
        MCPTabFixture f;
        setMCP(f.state(), true, {server});
        MCPServerRow *row = f.tab->row(server.id);
        QVERIFY(row);
        QCOMPARE(row->badge()->text(), badge);
        QCOMPARE(row->badge()->isVisibleTo(row), !badge.isEmpty());
        QCOMPARE(row->nameLabel()->fullText(), server.displayName());
    }

    void rowsDimWhileMCPIsOff()
    {
        MCPTabFixture f;
        const MCPServerConfig custom = customServer(QStringLiteral("mine"), MCPAuthStyle::bearer, QStringLiteral("k"));
        const MCPServerConfig deferred = deferredServer();
        setMCP(f.state(), false, {custom, deferred});
        MCPServerRow *row = f.tab->row(custom.id);
        QCOMPARE(row->rowOpacity(), 0.55);
        QCOMPARE(f.tab->row(deferred.id)->rowOpacity(), 1.0);
        QVERIFY(!row->enabledSwitch()->isEnabled());
        // Everything else stays usable.
        QVERIFY(row->keyField()->isEnabled());
        QVERIFY(row->editButton()->isEnabled());
        QVERIFY(row->checkButton()->isEnabled());

        flip(f.tab->mcpSwitch());
        QCOMPARE(row->rowOpacity(), 1.0);
        QVERIFY(row->enabledSwitch()->isEnabled());
    }

    void deferredRow()
    {
        MCPTabFixture f;
        const MCPServerConfig deferred = deferredServer();
        setMCP(f.state(), true, {deferred});
        MCPServerRow *row = f.tab->row(deferred.id);
        QCOMPARE(row->badge()->text(), QStringLiteral("Soon"));
        QCOMPARE(row->urlLabel()->fullText(), QStringLiteral("Local stdio (deferred)"));
        QVERIFY(!row->keyField()->isVisibleTo(row));
        QVERIFY(!row->managedDetails()->isVisibleTo(row));
        QVERIFY(!row->enabledSwitch()->isEnabled());
        QVERIFY(!row->checkButton()->isEnabled());
        QVERIFY(row->enabledSwitch()->toolTip().contains(QStringLiteral("Playwright requires local Node — coming later")));
        QVERIFY(row->editButton()->isVisibleTo(row));
        const MCPServerConfig custom = customServer(QStringLiteral("mine"));
        setMCP(f.state(), true, {custom});
        QVERIFY(f.tab->row(custom.id)->enabledSwitch()->toolTip().contains(QStringLiteral("Enable this server")));
    }

    void managedRows_data()
    {
        QTest::addColumn<bool>("codeScan");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("toolText");
        QTest::newRow("nmap missing") << false << false
                                      << QStringLiteral("nmap not found — install with sudo apt install nmap");
        QTest::newRow("semgrep missing") << true << false
                                         << QStringLiteral("semgrep not found — install with pipx install semgrep");
        QTest::newRow("nmap installed") << false << true << QStringLiteral("nmap is installed");
        QTest::newRow("semgrep installed") << true << true << QStringLiteral("semgrep is installed");
    }

    void managedRows()
    {
        QFETCH(bool, codeScan);
        QFETCH(bool, found);
        QFETCH(QString, toolText);
        MCPTabFixture f([&](AppStateHarness &h) {
            h.nmapFound = found;
            h.semgrepFound = found;
        });
        const QUuid id = codeScan ? MCPServerConfig::kCodeScanPresetId : MCPServerConfig::kNmapPresetId;
        MCPServerRow *row = f.tab->row(id);
        QVERIFY(row);
        QCOMPARE(row->badge()->text(), QStringLiteral("Managed"));
        QVERIFY(!row->editButton()->isVisibleTo(row));
        QVERIFY(!row->keyField()->isVisibleTo(row));
        MCPManagedDetails *details = row->managedDetails();
        QVERIFY(details->isVisibleTo(row));
        QCOMPARE(details->toolText(), toolText);
        QCOMPARE(details->toolLabel()->accessibleName(), toolText);
        const QString command = codeScan ? QStringLiteral("pipx install semgrep") : QStringLiteral("sudo apt install nmap");
        // The command is set apart in the fixed-width face.
        QCOMPARE(details->toolLabel()->text().contains(QStringLiteral("font-family:'") + mcpstyle::monoCaption().family()), !found);
        QCOMPARE(details->toolLabel()->text().contains(command), !found);
        QCOMPARE(details->descriptionLabel()->fullText().contains(codeScan ? u"semgrep over MCP" : u"nmap over MCP"),
                 true);
        QVERIFY(!details->spinner()->isVisibleTo(row));
        QVERIFY(!details->statusLabel()->isVisibleTo(row));
    }

    void keyPlaceholder_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<std::optional<QString>>("header");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("bearer") << int(MCPAuthStyle::bearer) << std::optional<QString>() << "API key / bearer token";
        QTest::newRow("header named")
            << int(MCPAuthStyle::header) << std::optional<QString>(QStringLiteral(" X-Api-Key")) << "API key ( X-Api-Key)";
        QTest::newRow("header unnamed") << int(MCPAuthStyle::header) << std::optional<QString>() << "API key (header)";
    }

    void keyPlaceholder()
    {
        QFETCH(int, style);
        QFETCH(std::optional<QString>, header);
        QFETCH(QString, placeholder);
        MCPTabFixture f;
        MCPServerConfig server = customServer(QStringLiteral("mine"), MCPAuthStyle(style));
        server.authHeaderName = header;
        setMCP(f.state(), true, {server});
        QLineEdit *key = f.tab->row(server.id)->keyField();
        QVERIFY(key->isVisibleTo(f.tab.get()));
        QCOMPARE(key->placeholderText(), placeholder);
        QCOMPARE(key->echoMode(), QLineEdit::Password);
        // No authentication: no field.
        server.authStyle = MCPAuthStyle::none;
        setMCP(f.state(), true, {server});
        QVERIFY(!key->isVisibleTo(f.tab.get()));
    }

    void statusPill_data()
    {
        QTest::addColumn<MCPServerConfig>("server");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("tint");
        const MCPServerConfig ready = customServer(QStringLiteral("r"), MCPAuthStyle::bearer, QStringLiteral("k"));
        const MCPServerConfig unready = customServer(QStringLiteral("u"), MCPAuthStyle::bearer);
        const QColor secondary; // the palette's secondary text
        QTest::newRow("unknown, ready") << ready << "Ready" << secondary;
        QTest::newRow("unknown, not ready") << unready << "Not ready" << secondary;
        QTest::newRow("ok") << withCheck(unready, MCPCheckStatus::ok, {}) << "OK" << ThemePalette().success;
        QTest::newRow("failed") << withCheck(ready, MCPCheckStatus::failed, {}) << "Failed" << ThemePalette().failure;
        QTest::newRow("deferred") << withCheck(ready, MCPCheckStatus::deferred, {}) << "Deferred" << secondary;
    }

    void statusPill()
    {
        QFETCH(MCPServerConfig, server);
        QFETCH(QString, text);
        QFETCH(QColor, tint);
        MCPTabFixture f;
        setMCP(f.state(), true, {server});
        if (!tint.isValid())
            tint = f.theme.store.palette().textMuted;
        MCPTag *pill = f.tab->row(server.id)->statusPill();
        QCOMPARE(pill->text(), text);
        QCOMPARE(pill->textColor(), tint);
        QCOMPARE(pill->outlineColor(), withOpacity(tint, 0.4));
        QCOMPARE(pill->accessibleName(), text);
    }

    void lastCheckMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QColor>("color");
        const QColor secondary; // the palette's secondary text
        QTest::newRow("ok") << int(MCPCheckStatus::ok) << "Connected · 57 ms" << secondary;
        QTest::newRow("failed") << int(MCPCheckStatus::failed) << "HTTP 401 <b>unauthorised</b>"
                                << withOpacity(ThemePalette().failure, 0.85);
        QTest::newRow("deferred") << int(MCPCheckStatus::deferred) << "Coming soon"
                                  << withOpacity(ThemePalette().failure, 0.85);
        QTest::newRow("empty") << int(MCPCheckStatus::failed) << QString() << secondary;
    }

    void lastCheckMessage()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QColor, color);
        MCPTabFixture f;
        const MCPServerConfig server = withCheck(customServer(QStringLiteral("s")), MCPCheckStatus(status), message);
        setMCP(f.state(), true, {server});
        ElidedLabel *label = f.tab->row(server.id)->messageLabel();
        QCOMPARE(label->isVisibleTo(f.tab.get()), !message.isEmpty());
        if (message.isEmpty())
            return;
        if (!color.isValid())
            color = f.theme.store.palette().textMuted;
        QCOMPARE(label->fullText(), message);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->maximumLines(), 3);
        QCOMPARE(label->palette().color(label->foregroundRole()), color);
    }

    void managedSwitchAsksTheManager()
    {
        MCPTabFixture f([](AppStateHarness &h) { h.nmapFound = true; });
        f.state().mcpEnabled = true;
        f.harness.nmapManager->startGate.emplace();
        MCPServerRow *row = f.tab->row(MCPServerConfig::kNmapPresetId);
        QCheckBox *toggle = row->enabledSwitch();
        QVERIFY(toggle->isEnabled());

        flip(toggle);
        QTRY_VERIFY_WITH_TIMEOUT(f.harness.log->contains(QStringLiteral("nmap.ensureRunning")), kWait);
        // While the start runs the switch shows what was asked for, and the spinner turns.
        QTRY_VERIFY_WITH_TIMEOUT(toggle->isChecked(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(row->managedDetails()->spinner()->isVisibleTo(row), kWait);
        QVERIFY(toggle->isChecked());

        f.harness.nmapManager->hasChild = true; // the start launched it
        f.harness.nmapManager->startGate->set(true);
        QTRY_VERIFY_WITH_TIMEOUT(toggle->isChecked(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!row->managedDetails()->spinner()->isVisibleTo(row), kWait);

        flip(toggle);
        QTRY_VERIFY_WITH_TIMEOUT(f.harness.log->contains(QStringLiteral("nmap.stop")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!toggle->isChecked(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(row->managedDetails()->statusLabel()->fullText(), QStringLiteral("Nmap MCP stopped"),
                                  kWait);
        QVERIFY(row->managedDetails()->statusLabel()->isVisibleTo(row));
    }

    void failedManagedStartShowsWhy()
    {
        MCPTabFixture f([](AppStateHarness &h) { h.semgrepFound = true; });
        f.state().mcpEnabled = true;
        f.harness.codeScanManager->ensureResult = false;
        MCPServerRow *row = f.tab->row(MCPServerConfig::kCodeScanPresetId);
        flip(row->enabledSwitch());
        QTRY_COMPARE_WITH_TIMEOUT(row->statusPill()->text(), QStringLiteral("Failed"), kWait);
        QVERIFY(!row->enabledSwitch()->isChecked());
        QCOMPARE(row->statusPill()->textColor(), ThemePalette().failure);
    }

    void customSwitchFollowsTheList()
    {
        MCPTabFixture f;
        const MCPServerConfig server = customServer(QStringLiteral("mine"), MCPAuthStyle::none, {}, false);
        setMCP(f.state(), true, {server});
        QCheckBox *toggle = f.tab->row(server.id)->enabledSwitch();
        flip(toggle);
        QVERIFY(findServer(f.state(), server.id)->enabled);
        QVERIFY(toggle->isChecked());
        QCOMPARE(f.tab->countsLabel()->text(), QStringLiteral("1 ready · 1 enabled"));
    }

    void checkSendsTheServerAndShowsTheOutcome()
    {
        MCPTabFixture f;
        Held held = hold(f.harness.gateway, "POST", "/v1/mcp/check");
        MCPServerConfig server = customServer(QStringLiteral("mine"), MCPAuthStyle::header, QStringLiteral(" secret "));
        server.authHeaderName = QStringLiteral("X-Api-Key");
        setMCP(f.state(), true, {server});
        MCPServerRow *row = f.tab->row(server.id);
        QVERIFY(!row->checkSpinner()->isVisibleTo(row));

        QTest::mouseClick(row->checkButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(held->size(), 1, kWait);
        const QJsonObject body = requestsTo(f.harness.gateway, "POST", "/v1/mcp/check").last().json().toObject();
        QCOMPARE(body.value(u"url").toString(), server.url);
        QCOMPARE(body.value(u"auth_style").toString(), QStringLiteral("header"));
        QCOMPARE(body.value(u"auth_header_name").toString(), QStringLiteral("X-Api-Key"));
        QCOMPARE(body.value(u"api_key").toString(), QStringLiteral("secret"));
        QVERIFY(row->checkSpinner()->isVisibleTo(row));
        QVERIFY(!row->checkButton()->isEnabled());

        held->first().send(200, fixture(QStringLiteral("mcp_check_response.json")));
        QTRY_VERIFY_WITH_TIMEOUT(row->checkButton()->isEnabled(), kWait);
        QVERIFY(!row->checkSpinner()->isVisibleTo(row));
        QCOMPARE(row->statusPill()->text(), QStringLiteral("OK"));
        QCOMPARE(row->messageLabel()->fullText(),
                 QStringLiteral("Connected; 3 tools available · 3 tools (nmap_scan, service_detect, os_fingerprint) · 57 ms"));
        QVERIFY(row->messageLabel()->isVisibleTo(row));
    }

    // Two checks at once, answered in reverse order: each row keeps its
    // spinner until its own reply and then shows its own outcome.
    void overlappingChecksEachOwnTheirRow()
    {
        MCPTabFixture f;
        Held held = hold(f.harness.gateway, "POST", "/v1/mcp/check");
        const MCPServerConfig first = customServer(QStringLiteral("first"), MCPAuthStyle::none);
        const MCPServerConfig second = customServer(QStringLiteral("second"), MCPAuthStyle::none);
        setMCP(f.state(), true, {first, second});
        MCPServerRow *one = f.tab->row(first.id);
        MCPServerRow *two = f.tab->row(second.id);
        const auto checking = [](MCPServerRow *row) {
            return row->checkSpinner()->isVisibleTo(row) && !row->checkButton()->isEnabled();
        };
        QTest::mouseClick(one->checkButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(held->size(), 1, kWait);
        QTest::mouseClick(two->checkButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(held->size(), 2, kWait);
        QVERIFY(checking(one));
        QVERIFY(checking(two));

        (*held)[1].send(200, fixture(QStringLiteral("mcp_check_response.json")));
        QTRY_COMPARE_WITH_TIMEOUT(two->statusPill()->text(), QStringLiteral("OK"), kWait);
        QVERIFY(!checking(two));
        QVERIFY(checking(one));
        // Its button stays off, so no second request for it goes out.
        QTest::mouseClick(one->checkButton(), Qt::LeftButton);
        QCOMPARE(requestsTo(f.harness.gateway, "POST", "/v1/mcp/check").size(), 2);

        (*held)[0].send(500, R"({"detail":"down"})");
        QTRY_COMPARE_WITH_TIMEOUT(one->statusPill()->text(), QStringLiteral("Failed"), kWait);
        QVERIFY(!checking(one));
        QCOMPARE(two->statusPill()->text(), QStringLiteral("OK"));
        QCOMPARE(requestsTo(f.harness.gateway, "POST", "/v1/mcp/check").size(), 2);
    }

    void docsLink_data() { test::addDocsLinkRows(); }

    void docsLink()
    {
        QFETCH(std::optional<QString>, docs);
        QFETCH(QString, opens);
        MCPTabFixture f;
        MCPServerConfig server = customServer(QStringLiteral("mine"));
        server.docsURL = docs;
        setMCP(f.state(), true, {server});
        MCPServerRow *row = f.tab->row(server.id);
        QCOMPARE(row->docsButton()->isVisibleTo(row), !opens.isEmpty());
        // Even a click that reaches the button opens nothing but the web.
        row->docsButton()->click();
        if (opens.isEmpty())
            QVERIFY(f.opened.isEmpty());
        else
            QCOMPARE(f.opened, QList<QUrl>{QUrl(opens)});
    }

    void keyEditsKeepFocusAndCursor()
    {
        MCPTabFixture f;
        const MCPServerConfig server = customServer(QStringLiteral("mine"));
        setMCP(f.state(), true, {server});
        QVERIFY(QTest::qWaitForWindowExposed(f.tab.get()));
        MCPServerRow *row = f.tab->row(server.id);
        QLineEdit *key = row->keyField();
        key->setFocus();
        QTest::keyClicks(key, QStringLiteral("abcdef"));
        QCOMPARE(findServer(f.state(), server.id)->apiKey, QStringLiteral("abcdef"));
        key->setCursorPosition(3);
        QTest::keyClicks(key, QStringLiteral("XY"));
        QCOMPARE(key->text(), QStringLiteral("abcXYdef"));
        QCOMPARE(key->cursorPosition(), 5);
        QVERIFY(key->hasFocus());
        QCOMPARE(f.tab->row(server.id), row); // the same row, not a new one
        QCOMPARE(findServer(f.state(), server.id)->apiKey, QStringLiteral("abcXYdef"));
        QTRY_VERIFY_WITH_TIMEOUT(!f.state().hasPendingKeyWrites(), kWait);
        const QJsonObject keys = QJsonDocument::fromJson(
                                     f.harness.secrets->items.value(MCPKeychainStore::kAccount).toUtf8())
                                     .object();
        QCOMPARE(keys.value(MCPKeychainStore::idText(server.id)).toString(), QStringLiteral("abcXYdef"));
        // A key changed elsewhere reaches the field.
        f.state().setMCPServerAPIKey(server.id, QStringLiteral("other"));
        QCOMPARE(key->text(), QStringLiteral("other"));
    }

    void typedKeyReachesTheRealKeyringOnce()
    {
        const MCPServerConfig server = customServer(QStringLiteral("keyring"));
        MCPTabFixture f(
            [&](AppStateHarness &h) {
                QVERIFY(h.settings().setData(QStringLiteral("qelt.mcpServers"), MCPServerConfig::listToJson({server})));
            },
            std::make_unique<MCPKeychainStore>());
        QTRY_VERIFY_WITH_TIMEOUT(f.state().mcpKeysReady(), kWait);
        MCPServerRow *row = f.tab->row(server.id);
        QVERIFY(row);
        const QString typed = QStringLiteral("k3y-0123456789abcdefghijklmnopqrstuvwxyz").left(40);
        QCOMPARE(typed.size(), 40);
        row->keyField()->setFocus();
        QTest::keyClicks(row->keyField(), typed);
        QTRY_VERIFY_WITH_TIMEOUT(!f.state().hasPendingKeyWrites(), kWait);

        MCPKeychainStore reader;
        const auto keys = await(reader.load({server.id}));
        QVERIFY2(keys, qPrintable(keys ? QString() : keys.error().text));
        QCOMPARE(keys->value(MCPKeychainStore::idText(server.id)), typed);
        // Leave the test bus's keyring as it was.
        QVERIFY(await(reader.remove(server.id)));
    }

    void longPastedKey()
    {
        MCPTabFixture f;
        const MCPServerConfig server = customServer(QStringLiteral("mine"));
        setMCP(f.state(), true, {server});
        const QString pasted(10000, u'k');
        QGuiApplication::clipboard()->setText(pasted);
        QLineEdit *key = f.tab->row(server.id)->keyField();
        key->setFocus();
        QTest::keyClick(key, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(key->text(), pasted);
        QCOMPARE(findServer(f.state(), server.id)->apiKey, pasted);
        QTRY_VERIFY_WITH_TIMEOUT(!f.state().hasPendingKeyWrites(), kWait);
        QVERIFY(!f.state().defaults().data(QStringLiteral("qelt.mcpServers"))->contains("kkkk"));
    }

    void fiftyServersKeepTheirRows()
    {
        MCPTabFixture f;
        QList<MCPServerConfig> many;
        for (int i = 0; i < 50; ++i)
            many.append(customServer(QStringLiteral("server-%1").arg(i), MCPAuthStyle::none, {}, i % 2 == 0));
        setMCP(f.state(), true, withPresets(f.state(), many));
        const QList<MCPServerRow *> rows = f.tab->rows();
        const QPointer<MCPServerRow> goneRow = rows.at(20);
        QCOMPARE(rows.size(), 52);
        QCOMPARE(f.tab->countsLabel()->text(), QStringLiteral("25 ready · 25 enabled"));

        // One server changes, one goes, the last moves first: the others keep their rows.
        QList<MCPServerConfig> changed = f.state().mcpServers();
        changed[10].name = QStringLiteral("renamed");
        const QUuid gone = changed.at(20).id;
        changed.removeAt(20);
        changed.prepend(changed.takeLast());
        f.state().mcpServers = changed;
        const QList<MCPServerRow *> after = f.tab->rows();
        QCOMPARE(after.size(), 51);
        QCOMPARE(after.first(), rows.last());
        QCOMPARE(after.at(11), rows.at(10));
        QCOMPARE(after.at(11)->nameLabel()->fullText(), QStringLiteral("renamed"));
        QVERIFY(!f.tab->row(gone));
        QTRY_VERIFY(!goneRow);
    }

    void unknownPresetIsAPreset()
    {
        MCPTabFixture f;
        MCPServerConfig server = customServer(QStringLiteral("mystery"));
        server.presetId = QStringLiteral("no-such-preset");
        server.isEditable = false;
        setMCP(f.state(), true, {server});
        MCPServerRow *row = f.tab->row(server.id);
        QCOMPARE(row->badge()->text(), QStringLiteral("Preset"));
        QVERIFY(row->editButton()->isVisibleTo(row));
        QVERIFY(row->keyField()->isVisibleTo(row));
        row->editButton()->click();
        QVERIFY(f.tab->editor());
        QVERIFY(f.tab->editor()->resetButton()->isVisibleTo(f.tab->editor()));
        f.tab->editor()->resetButton()->click();
        // No built-in preset to restore: nothing changes.
        QCOMPARE(*findServer(f.state(), server.id), server);
        QVERIFY(!f.tab->mcpEditorTarget());
    }

    void editorTargetFollowsTheSheet()
    {
        MCPTabFixture f;
        const MCPServerConfig server = customServer(QStringLiteral("mine"));
        setMCP(f.state(), true, {server});
        QVERIFY(!f.tab->mcpEditorTarget());

        QTest::mouseClick(f.tab->addButton(), Qt::LeftButton);
        QCOMPARE(f.tab->mcpEditorTarget(), std::optional<MCPEditorTarget>(MCPEditorTarget::newServer()));
        QCOMPARE(f.tab->mcpEditorTarget()->id(), QStringLiteral("new"));
        QPointer<MCPServerEditorView> first = f.tab->editor();
        QVERIFY(first && first->isVisible());
        QVERIFY(first->isModal());
        QCOMPARE(first->windowModality(), Qt::WindowModal);
        QTest::keyClick(first, Qt::Key_Escape);
        QVERIFY(!f.tab->mcpEditorTarget());
        QTRY_VERIFY(!first);

        MCPServerRow *row = f.tab->row(server.id);
        QTest::mouseClick(row->editButton(), Qt::LeftButton);
        QCOMPARE(f.tab->mcpEditorTarget(), std::optional<MCPEditorTarget>(MCPEditorTarget::edit(server.id)));
        QCOMPARE(f.tab->mcpEditorTarget()->id(), server.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(f.tab->editor()->windowTitle(), QStringLiteral("Edit MCP server"));
        f.tab->editor()->nameField()->setText(QStringLiteral("draft"));
        QTest::mouseClick(f.tab->editor()->cancelButton(), Qt::LeftButton);
        QVERIFY(!f.tab->mcpEditorTarget());
        QCOMPARE(findServer(f.state(), server.id)->name, QStringLiteral("mine"));

        // Edit again: a fresh sheet with the stored values.
        QTest::mouseClick(row->editButton(), Qt::LeftButton);
        QCOMPARE(f.tab->editor()->nameField()->text(), QStringLiteral("mine"));
        QTest::mouseClick(f.tab->editor()->deleteButton(), Qt::LeftButton);
        QVERIFY(!f.tab->mcpEditorTarget());
        QVERIFY(!findServer(f.state(), server.id));
        QVERIFY(!f.tab->row(server.id));
    }

    void editorSitsOverThePreferencesWindow()
    {
        AppFixture app;
        QVERIFY(app.show());
        app.app->openPreferences();
        SettingsWindow *window = app.app->settingsWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *tab = window->findChild<MCPSettingsTab *>();
        QVERIFY(tab);
        tab->addButton()->click();
        MCPServerEditorView *editor = tab->editor();
        QVERIFY(editor);
        QCOMPARE(editor->parentWidget(), static_cast<QWidget *>(window));
        QCOMPARE(editor->windowModality(), Qt::WindowModal);
        QVERIFY(QTest::qWaitForWindowExposed(editor));
        QCOMPARE(editor->size(), QSize(520, 480));
        QPointer<MCPServerEditorView> gone = editor;
        editor->reject();
        QVERIFY(!tab->mcpEditorTarget());
        QTRY_VERIFY(!gone);
    }

    void editorTargetEquality()
    {
        const QUuid a = QUuid::createUuid();
        const QUuid b = QUuid::createUuid();
        QVERIFY(MCPEditorTarget::newServer() == MCPEditorTarget::newServer());
        QVERIFY(MCPEditorTarget::edit(a) == MCPEditorTarget::edit(a));
        QVERIFY(!(MCPEditorTarget::edit(a) == MCPEditorTarget::edit(b)));
        QVERIFY(!(MCPEditorTarget::newServer() == MCPEditorTarget::edit(QUuid())));
        QCOMPARE(qHash(MCPEditorTarget::edit(a)), qHash(MCPEditorTarget::edit(a)));
    }
};

QTEST_MAIN(TestMCPTab)
#include "tst_mcptab.moc"
