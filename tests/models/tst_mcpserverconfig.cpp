#include "models/MCPServerConfig.h"

#include <QJsonDocument>
#include <QTest>

using qelt::Error;
using qelt::MCPAuthStyle;
using qelt::MCPCheckStatus;
using qelt::MCPServerConfig;
using qelt::MCPTransport;
namespace json = qelt::json;

Q_DECLARE_METATYPE(MCPAuthStyle)
Q_DECLARE_METATYPE(MCPServerConfig)

namespace {

const QString kNmapId = QStringLiteral("A1111111-1111-4111-8111-111111111108");
const QString kCodeScanId = QStringLiteral("A1111111-1111-4111-8111-111111111109");

qelt::Result<MCPServerConfig> decode(const QByteArray &body)
{
    return json::decodeAs<MCPServerConfig>(body);
}

// JSON written with single quotes, so it reads inline without escapes.
QByteArray quoted(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

QByteArray describe(const qelt::Result<MCPServerConfig> &result)
{
    return result.ok() ? QByteArray() : result.error().text.toUtf8();
}

QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

MCPServerConfig readyServer()
{
    MCPServerConfig server;
    server.name = QStringLiteral("Local");
    server.url = QStringLiteral("http://127.0.0.1:9000/mcp");
    server.enabled = true;
    server.authStyle = MCPAuthStyle::bearer;
    server.apiKey = QStringLiteral("key");
    return server;
}

} // namespace

class TestMCPServerConfig : public QObject
{
    Q_OBJECT

private slots:
    void emptyObjectTakesDefaults()
    {
        const auto first = decode("{}");
        QVERIFY2(first.ok(), describe(first));
        QVERIFY(!first->id.isNull());
        QCOMPARE(first->name, QString());
        QCOMPARE(first->url, QString());
        QCOMPARE(first->apiKey, QString());
        QCOMPARE(first->transport, MCPTransport::http);
        QCOMPARE(first->enabled, false);
        QCOMPARE(first->presetId, std::nullopt);
        QCOMPARE(first->authStyle, MCPAuthStyle::bearer);
        QCOMPARE(first->authHeaderName, std::nullopt);
        QCOMPARE(first->docsURL, std::nullopt);
        QCOMPARE(first->isEditable, true);
        QCOMPARE(first->isDeferred, false);
        QCOMPARE(first->lastCheckStatus, MCPCheckStatus::unknown);
        QCOMPARE(first->lastCheckMessage, QString());

        // Each entry without an id gets its own.
        const auto second = decode("{}");
        QVERIFY(second.ok());
        QVERIFY(second->id != first->id);
    }

    void nullValuesTakeDefaults()
    {
        const auto server = decode(quoted("{'id':null,'name':null,'transport':null,'url':null,'endpoint':null,"
                                          "'apiKey':null,'enabled':null,'presetId':null,'authStyle':null,"
                                          "'authHeaderName':null,'docsURL':null,'isEditable':null,'isDeferred':null,"
                                          "'lastCheckStatus':null,'lastCheckMessage':null,'args':null}"));
        QVERIFY2(server.ok(), describe(server));
        QVERIFY(!server->id.isNull());
        MCPServerConfig expected;
        expected.id = server->id;
        QCOMPARE(*server, expected);
    }

    void urlFromEndpoint_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("url");
        QTest::newRow("empty url, endpoint") << quoted("{'url':'','endpoint':'http://x/mcp'}") << QStringLiteral("http://x/mcp");
        QTest::newRow("null url, endpoint") << quoted("{'url':null,'endpoint':'http://x/mcp'}") << QStringLiteral("http://x/mcp");
        QTest::newRow("endpoint only") << quoted("{'endpoint':'http://x/mcp'}") << QStringLiteral("http://x/mcp");
        QTest::newRow("url wins") << quoted("{'url':'http://a/mcp','endpoint':'http://x/mcp'}") << QStringLiteral("http://a/mcp");
        QTest::newRow("url only") << quoted("{'url':'http://a/mcp'}") << QStringLiteral("http://a/mcp");
        QTest::newRow("neither") << QByteArray("{}") << QString();
    }
    void urlFromEndpoint()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, url);
        const auto server = decode(body);
        QVERIFY2(server.ok(), describe(server));
        QCOMPARE(server->url, url);
        QVERIFY(!server->toJson().contains(QStringLiteral("endpoint")));
    }

    void storedApiKeyIsDropped()
    {
        const auto server = decode(quoted("{'name':'Old','url':'http://a/mcp','apiKey':'secret'}"));
        QVERIFY2(server.ok(), describe(server));
        QVERIFY(server->apiKey.isEmpty());
        QVERIFY(!server->toJson().contains(QStringLiteral("apiKey")));
        QVERIFY(!MCPServerConfig::listToJson({*server}).contains("secret"));
    }

    void editableFollowsPreset_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("editable");
        QTest::newRow("preset, no flag") << QByteArray("{\"presetId\":\"nmap-local\"}") << false;
        QTest::newRow("no preset, no flag") << QByteArray("{}") << true;
        QTest::newRow("null preset, no flag") << QByteArray("{\"presetId\":null}") << true;
        QTest::newRow("preset, stored true") << QByteArray("{\"presetId\":\"nmap-local\",\"isEditable\":true}") << true;
        QTest::newRow("no preset, stored false") << QByteArray("{\"isEditable\":false}") << false;
        QTest::newRow("preset, null flag") << QByteArray("{\"presetId\":\"codescan-local\",\"isEditable\":null}") << false;
    }
    void editableFollowsPreset()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, editable);
        const auto server = decode(body);
        QVERIFY2(server.ok(), describe(server));
        QCOMPARE(server->isEditable, editable);
    }

    void refuses_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("key"); // the error names it first
        QTest::newRow("unknown transport") << QByteArray("{\"transport\":\"websocket\"}") << QStringLiteral("transport");
        QTest::newRow("unknown auth style") << QByteArray("{\"authStyle\":\"basic\"}") << QStringLiteral("authStyle");
        QTest::newRow("unknown check status") << QByteArray("{\"lastCheckStatus\":\"pending\"}") << QStringLiteral("lastCheckStatus");
        QTest::newRow("text for enabled") << QByteArray("{\"enabled\":\"yes\"}") << QStringLiteral("enabled");
        QTest::newRow("number for apiKey") << QByteArray("{\"apiKey\":5}") << QStringLiteral("apiKey");
        QTest::newRow("array for args") << QByteArray("{\"args\":[\"a\"]}") << QStringLiteral("args");
        QTest::newRow("number for name") << QByteArray("{\"name\":1}") << QStringLiteral("name");
        QTest::newRow("number for url") << QByteArray("{\"url\":1}") << QStringLiteral("url");
        QTest::newRow("number for endpoint") << quoted("{'url':'http://a','endpoint':1}") << QStringLiteral("endpoint");
        QTest::newRow("number for presetId") << QByteArray("{\"presetId\":3}") << QStringLiteral("presetId");
        QTest::newRow("bool for header name") << QByteArray("{\"authHeaderName\":false}") << QStringLiteral("authHeaderName");
        QTest::newRow("object for docs") << QByteArray("{\"docsURL\":{}}") << QStringLiteral("docsURL");
        QTest::newRow("text for isEditable") << QByteArray("{\"isEditable\":\"no\"}") << QStringLiteral("isEditable");
        QTest::newRow("number for isDeferred") << QByteArray("{\"isDeferred\":0}") << QStringLiteral("isDeferred");
        QTest::newRow("array for message") << QByteArray("{\"lastCheckMessage\":[]}") << QStringLiteral("lastCheckMessage");
        QTest::newRow("short id") << QByteArray("{\"id\":\"1234\"}") << QStringLiteral("id");
        QTest::newRow("empty id") << QByteArray("{\"id\":\"\"}") << QStringLiteral("id");
        QTest::newRow("number id") << QByteArray("{\"id\":1234}") << QStringLiteral("id");
        QTest::newRow("id in braces") << QByteArray("{\"id\":\"{A1111111-1111-4111-8111-111111111108}\"}") << QStringLiteral("id");
    }
    void refuses()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, key);
        const auto server = decode(body);
        QVERIFY(!server.ok());
        QCOMPARE(server.error().kind, Error::Kind::Decoding);
        QVERIFY2(server.error().text.startsWith(key + u':'), qPrintable(server.error().text));
    }

    void oneBadEntryFailsTheList()
    {
        const QByteArray body = quoted("[{'name':'fine','url':'http://a/mcp'},{'name':'bad','transport':'websocket'}]");
        const auto list = MCPServerConfig::listFromJson(body);
        QVERIFY(!list.ok());
        QCOMPARE(list.error().kind, Error::Kind::Decoding);
        QVERIFY2(list.error().text.startsWith(QStringLiteral("[1].transport:")), qPrintable(list.error().text));
    }

    void listFromJsonRefusesNonList_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("object") << QByteArray("{}");
        QTest::newRow("not JSON") << QByteArray("servers");
        QTest::newRow("null entry") << QByteArray("[null]");
    }
    void listFromJsonRefusesNonList()
    {
        QFETCH(QByteArray, body);
        const auto list = MCPServerConfig::listFromJson(body);
        QVERIFY(!list.ok());
        QCOMPARE(list.error().kind, Error::Kind::Decoding);
    }

    void idLetterCase()
    {
        const auto server = decode("{\"id\":\"a1111111-1111-4111-8111-111111111108\"}");
        QVERIFY2(server.ok(), describe(server));
        QCOMPARE(server->id, MCPServerConfig::kNmapPresetId);
        QCOMPARE(server->toJson().value(QStringLiteral("id")).toString(), kNmapId);
    }

    void toJsonKeys()
    {
        MCPServerConfig server = readyServer();
        server.apiKey = QStringLiteral("must-not-leak");
        const QJsonObject object = server.toJson();
        QCOMPARE(sortedKeys(object),
                 (QStringList{QStringLiteral("authStyle"), QStringLiteral("enabled"), QStringLiteral("id"), QStringLiteral("isDeferred"), QStringLiteral("isEditable"),
                              QStringLiteral("lastCheckMessage"), QStringLiteral("lastCheckStatus"), QStringLiteral("name"), QStringLiteral("transport"), QStringLiteral("url")}));
        const QJsonObject expected{
            {QStringLiteral("id"), server.id.toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("name"), QStringLiteral("Local")},
            {QStringLiteral("transport"), QStringLiteral("http")},
            {QStringLiteral("url"), QStringLiteral("http://127.0.0.1:9000/mcp")},
            {QStringLiteral("enabled"), true},
            {QStringLiteral("authStyle"), QStringLiteral("bearer")},
            {QStringLiteral("isEditable"), true},
            {QStringLiteral("isDeferred"), false},
            {QStringLiteral("lastCheckStatus"), QStringLiteral("unknown")},
            {QStringLiteral("lastCheckMessage"), QStringLiteral("")},
        };
        QCOMPARE(object, expected);
        const QString id = object.value(QStringLiteral("id")).toString();
        QCOMPARE(id, id.toUpper());

        server.presetId = QStringLiteral("nmap-local");
        server.authStyle = MCPAuthStyle::header;
        server.authHeaderName = QStringLiteral("X-Key");
        server.docsURL = QStringLiteral("https://example.org/docs");
        const QJsonObject withOptionals = server.toJson();
        QCOMPARE(withOptionals.size(), 13);
        QCOMPARE(withOptionals.value(QStringLiteral("presetId")).toString(), QStringLiteral("nmap-local"));
        QCOMPARE(withOptionals.value(QStringLiteral("authStyle")).toString(), QStringLiteral("header"));
        QCOMPARE(withOptionals.value(QStringLiteral("authHeaderName")).toString(), QStringLiteral("X-Key"));
        QCOMPARE(withOptionals.value(QStringLiteral("docsURL")).toString(), QStringLiteral("https://example.org/docs"));
        for (const QString &never : {QStringLiteral("apiKey"), QStringLiteral("endpoint"), QStringLiteral("args")})
            QVERIFY2(!withOptionals.contains(never), qPrintable(never));
    }

    void listRoundTripDropsOnlyApiKey()
    {
        MCPServerConfig custom;
        custom.name = QStringLiteral("Remote tools");
        custom.transport = MCPTransport::sse;
        custom.url = QStringLiteral("https://tools.example.org/sse");
        custom.apiKey = QStringLiteral("secret");
        custom.enabled = true;
        custom.authStyle = MCPAuthStyle::header;
        custom.authHeaderName = QStringLiteral("X-Api-Key");
        custom.isDeferred = true;
        custom.lastCheckStatus = MCPCheckStatus::failed;
        custom.lastCheckMessage = QStringLiteral("HTTP 401");

        MCPServerConfig stdio;
        stdio.transport = MCPTransport::stdio;
        stdio.authStyle = MCPAuthStyle::none;
        stdio.lastCheckStatus = MCPCheckStatus::ok;

        MCPServerConfig deferred;
        deferred.lastCheckStatus = MCPCheckStatus::deferred;
        deferred.isEditable = false;

        QList<MCPServerConfig> servers = MCPServerConfig::builtInPresets();
        servers << custom << stdio << deferred;

        const auto back = MCPServerConfig::listFromJson(MCPServerConfig::listToJson(servers));
        QVERIFY2(back.ok(), qPrintable(back.ok() ? QString() : back.error().text));

        QList<MCPServerConfig> expected = servers;
        for (MCPServerConfig &server : expected)
            server.apiKey.clear();
        QCOMPARE(back->size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(back->at(i) == expected.at(i), qPrintable(QString::number(i)));
    }

    void isReady_data()
    {
        QTest::addColumn<MCPServerConfig>("server");
        QTest::addColumn<bool>("ready");

        QTest::newRow("enabled bearer with key") << readyServer() << true;
        MCPServerConfig s = readyServer();
        s.apiKey = QStringLiteral("  ");
        QTest::newRow("enabled bearer, blank key") << s << false;
        s = readyServer();
        s.authStyle = MCPAuthStyle::none;
        s.apiKey.clear();
        QTest::newRow("enabled none, no key") << s << true;
        s = readyServer();
        s.enabled = false;
        QTest::newRow("disabled") << s << false;
        s = readyServer();
        s.isDeferred = true;
        QTest::newRow("deferred") << s << false;
        s = readyServer();
        s.url = QStringLiteral(" \t");
        QTest::newRow("blank URL") << s << false;
        s = readyServer();
        s.authStyle = MCPAuthStyle::none;
        s.url.clear();
        QTest::newRow("none, empty URL") << s << false;
        s = readyServer();
        s.authStyle = MCPAuthStyle::header;
        s.authHeaderName = QStringLiteral("");
        QTest::newRow("header, empty header name, key") << s << true;
        s.apiKey.clear();
        QTest::newRow("header, no key") << s << false;
    }
    void isReady()
    {
        QFETCH(MCPServerConfig, server);
        QFETCH(bool, ready);
        QCOMPARE(server.isReady(), ready);
    }

    void displayName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("URL's last part") << QString() << QStringLiteral("http://127.0.0.1:8742/mcp") << QStringLiteral("mcp");
        QTest::newRow("trailing slash") << QString() << QStringLiteral("http://127.0.0.1:8742/mcp/") << QStringLiteral("mcp");
        QTest::newRow("blank name") << QStringLiteral("   ") << QStringLiteral("http://127.0.0.1:8742/tools") << QStringLiteral("tools");
        QTest::newRow("nothing") << QString() << QString() << QStringLiteral("Untitled MCP server");
        QTest::newRow("name trimmed") << QStringLiteral("  My server ") << QStringLiteral("http://a/mcp") << QStringLiteral("My server");
        QTest::newRow("only slashes") << QString() << QStringLiteral("///") << QStringLiteral("///");
    }
    void displayName()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        MCPServerConfig server;
        server.name = name;
        server.url = url;
        QCOMPARE(server.displayName(), expected);
    }

    void builtInPresets()
    {
        const QList<MCPServerConfig> presets = MCPServerConfig::builtInPresets();
        QCOMPARE(presets.size(), 2);

        const struct
        {
            QString id, name, url, presetId;
        } expected[]{
            {kNmapId, QStringLiteral("Nmap Scanner (local)"), QStringLiteral("http://127.0.0.1:8742/mcp"), QStringLiteral("nmap-local")},
            {kCodeScanId, QStringLiteral("Code Scanner (Semgrep, local)"), QStringLiteral("http://127.0.0.1:8743/mcp"), QStringLiteral("codescan-local")},
        };
        for (int i = 0; i < 2; ++i) {
            const MCPServerConfig &preset = presets.at(i);
            QCOMPARE(json::uuidText(preset.id), expected[i].id);
            QCOMPARE(preset.name, expected[i].name);
            QCOMPARE(preset.url, expected[i].url);
            QCOMPARE(preset.presetId, std::optional<QString>(expected[i].presetId));
            QCOMPARE(preset.transport, MCPTransport::http);
            QCOMPARE(preset.authStyle, MCPAuthStyle::bearer);
            QCOMPARE(preset.authHeaderName, std::nullopt);
            QCOMPARE(preset.enabled, false);
            QCOMPARE(preset.isEditable, false);
            QCOMPARE(preset.isDeferred, false);
            QCOMPARE(preset.lastCheckStatus, MCPCheckStatus::unknown);
            QCOMPARE(preset.lastCheckMessage, QString());
            QVERIFY(preset.apiKey.isEmpty());
            QVERIFY(preset.docsURL.has_value());
            const QUrl docs(*preset.docsURL);
            QCOMPARE(docs.scheme(), QStringLiteral("https"));
            QCOMPARE(docs.host(), QStringLiteral("github.com"));
        }
        QCOMPARE(presets.at(0).id, MCPServerConfig::kNmapPresetId);
        QCOMPARE(presets.at(1).id, MCPServerConfig::kCodeScanPresetId);
    }

    void managedPresetIds()
    {
        QCOMPARE(MCPServerConfig::managedPresetIds(), (QSet<QString>{QStringLiteral("nmap-local"), QStringLiteral("codescan-local")}));
        for (const MCPServerConfig &preset : MCPServerConfig::builtInPresets())
            QVERIFY(MCPServerConfig::managedPresetIds().contains(*preset.presetId));
    }
};

QTEST_GUILESS_MAIN(TestMCPServerConfig)
#include "tst_mcpserverconfig.moc"
