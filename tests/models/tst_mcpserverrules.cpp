// What the MCP list and its editor decide from a server alone: badge, pill,
// managed kind, key placeholder, docs link, counts, and the editor form's
// load and save.
#include "models/rules/MCPServerForm.h"
#include "models/rules/MCPServerRules.h"
#include "support/DocsLinkCases.h"

#include <QTest>

using namespace qelt;

Q_DECLARE_METATYPE(MCPServerConfig)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(mcp::Badge)
Q_DECLARE_METATYPE(mcp::Pill)
Q_DECLARE_METATYPE(mcp::Tone)
Q_DECLARE_METATYPE(std::optional<mcp::Managed>)
Q_DECLARE_METATYPE(MCPAuthStyle)

namespace {

MCPServerConfig custom(MCPAuthStyle auth = MCPAuthStyle::bearer, const QString &key = {})
{
    MCPServerConfig server;
    server.name = QStringLiteral("mine");
    server.url = QStringLiteral("https://mcp.example.test/x");
    server.enabled = true;
    server.authStyle = auth;
    server.apiKey = key;
    return server;
}

MCPServerConfig withPreset(MCPServerConfig server, const QString &presetId)
{
    server.presetId = presetId;
    return server;
}

MCPServerConfig deferred(MCPServerConfig server)
{
    server.isDeferred = true;
    return server;
}

MCPServerConfig checked(MCPServerConfig server, MCPCheckStatus status)
{
    server.lastCheckStatus = status;
    return server;
}

const MCPServerConfig &nmap()
{
    static const MCPServerConfig preset = MCPServerConfig::builtInPresets().at(0);
    return preset;
}

const MCPServerConfig &codeScan()
{
    static const MCPServerConfig preset = MCPServerConfig::builtInPresets().at(1);
    return preset;
}

} // namespace

class TestMCPServerRules : public QObject
{
    Q_OBJECT

private slots:
    void presetIdsAreTheManagedOnes()
    {
        QCOMPARE(nmap().presetId, std::optional<QString>(MCPServerConfig::kNmapPreset));
        QCOMPARE(codeScan().presetId, std::optional<QString>(MCPServerConfig::kCodeScanPreset));
        QCOMPARE(MCPServerConfig::kNmapPreset, QStringLiteral("nmap-local"));
        QCOMPARE(MCPServerConfig::kCodeScanPreset, QStringLiteral("codescan-local"));
        QCOMPARE(MCPServerConfig::managedPresetIds(),
                 (QSet<QString>{MCPServerConfig::kNmapPreset, MCPServerConfig::kCodeScanPreset}));
    }

    void kindOfServer_data()
    {
        QTest::addColumn<MCPServerConfig>("server");
        QTest::addColumn<bool>("isManaged");
        QTest::addColumn<std::optional<mcp::Managed>>("managed");
        QTest::addColumn<mcp::Badge>("badge");
        using M = std::optional<mcp::Managed>;
        QTest::newRow("custom") << custom() << false << M() << mcp::Badge::none;
        QTest::newRow("nmap preset") << nmap() << true << M(mcp::Managed::nmap) << mcp::Badge::managed;
        QTest::newRow("code-scan preset") << codeScan() << true << M(mcp::Managed::codeScan) << mcp::Badge::managed;
        QTest::newRow("managed id on a custom server")
            << withPreset(custom(), QStringLiteral("codescan-local")) << true << M(mcp::Managed::codeScan)
            << mcp::Badge::managed;
        QTest::newRow("other preset") << withPreset(custom(), QStringLiteral("github-remote")) << false << M()
                                      << mcp::Badge::preset;
        QTest::newRow("empty preset id") << withPreset(custom(), QString()) << false << M() << mcp::Badge::preset;
        QTest::newRow("managed id differs in case")
            << withPreset(custom(), QStringLiteral("Nmap-Local")) << false << M() << mcp::Badge::preset;
        QTest::newRow("deferred custom") << deferred(custom()) << false << M() << mcp::Badge::soon;
        QTest::newRow("deferred wins over managed") << deferred(nmap()) << true << M(mcp::Managed::nmap)
                                                    << mcp::Badge::soon;
        QTest::newRow("deferred wins over preset")
            << deferred(withPreset(custom(), QStringLiteral("playwright"))) << false << M() << mcp::Badge::soon;
    }

    void kindOfServer()
    {
        QFETCH(MCPServerConfig, server);
        QFETCH(bool, isManaged);
        QFETCH(std::optional<mcp::Managed>, managed);
        QFETCH(mcp::Badge, badge);
        QCOMPARE(server.isManaged(), isManaged);
        QCOMPARE(mcp::managed(server), managed);
        QCOMPARE(mcp::badge(server), badge);
    }

    void statusPill_data()
    {
        QTest::addColumn<MCPServerConfig>("server");
        QTest::addColumn<mcp::Pill>("pill");
        QTest::addColumn<mcp::Tone>("tone");
        const MCPServerConfig ready = custom(MCPAuthStyle::bearer, QStringLiteral("k"));
        const MCPServerConfig unready = custom(MCPAuthStyle::bearer, QStringLiteral("  "));
        MCPServerConfig off = ready;
        off.enabled = false;
        QTest::newRow("unknown, ready") << ready << mcp::Pill::ready << mcp::Tone::neutral;
        QTest::newRow("unknown, no auth needs no key")
            << custom(MCPAuthStyle::none) << mcp::Pill::ready << mcp::Tone::neutral;
        QTest::newRow("unknown, blank key") << unready << mcp::Pill::notReady << mcp::Tone::neutral;
        QTest::newRow("unknown, switched off") << off << mcp::Pill::notReady << mcp::Tone::neutral;
        QTest::newRow("unknown, deferred") << deferred(ready) << mcp::Pill::notReady << mcp::Tone::neutral;
        // The last check speaks over readiness.
        QTest::newRow("ok though not ready") << checked(unready, MCPCheckStatus::ok) << mcp::Pill::ok
                                             << mcp::Tone::success;
        QTest::newRow("failed though ready") << checked(ready, MCPCheckStatus::failed) << mcp::Pill::failed
                                             << mcp::Tone::failure;
        QTest::newRow("deferred check") << checked(ready, MCPCheckStatus::deferred) << mcp::Pill::deferred
                                        << mcp::Tone::neutral;
    }

    void statusPill()
    {
        QFETCH(MCPServerConfig, server);
        QFETCH(mcp::Pill, pill);
        QFETCH(mcp::Tone, tone);
        QCOMPARE(mcp::statusPill(server), pill);
        QCOMPARE(mcp::tone(mcp::statusPill(server)), tone);
    }

    void keyPlaceholder_data()
    {
        QTest::addColumn<MCPAuthStyle>("style");
        QTest::addColumn<std::optional<QString>>("header");
        QTest::addColumn<QString>("placeholder");
        using H = std::optional<QString>;
        QTest::newRow("bearer") << MCPAuthStyle::bearer << H() << "API key / bearer token";
        QTest::newRow("bearer ignores a header name") << MCPAuthStyle::bearer << H(QStringLiteral("X-Key"))
                                                      << "API key / bearer token";
        QTest::newRow("header, as stored") << MCPAuthStyle::header << H(QStringLiteral(" X-Api-Key"))
                                           << "API key ( X-Api-Key)";
        QTest::newRow("header, empty name") << MCPAuthStyle::header << H(QString()) << "API key ()";
        QTest::newRow("header, none stored") << MCPAuthStyle::header << H() << "API key (header)";
    }

    void keyPlaceholder()
    {
        QFETCH(MCPAuthStyle, style);
        QFETCH(std::optional<QString>, header);
        QFETCH(QString, placeholder);
        MCPServerConfig server = custom(style);
        server.authHeaderName = header;
        QCOMPARE(mcp::keyPlaceholder(server), placeholder);
    }

    void docsLink_data() { test::addDocsLinkRows(); }

    void docsLink()
    {
        QFETCH(std::optional<QString>, docs);
        QFETCH(QString, opens);
        const std::optional<QUrl> link = mcp::docsLink(docs);
        QCOMPARE(link.has_value(), !opens.isEmpty());
        if (link)
            QCOMPARE(*link, QUrl(opens));
    }

    void counts()
    {
        // One ready (no auth), one enabled with a blank bearer key, one
        // deferred but switched on, one off.
        MCPServerConfig off = custom(MCPAuthStyle::none);
        off.enabled = false;
        const QList<MCPServerConfig> servers{custom(MCPAuthStyle::none), custom(MCPAuthStyle::bearer),
                                             deferred(custom(MCPAuthStyle::none)), off};
        QCOMPARE(mcp::counts(servers), (mcp::Counts{1, 3}));
        QCOMPARE(mcp::counts({}), (mcp::Counts{0, 0}));
    }

    void formLoads_data()
    {
        QTest::addColumn<bool>("found");
        QTest::newRow("stored server") << true;
        QTest::newRow("no such server: a new one's defaults") << false;
    }

    void formLoads()
    {
        QFETCH(bool, found);
        MCPServerConfig server = withPreset(custom(MCPAuthStyle::header, QStringLiteral(" key ")), QStringLiteral("p"));
        server.authHeaderName = std::nullopt;
        server.docsURL = std::nullopt;
        server.enabled = false;
        server.isEditable = false;
        server.isDeferred = true;
        MCPServerConfig twin = custom();
        twin.id = server.id;
        const QList<MCPServerConfig> servers{server, twin};

        const MCPServerForm form = MCPServerForm::load(servers, found ? server.id : QUuid::createUuid());
        if (found) {
            // The first with the id; absent header and docs read as "Authorization" and empty.
            QCOMPARE(form.name, server.name);
            QCOMPARE(form.url, server.url);
            QCOMPARE(form.apiKey, QStringLiteral(" key "));
            QCOMPARE(form.authStyle, MCPAuthStyle::header);
            QCOMPARE(form.authHeaderName, QStringLiteral("Authorization"));
            QCOMPARE(form.docsURL, QString());
            QVERIFY(!form.enabled);
            QVERIFY(form.isPreset);
            QVERIFY(form.isDeferred);
            QVERIFY(!form.isEditable);
            QVERIFY(!form.fieldsEditable());
            QVERIFY(!form.canSave());
        } else {
            QCOMPARE(form.name, QString());
            QCOMPARE(form.url, QStringLiteral("https://"));
            QCOMPARE(form.apiKey, QString());
            QCOMPARE(form.authStyle, MCPAuthStyle::bearer);
            QCOMPARE(form.authHeaderName, QStringLiteral("Authorization"));
            QVERIFY(form.enabled);
            QVERIFY(!form.isPreset);
            QVERIFY(!form.isDeferred);
            QVERIFY(form.fieldsEditable());
        }
        QCOMPARE(MCPServerForm::load(servers, std::nullopt).url, QStringLiteral("https://"));
    }

    void canSave_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("isDeferred");
        QTest::addColumn<bool>("canSave");
        QTest::newRow("name and default URL") << "a" << "https://" << false << true;
        QTest::newRow("URL need not parse") << "a" << "not a url" << false << true;
        QTest::newRow("blank name") << " \t" << "https://x" << false << false;
        QTest::newRow("line breaks only") << "\n\r\n" << "https://x" << false << false;
        QTest::newRow("blank URL") << "a" << "  " << false << false;
        QTest::newRow("deferred") << "a" << "https://x" << true << false;
    }

    void canSave()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(bool, isDeferred);
        QFETCH(bool, canSave);
        MCPServerForm form = MCPServerForm::load({}, std::nullopt);
        form.name = name;
        form.url = url;
        form.isDeferred = isDeferred;
        QCOMPARE(form.canSave(), canSave);
    }

    void saveNewTrims_data()
    {
        QTest::addColumn<MCPAuthStyle>("style");
        QTest::addColumn<QString>("docs");
        QTest::addColumn<std::optional<QString>>("header");
        QTest::addColumn<std::optional<QString>>("storedDocs");
        using O = std::optional<QString>;
        QTest::newRow("header style keeps the trimmed name")
            << MCPAuthStyle::header << "  https://docs.example.test\n" << O(QStringLiteral("X-Key"))
            << O(QStringLiteral("https://docs.example.test"));
        QTest::newRow("bearer drops the header name") << MCPAuthStyle::bearer << "\n" << O() << O();
        QTest::newRow("none drops the header name") << MCPAuthStyle::none << "" << O() << O();
    }

    void saveNewTrims()
    {
        QFETCH(MCPAuthStyle, style);
        QFETCH(QString, docs);
        QFETCH(std::optional<QString>, header);
        QFETCH(std::optional<QString>, storedDocs);
        // Pasted values may carry line breaks; the key is kept as typed.
        MCPServerForm form = MCPServerForm::load({}, std::nullopt);
        form.name = QStringLiteral("\n Team \r\n");
        form.url = QStringLiteral("\thttps://x\n");
        form.authStyle = style;
        form.authHeaderName = QStringLiteral(" X-Key\n");
        form.docsURL = docs;
        form.apiKey = QStringLiteral(" key\n");
        const MCPServerConfig gone = custom();
        const MCPServerForm::Saved saved = form.save({gone}, QUuid::createUuid());
        QVERIFY(saved.isNew);
        const MCPServerConfig &server = saved.server;
        QVERIFY(server.id != gone.id);
        QCOMPARE(server.name, QStringLiteral("Team"));
        QCOMPARE(server.url, QStringLiteral("https://x"));
        QCOMPARE(server.apiKey, QStringLiteral(" key\n"));
        QCOMPARE(server.authStyle, style);
        QCOMPARE(server.authHeaderName, header);
        QCOMPARE(server.docsURL, storedDocs);
        QCOMPARE(server.transport, MCPTransport::http);
        QVERIFY(server.enabled);
        QCOMPARE(server.presetId, std::nullopt);
        QVERIFY(server.isEditable);
        QVERIFY(!server.isDeferred);
        QCOMPARE(server.lastCheckStatus, MCPCheckStatus::unknown);
        QCOMPARE(server.lastCheckMessage, QString());
    }

    void saveExisting_data()
    {
        QTest::addColumn<MCPServerConfig>("stored");
        QTest::addColumn<bool>("fieldsApplied");
        MCPServerConfig editablePreset = withPreset(custom(), QStringLiteral("github-remote"));
        MCPServerConfig lockedPreset = nmap();
        MCPServerConfig lockedCustom = custom(); // no preset: never locked
        lockedCustom.isEditable = false;
        QTest::newRow("custom") << custom() << true;
        QTest::newRow("editable preset") << editablePreset << true;
        QTest::newRow("locked preset: only switch and key") << lockedPreset << false;
        QTest::newRow("not editable but no preset") << lockedCustom << true;
        QTest::newRow("deferred stays off") << deferred(custom()) << true;
    }

    void saveExisting()
    {
        QFETCH(MCPServerConfig, stored);
        QFETCH(bool, fieldsApplied);
        MCPServerConfig loaded = stored;
        loaded.name = QStringLiteral("as loaded");
        // Saved from the server as it is now, not as the form loaded it.
        MCPServerForm form = MCPServerForm::load({loaded}, loaded.id);
        stored.lastCheckStatus = MCPCheckStatus::failed;
        stored.lastCheckMessage = QStringLiteral("refused");
        stored.transport = MCPTransport::sse;
        form.name = QStringLiteral(" New ");
        form.url = QStringLiteral(" https://new.example.test ");
        form.authStyle = MCPAuthStyle::header;
        form.authHeaderName = QStringLiteral(" X-New ");
        form.docsURL = QStringLiteral(" \n");
        form.apiKey = QStringLiteral(" typed ");
        form.enabled = true;

        const MCPServerForm::Saved saved = form.save({stored}, stored.id);
        QVERIFY(!saved.isNew);
        MCPServerConfig expected = stored;
        if (fieldsApplied) {
            expected.name = QStringLiteral("New");
            expected.url = QStringLiteral("https://new.example.test");
            expected.authStyle = MCPAuthStyle::header;
            expected.authHeaderName = QStringLiteral("X-New");
            expected.docsURL = QString(); // empty, not absent
        }
        expected.enabled = !stored.isDeferred;
        expected.apiKey = QStringLiteral(" typed ");
        QCOMPARE(saved.server, expected);
    }
};

QTEST_GUILESS_MAIN(TestMCPServerRules)
#include "tst_mcpserverrules.moc"
