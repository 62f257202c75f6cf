#include "services/QELTAPIClient.h"
#include "foundation/ErrorText.h"
#include "foundation/SecretText.h"
#include "services/TransferWatch.h"
#include "services/wire/PreviewWire.h"
#include "support/AwaitResult.h"
#include "support/FakeGateway.h"
#include "support/ReservedPort.h"
#include "support/TreePaths.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

using qelt::CancellationToken;
using qelt::Error;
using qelt::QELTAPIClient;
using qelt::Result;
using qelt::test::FakeGateway;
namespace json = qelt::json;

using Items = QELTAPIClient::QueryItems;
using Kind = Error::Kind;

namespace {

using qelt::test::await;

// The secret part of an OpenRouter key: 64 hexadecimal digits.
const QByteArray kKey = QByteArray("0123456789abcdef").repeated(4);

QString describe(const Error &error)
{
    return QStringLiteral("kind %1: %2").arg(int(error.kind)).arg(error.text);
}

// For QVERIFY2, which builds its message even when the check passes.
template<typename T>
QByteArray why(const Result<T> &result)
{
    return result ? QByteArray() : describe(result.error()).toUtf8();
}

QByteArray fixture(const QString &name)
{
    QFile file(qelt::test::fixturesDir(u"/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// Decodes a query the way the gateway's web framework does ("+" is a blank),
// so only a value sent percent-encoded survives intact.
Items decodeQuery(const QByteArray &raw)
{
    Items items;
    if (raw.isEmpty())
        return items;
    for (const QByteArray &pair : raw.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        const QByteArray name = equals < 0 ? pair : pair.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        const auto decode = [](QByteArray part) {
            return QString::fromUtf8(QByteArray::fromPercentEncoding(part.replace('+', ' ')));
        };
        items.append({decode(name), decode(value)});
    }
    return items;
}

QString joinItems(const Items &items)
{
    QStringList pairs;
    for (const auto &[name, value] : items)
        pairs.append(name + u'=' + value);
    return pairs.join(u'&');
}

// A port held for this program but never listened on: connecting to it is refused.
quint16 closedPort()
{
    static const qelt::test::ReservedPort held;
    return held.port();
}

QELTAPIClient::Timeouts timeouts(int getIdleMs, int bodyIdleMs, int totalMs)
{
    QELTAPIClient::Timeouts t;
    t.getIdle = std::chrono::milliseconds(getIdleMs);
    t.bodyIdle = std::chrono::milliseconds(bodyIdleMs);
    t.streamIdle = std::chrono::milliseconds(totalMs);
    t.total = std::chrono::milliseconds(totalMs);
    return t;
}

// One operation run against a base URL; the verdict is empty when it
// succeeded and decoded the gateway's answer into the expected record.
struct Call
{
    std::function<QString(QELTAPIClient &, const QString &base, const QByteArray &answer)> run;
    // Runs it and gives the error, or nullopt on success.
    std::function<std::optional<Error>(QELTAPIClient &, const QString &base)> errorOf;
};

template<typename T, typename Op>
Call expect(Op op)
{
    Call call;
    call.run = [op](QELTAPIClient &client, const QString &base, const QByteArray &answer) -> QString {
        auto result = await(op(client, base));
        if (!result)
            return QStringLiteral("failed with ") + describe(result.error());
        if constexpr (!std::is_void_v<T>) {
            const auto wanted = json::decodeAs<T>(answer);
            if (!wanted)
                return QStringLiteral("the answer itself does not decode: ") + wanted.error().text;
            if (!(*result == *wanted))
                return QStringLiteral("decoded record differs from the answer");
        }
        return {};
    };
    call.errorOf = [op](QELTAPIClient &client, const QString &base) -> std::optional<Error> {
        auto result = await(op(client, base));
        if (result)
            return std::nullopt;
        return result.error();
    };
    return call;
}

Call healthCall()
{
    return expect<qelt::HealthResponse>([](QELTAPIClient &c, const QString &b) { return c.health(b); });
}

Call deleteSessionCall(const QString &id = QStringLiteral("s-1"))
{
    return expect<void>([id](QELTAPIClient &c, const QString &b) { return c.deleteSession(b, id); });
}

QList<QPair<QByteArray, Call>> validateOnlyCalls()
{
    return {
        {"deleteSession", deleteSessionCall()},
        {"deleteAllSessions", expect<void>([](QELTAPIClient &c, const QString &b) { return c.deleteAllSessions(b); })},
        {"deleteClassification",
         expect<void>([](QELTAPIClient &c, const QString &b) { return c.deleteClassification(b, QStringLiteral("c-1")); })},
        {"deleteStoreRecord",
         expect<void>([](QELTAPIClient &c, const QString &b) { return c.deleteStoreRecord(b, QStringLiteral("r-1")); })},
    };
}

QByteArray compactJson(const QByteArray &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    return document.isNull() ? text : document.toJson(QJsonDocument::Compact);
}

} // namespace

Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Error::Kind)

class TestAPIClient : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeGateway> gateway;
    std::unique_ptr<QELTAPIClient> client;

    QString base() const { return gateway->baseUrl(); }
    void answerEverything(int status, const QByteArray &body, const QByteArray &contentType = "application/json")
    {
        gateway->setFallback([=](const FakeGateway::Request &, FakeGateway::Responder &responder) {
            responder.send(status, body, contentType);
        });
    }
    void useClient(QELTAPIClient::Timeouts t)
    {
        client = std::make_unique<QELTAPIClient>(t);
        client->network()->setProxy(QNetworkProxy::NoProxy);
    }

private slots:
    void init()
    {
        // Any warning fails, except the one Qt 6.4 gives when a reply is
        // aborted while its HTTP error status is still on the way.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!QNetworkReplyImplPrivate::error: Internal problem)")));
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
        answerEverything(200, fixture(QStringLiteral("health.json")));
        // Long enough never to fire in a passing test, short enough to end a hung one.
        useClient(timeouts(20000, 20000, 20000));
    }
    void cleanup()
    {
        client.reset();
        gateway.reset();
    }

    // --- URL rules -----------------------------------------------------------

    void joinsBaseURLAndPath_data()
    {
        QTest::addColumn<QString>("baseTemplate"); // %1: the gateway's port
        QTest::addColumn<QByteArray>("path");

        QTest::newRow("plain") << QStringLiteral("http://127.0.0.1:%1") << QByteArray("/health");
        QTest::newRow("one trailing slash") << QStringLiteral("http://127.0.0.1:%1/") << QByteArray("/health");
        QTest::newRow("several trailing slashes") << QStringLiteral("http://127.0.0.1:%1///") << QByteArray("/health");
        QTest::newRow("leading slashes") << QStringLiteral("//http://127.0.0.1:%1/") << QByteArray("/health");
        QTest::newRow("blanks and line breaks") << QStringLiteral(" \t\r\n http://127.0.0.1:%1/ \n\r\n") << QByteArray("/health");
        QTest::newRow("path prefix") << QStringLiteral("http://127.0.0.1:%1/gw/") << QByteArray("/gw/health");
        QTest::newRow("nested prefix, slashes and blanks") << QStringLiteral("\n http://127.0.0.1:%1/a/gw// \t")
                                                           << QByteArray("/a/gw/health");
    }
    void joinsBaseURLAndPath()
    {
        QFETCH(QString, baseTemplate);
        QFETCH(QByteArray, path);
        const QString baseURL = baseTemplate.arg(gateway->port());

        const auto joined = QELTAPIClient::url(baseURL, QStringLiteral("/health"));
        QVERIFY(joined);
        QCOMPARE(joined->toString(), base() + QString::fromLatin1(path));

        QCOMPARE(healthCall().run(*client, baseURL, fixture(QStringLiteral("health.json"))), QString());
        QCOMPARE(gateway->requestCount(), 1);
        QCOMPARE(gateway->lastRequest().path, path);
        QVERIFY(!gateway->lastRequest().hasQuery);
    }

    void refusesInvalidBaseURL_data()
    {
        QTest::addColumn<QString>("baseTemplate");
        QTest::newRow("blank in host") << QStringLiteral("http://exa mple.com");
        QTest::newRow("unclosed IPv6 bracket") << QStringLiteral("http://[::1");
        // These two point at the gateway, so anything sent would be recorded.
        QTest::newRow("blank in path") << QStringLiteral("http://127.0.0.1:%1/g w");
        QTest::newRow("broken percent escape") << QStringLiteral("http://127.0.0.1:%1/gw%zz");
    }
    void refusesInvalidBaseURL()
    {
        QFETCH(QString, baseTemplate);
        const QString baseURL = baseTemplate.contains(QStringLiteral("%1")) ? baseTemplate.arg(gateway->port()) : baseTemplate;

        const auto joined = QELTAPIClient::url(baseURL, QStringLiteral("/health"));
        QVERIFY(!joined);
        QCOMPARE(joined.error().text, QStringLiteral("Invalid gateway URL"));
        QCOMPARE(joined.error().kind, Kind::InvalidURL);
        QVERIFY(!QELTAPIClient::url(baseURL, QStringLiteral("/v1/models/catalog"), {{QStringLiteral("q"), QStringLiteral("x")}}));

        const QList<Call> calls{
            healthCall(),
            deleteSessionCall(),
            expect<qelt::ModelPricingResponseDTO>(
                [](QELTAPIClient &c, const QString &b) { return c.modelPricing(b, {QStringLiteral("a")}, true); }),
            expect<qelt::StoreStatusDTO>([](QELTAPIClient &c, const QString &b) { return c.storeCheck(b); }),
            expect<qelt::SessionDetailDTO>([](QELTAPIClient &c, const QString &b) {
                return c.put<qelt::SessionDetailDTO>(b, QStringLiteral("/v1/sessions"), qelt::SessionUpsertDTO{});
            }),
        };
        for (const Call &call : calls) {
            const auto error = call.errorOf(*client, baseURL);
            QVERIFY(error);
            QCOMPARE(error->text, QStringLiteral("Invalid gateway URL"));
            QCOMPARE(error->kind, Kind::InvalidURL);
        }
        // A request that had gone out would have reached the gateway before this one.
        QCOMPARE(healthCall().run(*client, base(), fixture(QStringLiteral("health.json"))), QString());
        QCOMPARE(gateway->requestCount(), 1);
        QCOMPARE(gateway->lastRequest().path, QByteArray("/health"));
    }

    void pathSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("segment");
        QTest::newRow("plain") << QStringLiteral("abc") << QStringLiteral("abc");
        QTest::newRow("delimiters and blank") << QStringLiteral("a/b?c#d e") << QStringLiteral("a%2Fb%3Fc%23d%20e");
        QTest::newRow("percent sign") << QStringLiteral("%2e%2e") << QStringLiteral("%252e%252e");
        QTest::newRow("non-ASCII") << QStringLiteral("caf\u00e9") << QStringLiteral("caf%C3%A9");
        QTest::newRow("three dots") << QStringLiteral("...") << QStringLiteral("...");
    }
    void pathSegment()
    {
        QFETCH(QString, id);
        QFETCH(QString, segment);
        const auto encoded = QELTAPIClient::pathSegment(id);
        QVERIFY(encoded);
        QCOMPARE(*encoded, segment);

        // It arrives as one segment of the session route.
        answerEverything(200, fixture(QStringLiteral("session_detail.json")));
        const auto call = expect<qelt::SessionDetailDTO>(
            [id](QELTAPIClient &c, const QString &b) { return c.session(b, id); });
        QCOMPARE(call.run(*client, base() + QStringLiteral("/gw"), fixture(QStringLiteral("session_detail.json"))), QString());
        QCOMPARE(gateway->requestCount(), 1);
        QCOMPARE(gateway->lastRequest().method, QByteArray("GET"));
        QCOMPARE(gateway->lastRequest().rawTarget, "/gw/v1/sessions/" + segment.toLatin1());
    }

    void refusesUnsafeIds_data()
    {
        QTest::addColumn<Call>("call");
        const QList<QPair<QByteArray, QString>> ids{{"empty", QString()}, {"dot", QStringLiteral(".")}, {"dot dot", QStringLiteral("..")}};
        for (const auto &[label, id] : ids) {
            const QString theId = id;
            QTest::addRow("session, %s", label.constData())
                << expect<qelt::SessionDetailDTO>([theId](QELTAPIClient &c, const QString &b) { return c.session(b, theId); });
            QTest::addRow("deleteSession, %s", label.constData()) << deleteSessionCall(theId);
            QTest::addRow("updateClassification, %s", label.constData())
                << expect<qelt::ClassificationRecordDTO>([theId](QELTAPIClient &c, const QString &b) {
                       return c.updateClassification(b, theId, qelt::ClassificationUpdateDTO{});
                   });
            QTest::addRow("deleteClassification, %s", label.constData())
                << expect<void>([theId](QELTAPIClient &c, const QString &b) { return c.deleteClassification(b, theId); });
            QTest::addRow("deleteStoreRecord, %s", label.constData())
                << expect<void>([theId](QELTAPIClient &c, const QString &b) { return c.deleteStoreRecord(b, theId); });
        }
    }
    void refusesUnsafeIds()
    {
        QFETCH(Call, call);
        const auto error = call.errorOf(*client, base());
        QVERIFY(error);
        QCOMPARE(error->text, QStringLiteral("Invalid gateway URL"));
        QCOMPARE(error->kind, Kind::InvalidURL);
        QCOMPARE(healthCall().run(*client, base(), fixture(QStringLiteral("health.json"))), QString());
        QCOMPARE(gateway->requestCount(), 1);
        QCOMPARE(gateway->lastRequest().path, QByteArray("/health"));
    }

    void encodesQueryItems_data()
    {
        QTest::addColumn<QString>("baseTemplate");
        QTest::addColumn<Items>("items");

        const QString plain = QStringLiteral("http://127.0.0.1:%1");
        QTest::newRow("plus") << plain << Items{{QStringLiteral("q"), QStringLiteral("a+b")}};
        QTest::newRow("ampersand and equals") << plain << Items{{QStringLiteral("q"), QStringLiteral("a&b=c")}};
        QTest::newRow("hash") << plain << Items{{QStringLiteral("q"), QStringLiteral("#tag")}};
        QTest::newRow("blanks") << plain << Items{{QStringLiteral("q"), QStringLiteral(" two  words ")}};
        QTest::newRow("non-ASCII") << plain << Items{{QStringLiteral("q"), QStringLiteral("caf\u00e9 \u6771\u4eac \U0001F389")}};
        QTest::newRow("percent and slash") << plain << Items{{QStringLiteral("q"), QStringLiteral("100%/x,y")}};
        QTest::newRow("name needs encoding") << plain << Items{{QStringLiteral("a b&c=+"), QStringLiteral("v")}};
        QTest::newRow("order and repeats kept")
            << plain << Items{{QStringLiteral("b"), QStringLiteral("1")}, {QStringLiteral("a"), QStringLiteral("2")}, {QStringLiteral("b"), QStringLiteral("3")}};
        QTest::newRow("empty value") << plain << Items{{QStringLiteral("q"), QString()}};
        QTest::newRow("no items") << plain << Items{};
        QTest::newRow("base query replaced") << QStringLiteral("http://127.0.0.1:%1/gw?old=1&x=2") << Items{{QStringLiteral("q"), QStringLiteral("v")}};
        QTest::newRow("base query dropped") << QStringLiteral("http://127.0.0.1:%1/gw?old=1") << Items{};
    }
    void encodesQueryItems()
    {
        QFETCH(QString, baseTemplate);
        QFETCH(Items, items);

        const auto target = QELTAPIClient::url(baseTemplate.arg(gateway->port()), QStringLiteral("/v1/models/catalog"), items);
        QVERIFY(target);
        QCOMPARE(target->hasQuery(), !items.isEmpty());
        QVERIFY(!target->toString(QUrl::FullyEncoded).contains(u'?') || !items.isEmpty());

        const auto answer = await(client->get(*target));
        QVERIFY2(answer, why(answer).constData());
        QCOMPARE(gateway->requestCount(), 1);
        const FakeGateway::Request request = gateway->lastRequest();
        QCOMPARE(request.hasQuery, !items.isEmpty());
        QVERIFY(!request.rawTarget.contains('?') || !items.isEmpty());
        QCOMPARE(decodeQuery(request.rawQuery), items);
        // Only the separators stay literal.
        QCOMPARE(request.rawQuery.count('&'), qMax<qsizetype>(0, items.size() - 1));
        QCOMPARE(request.rawQuery.count('='), items.size());
        QVERIFY(!request.rawQuery.contains('+'));
        QVERIFY(!request.rawQuery.contains(' '));
        QVERIFY(!request.rawQuery.contains('#'));
    }

    // --- every operation on the wire ----------------------------------------

    void operations_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("query");          // decoded; empty: no "?" at all
        QTest::addColumn<QByteArray>("contentType"); // empty: no such header
        QTest::addColumn<QByteArray>("body");        // JSON; empty: no body
        QTest::addColumn<QByteArray>("answer");

        const QByteArray none;
        const QByteArray jsonType = "application/json";
        using namespace qelt;

        QTest::newRow("health") << healthCall() << QByteArray("GET") << QByteArray("/health") << QString() << none
                                << none << fixture(QStringLiteral("health.json"));
        QTest::newRow("contextLimits")
            << expect<ContextLimitsDTO>([](QELTAPIClient &c, const QString &b) { return c.contextLimits(b); })
            << QByteArray("GET") << QByteArray("/v1/meta/limits") << QString() << none << none << fixture(QStringLiteral("limits.json"));
        QTest::newRow("sessions")
            << expect<QList<SessionSummaryDTO>>([](QELTAPIClient &c, const QString &b) { return c.sessions(b); })
            << QByteArray("GET") << QByteArray("/v1/sessions") << QString() << none << none << fixture(QStringLiteral("sessions.json"));
        QTest::newRow("session")
            << expect<SessionDetailDTO>([](QELTAPIClient &c, const QString &b) { return c.session(b, QStringLiteral("s-42")); })
            << QByteArray("GET") << QByteArray("/v1/sessions/s-42") << QString() << none << none
            << fixture(QStringLiteral("session_detail.json"));
        QTest::newRow("upsertSession")
            << expect<SessionDetailDTO>([](QELTAPIClient &c, const QString &b) {
                   return c.upsertSession(b, SessionUpsertDTO{QStringLiteral("s-42"), QStringLiteral("Plan"), {APIChatMessage{QStringLiteral("user"), QStringLiteral("hi")}}});
               })
            << QByteArray("PUT") << QByteArray("/v1/sessions") << QString() << jsonType
            << QByteArray("{\"id\":\"s-42\",\"title\":\"Plan\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}")
            << fixture(QStringLiteral("session_detail.json"));
        QTest::newRow("deleteSession") << deleteSessionCall(QStringLiteral("s-42")) << QByteArray("DELETE")
                                       << QByteArray("/v1/sessions/s-42") << QString() << none << none << none;
        QTest::newRow("deleteAllSessions")
            << expect<void>([](QELTAPIClient &c, const QString &b) { return c.deleteAllSessions(b); })
            << QByteArray("DELETE") << QByteArray("/v1/sessions") << QString() << none << none << QByteArray("{\"ok\":true}");
        QTest::newRow("preferences")
            << expect<PreferencesSnapshotDTO>([](QELTAPIClient &c, const QString &b) { return c.preferences(b); })
            << QByteArray("GET") << QByteArray("/v1/preferences") << QString() << none << none
            << fixture(QStringLiteral("preferences_snapshot.json"));
        QTest::newRow("updateClassification")
            << expect<ClassificationRecordDTO>([](QELTAPIClient &c, const QString &b) {
                   ClassificationUpdateDTO update;
                   update.category = RouteCategory::security;
                   update.accuracy = 0.75;
                   update.model = QStringLiteral("openai/gpt-4o");
                   return c.updateClassification(b, QStringLiteral("c-7"), update);
               })
            << QByteArray("PATCH") << QByteArray("/v1/preferences/classifications/c-7") << QString() << jsonType
            << QByteArray("{\"category\":\"security\",\"accuracy\":0.75,\"model\":\"openai/gpt-4o\",\"remove_accuracy\":false}")
            << QByteArray("{\"id\":\"c-7\",\"prompt\":\"Check this\",\"fingerprint\":\"fp\",\"category\":\"security\","
                          "\"model\":\"openai/gpt-4o\",\"accuracy\":0.75,\"prompt_snippet\":\"Check\","
                          "\"category_overridden\":true}");
        QTest::newRow("deleteClassification")
            << expect<void>([](QELTAPIClient &c, const QString &b) { return c.deleteClassification(b, QStringLiteral("c-7")); })
            << QByteArray("DELETE") << QByteArray("/v1/preferences/classifications/c-7") << QString() << none << none
            << none;
        QTest::newRow("storeStats")
            << expect<StoreStatsDTO>([](QELTAPIClient &c, const QString &b) { return c.storeStats(b); })
            << QByteArray("GET") << QByteArray("/v1/store/stats") << QString() << none << none
            << fixture(QStringLiteral("store_stats.json"));
        QTest::newRow("storeStatus, check")
            << expect<StoreStatusDTO>([](QELTAPIClient &c, const QString &b) { return c.storeStatus(b, true); })
            << QByteArray("GET") << QByteArray("/v1/store/status") << QStringLiteral("check=true") << none << none
            << fixture(QStringLiteral("store_status.json"));
        QTest::newRow("storeStatus, no check")
            << expect<StoreStatusDTO>([](QELTAPIClient &c, const QString &b) { return c.storeStatus(b, false); })
            << QByteArray("GET") << QByteArray("/v1/store/status") << QStringLiteral("check=false") << none << none
            << fixture(QStringLiteral("store_status.json"));
        QTest::newRow("storeCheck")
            << expect<StoreStatusDTO>([](QELTAPIClient &c, const QString &b) { return c.storeCheck(b); })
            << QByteArray("POST") << QByteArray("/v1/store/check") << QString() << jsonType << none
            << fixture(QStringLiteral("store_status.json"));
        QTest::newRow("storeRecords")
            << expect<QList<StoreRecordDTO>>([](QELTAPIClient &c, const QString &b) { return c.storeRecords(b); })
            << QByteArray("GET") << QByteArray("/v1/store/records") << QString() << none << none
            << fixture(QStringLiteral("store_records.json"));
        QTest::newRow("deleteStoreRecord")
            << expect<void>([](QELTAPIClient &c, const QString &b) { return c.deleteStoreRecord(b, QStringLiteral("r-9")); })
            << QByteArray("DELETE") << QByteArray("/v1/store/records/r-9") << QString() << none << none << none;
        QTest::newRow("deleteAllStoreRecords")
            << expect<StoreDeleteAllResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.deleteAllStoreRecords(b, false); })
            << QByteArray("DELETE") << QByteArray("/v1/store/records") << QString() << none << none
            << fixture(QStringLiteral("store_delete_all.json"));
        QTest::newRow("deleteAllStoreRecords, with wins")
            << expect<StoreDeleteAllResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.deleteAllStoreRecords(b, true); })
            << QByteArray("DELETE") << QByteArray("/v1/store/records") << QStringLiteral("include_wins=true") << none << none
            << fixture(QStringLiteral("store_delete_all.json"));
        QTest::newRow("openRouterKeyStatus")
            << expect<OpenRouterKeyStatusDTO>([](QELTAPIClient &c, const QString &b) { return c.openRouterKeyStatus(b); })
            << QByteArray("GET") << QByteArray("/v1/settings/openrouter-key") << QString() << none << none
            << fixture(QStringLiteral("openrouter_key_status.json"));
        QTest::newRow("clearOpenRouterKey")
            << expect<OpenRouterKeyStatusDTO>([](QELTAPIClient &c, const QString &b) { return c.clearOpenRouterKey(b); })
            << QByteArray("DELETE") << QByteArray("/v1/settings/openrouter-key") << QString() << none << none
            << QByteArray("{\"configured\":false,\"required\":true,\"masked_key\":\"\"}");
        QTest::newRow("checkOpenRouterConnection")
            << expect<OpenRouterConnectionStatusDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.checkOpenRouterConnection(b); })
            << QByteArray("POST") << QByteArray("/v1/settings/openrouter-key/check") << QString() << jsonType << none
            << fixture(QStringLiteral("openrouter_connection_status.json"));

        const QByteArray mcpAnswer = fixture(QStringLiteral("mcp_check_response.json"));
        QTest::newRow("checkMCPServer, header key")
            << expect<MCPCheckResponseDTO>([](QELTAPIClient &c, const QString &b) {
                   return c.checkMCPServer(b, QStringLiteral("https://mcp.example/sse"), QStringLiteral("header"), QStringLiteral("X-Api-Key"), QStringLiteral("sk-1"));
               })
            << QByteArray("POST") << QByteArray("/v1/mcp/check") << QString() << jsonType
            << QByteArray("{\"url\":\"https://mcp.example/sse\",\"auth_style\":\"header\","
                          "\"auth_header_name\":\"X-Api-Key\",\"api_key\":\"sk-1\"}")
            << mcpAnswer;
        QTest::newRow("checkMCPServer, empty key left out")
            << expect<MCPCheckResponseDTO>([](QELTAPIClient &c, const QString &b) {
                   return c.checkMCPServer(b, QStringLiteral("https://mcp.example/sse"), QStringLiteral("none"), std::nullopt, QString());
               })
            << QByteArray("POST") << QByteArray("/v1/mcp/check") << QString() << jsonType
            << QByteArray("{\"url\":\"https://mcp.example/sse\",\"auth_style\":\"none\"}") << mcpAnswer;
        QTest::newRow("checkMCPServer, blank key sent as is")
            << expect<MCPCheckResponseDTO>([](QELTAPIClient &c, const QString &b) {
                   return c.checkMCPServer(b, QStringLiteral("https://mcp.example/sse"), QStringLiteral("bearer"), std::nullopt, QStringLiteral("   "));
               })
            << QByteArray("POST") << QByteArray("/v1/mcp/check") << QString() << jsonType
            << QByteArray("{\"url\":\"https://mcp.example/sse\",\"auth_style\":\"bearer\",\"api_key\":\"   \"}")
            << mcpAnswer;

        const QByteArray pricing = fixture(QStringLiteral("model_pricing.json"));
        QTest::newRow("modelPricing, ids")
            << expect<ModelPricingResponseDTO>([](QELTAPIClient &c, const QString &b) {
                   return c.modelPricing(b, {QStringLiteral(" openai/gpt-4o "), QString(), QStringLiteral("  "), QStringLiteral("anthropic/claude-3"),
                                             QStringLiteral("openai/gpt-4o")},
                                         false);
               })
            << QByteArray("GET") << QByteArray("/v1/models/pricing")
            << QStringLiteral("ids=openai/gpt-4o,anthropic/claude-3,openai/gpt-4o") << none << none << pricing;
        QTest::newRow("modelPricing, ids and refresh")
            << expect<ModelPricingResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.modelPricing(b, {QStringLiteral("b"), QStringLiteral("a")}, true); })
            << QByteArray("GET") << QByteArray("/v1/models/pricing") << QStringLiteral("ids=b,a&refresh=true") << none << none
            << pricing;
        QTest::newRow("modelPricing, refresh only")
            << expect<ModelPricingResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.modelPricing(b, {QStringLiteral(" ")}, true); })
            << QByteArray("GET") << QByteArray("/v1/models/pricing") << QStringLiteral("refresh=true") << none << none << pricing;
        QTest::newRow("modelPricing, neither")
            << expect<ModelPricingResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.modelPricing(b, {QString(), QStringLiteral("\t")}, false); })
            << QByteArray("GET") << QByteArray("/v1/models/pricing") << QString() << none << none << pricing;

        const QByteArray catalog = fixture(QStringLiteral("catalog.json"));
        QTest::newRow("openRouterCatalog, query")
            << expect<OpenRouterCatalogResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.openRouterCatalog(b, QStringLiteral("  gpt 4o \n"), false); })
            << QByteArray("GET") << QByteArray("/v1/models/catalog") << QStringLiteral("q=gpt 4o") << none << none << catalog;
        QTest::newRow("openRouterCatalog, query and refresh")
            << expect<OpenRouterCatalogResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.openRouterCatalog(b, QStringLiteral("claude"), true); })
            << QByteArray("GET") << QByteArray("/v1/models/catalog") << QStringLiteral("q=claude&refresh=true") << none << none
            << catalog;
        QTest::newRow("openRouterCatalog, blank query")
            << expect<OpenRouterCatalogResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.openRouterCatalog(b, QStringLiteral("   "), false); })
            << QByteArray("GET") << QByteArray("/v1/models/catalog") << QString() << none << none << catalog;
        QTest::newRow("openRouterCatalog, refresh only")
            << expect<OpenRouterCatalogResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.openRouterCatalog(b, QString(), true); })
            << QByteArray("GET") << QByteArray("/v1/models/catalog") << QStringLiteral("refresh=true") << none << none << catalog;

        const QByteArray rankings = fixture(QStringLiteral("rankings_weekly.json"));
        QTest::newRow("openRouterWeeklyRankings")
            << expect<OpenRouterWeeklyRankingsResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.openRouterWeeklyRankings(b, 25, false); })
            << QByteArray("GET") << QByteArray("/v1/models/rankings/weekly") << QStringLiteral("limit=25") << none << none
            << rankings;
        QTest::newRow("openRouterWeeklyRankings, zero and refresh")
            << expect<OpenRouterWeeklyRankingsResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.openRouterWeeklyRankings(b, 0, true); })
            << QByteArray("GET") << QByteArray("/v1/models/rankings/weekly") << QStringLiteral("limit=0&refresh=true") << none
            << none << rankings;
        QTest::newRow("openRouterWeeklyRankings, negative")
            << expect<OpenRouterWeeklyRankingsResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.openRouterWeeklyRankings(b, -3, false); })
            << QByteArray("GET") << QByteArray("/v1/models/rankings/weekly") << QStringLiteral("limit=-3") << none << none
            << rankings;

        QTest::newRow("generic post")
            << expect<PreviewResponse>([](QELTAPIClient &c, const QString &b) {
                   PreviewRequest request;
                   request.prompt = QStringLiteral("Explain TLS");
                   request.temperature = 0.5;
                   return c.post<PreviewResponse>(b, QStringLiteral("/v1/preview"), request);
               })
            << QByteArray("POST") << QByteArray("/v1/preview") << QString() << jsonType
            << QByteArray("{\"prompt\":\"Explain TLS\",\"temperature\":0.5,\"route_mode\":\"auto\","
                          "\"enhance_alternatives\":true,\"skip_analysis_on_judgement\":false,\"update_judgement\":false}")
            << fixture(QStringLiteral("preview_response.json"));
        QTest::newRow("generic put")
            << expect<SessionDetailDTO>([](QELTAPIClient &c, const QString &b) {
                   return c.put<SessionDetailDTO>(b, QStringLiteral("/v1/sessions"), SessionUpsertDTO{std::nullopt, QStringLiteral("T"), {}});
               })
            << QByteArray("PUT") << QByteArray("/v1/sessions") << QString() << jsonType
            << QByteArray("{\"title\":\"T\",\"messages\":[]}") << fixture(QStringLiteral("session_detail.json"));
        QTest::newRow("generic patch")
            << expect<StoreStatsDTO>([](QELTAPIClient &c, const QString &b) {
                   return c.patch<StoreStatsDTO>(b, QStringLiteral("/v1/store/retention"), StoreRetentionUpdateDTO{250});
               })
            << QByteArray("PATCH") << QByteArray("/v1/store/retention") << QString() << jsonType
            << QByteArray("{\"retention\":250}") << fixture(QStringLiteral("store_stats.json"));
    }
    void operations()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QString, query);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, answer);

        answerEverything(200, answer);
        // Through a path prefix, so a route that drops the base path shows.
        QCOMPARE(call.run(*client, base() + QStringLiteral("/gw/"), answer), QString());

        QCOMPARE(gateway->requestCount(), 1);
        const FakeGateway::Request request = gateway->lastRequest();
        QCOMPARE(request.method, method);
        QCOMPARE(request.path, "/gw" + path);
        QCOMPARE(request.hasQuery, !query.isEmpty());
        QCOMPARE(joinItems(decodeQuery(request.rawQuery)), query);
        QCOMPARE(request.hasHeader("Content-Type"), !contentType.isEmpty());
        QCOMPARE(request.header("Content-Type"), contentType);
        if (body.isEmpty()) {
            QCOMPARE(request.body, QByteArray());
        } else {
            QVERIFY2(request.json().isObject(), request.body.constData());
            QCOMPARE(QJsonDocument(request.json().toObject()).toJson(QJsonDocument::Compact), compactJson(body));
        }
    }

    void storeRecordsShapes_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("count"); // -1: a decoding error
        QTest::newRow("empty array") << QByteArray("[]") << 0;
        QTest::newRow("two records") << fixture(QStringLiteral("store_records.json"))
                                     << int(json::decodeAs<QList<qelt::StoreRecordDTO>>(fixture(QStringLiteral("store_records.json")))->size());
        QTest::newRow("object instead of array") << QByteArray("{\"records\":[]}") << -1;
    }
    void storeRecordsShapes()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, count);
        gateway->reply("GET", "/v1/store/records", 200, answer);
        const auto records = await(client->storeRecords(base()));
        if (count < 0) {
            QVERIFY(!records);
            QCOMPARE(records.error().kind, Kind::Decoding);
            QVERIFY2(records.error().text.startsWith(QStringLiteral("Decode error: ")), qPrintable(records.error().text));
        } else {
            QVERIFY2(records, why(records).constData());
            QCOMPARE(records->size(), count);
        }
    }

    // --- status check --------------------------------------------------------

    void validate_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text"); // empty: passes

        QTest::newRow("199") << 199 << QByteArray() << QStringLiteral("Gateway error 199: Unknown error");
        QTest::newRow("200") << 200 << QByteArray("{\"detail\":\"ignored\"}") << QString();
        QTest::newRow("299") << 299 << QByteArray("not json") << QString();
        QTest::newRow("300") << 300 << QByteArray() << QStringLiteral("Gateway error 300: Unknown error");
        QTest::newRow("detail string") << 404 << QByteArray("{\"detail\":\"Not found here\"}")
                                       << QStringLiteral("Gateway error 404: Not found here");
        const QByteArray listDetail = "{\"detail\":[{\"loc\":[\"body\",\"url\"],\"msg\":\"field required\"}]}";
        QTest::newRow("detail list: its messages") << 422 << listDetail << QStringLiteral("Gateway error 422: field required");
        QTest::newRow("detail list echoing a key: the messages only")
            << 422
            << QByteArray("{\"detail\":[{\"type\":\"string_too_long\",\"loc\":[\"body\",\"api_key\"],"
                          "\"msg\":\"String should have at most 80 characters\",\"input\":\"sk-or-v1-") + kKey
                   + QByteArray("\"},{\"loc\":[\"body\"],\"msg\":\"extra field\",\"input\":{\"x\":1}}]}")
            << QStringLiteral("Gateway error 422: String should have at most 80 characters; extra field");
        QTest::newRow("detail object with a message")
            << 422 << QByteArray("{\"detail\":{\"msg\":\"bad body\",\"input\":\"secret words\"}}")
            << QStringLiteral("Gateway error 422: bad body");
        QTest::newRow("detail list without messages") << 422 << QByteArray("{\"detail\":[{\"loc\":[]},\"x\"]}")
                                                      << QStringLiteral("Gateway error 422: {\"detail\":[{\"loc\":[]},\"x\"]}");
        QTest::newRow("a key in the detail")
            << 401 << QByteArray("{\"detail\":\"Key sk-or-v1-") + kKey + QByteArray(" was refused\"}")
            << QStringLiteral("Gateway error 401: Key [REDACTED] was refused");
        QTest::newRow("a key in a plain body")
            << 500 << QByteArray("upstream said: sk-or-v1-") + kKey + QByteArray(" is invalid")
            << QStringLiteral("Gateway error 500: upstream said: [REDACTED] is invalid");
        QTest::newRow("a key in capitals")
            << 500 << QByteArray("upstream said: SK-OR-V1-") + kKey.toUpper() + QByteArray(" is invalid")
            << QStringLiteral("Gateway error 500: upstream said: [REDACTED] is invalid");
        QTest::newRow("a key split by a line break")
            << 500 << QByteArray("upstream said: sk-or-v1-") + kKey.left(20) + "\n" + kKey.mid(20) + QByteArray(" is invalid")
            << QStringLiteral("Gateway error 500: upstream said: [REDACTED] is invalid");
        QTest::newRow("a key escaped in the detail")
            << 401 << QByteArray("{\"detail\":\"Key sk\\u002dor\\u002dv1\\u002d") + kKey + QByteArray(" was refused\"}")
            << QStringLiteral("Gateway error 401: Key [REDACTED] was refused");
        QTest::newRow("an escaped key in a plain body")
            << 500 << QByteArray("{\"error\":\"sk-or-v1-") + kKey.left(20) + "\\n" + kKey.mid(20) + QByteArray("\"}")
            << QStringLiteral("Gateway error 500: {\"error\":\"[REDACTED]\"}");
        QTest::newRow("detail empty") << 400 << QByteArray("{\"detail\":\"\"}") << QStringLiteral("Gateway error 400: {\"detail\":\"\"}");
        QTest::newRow("detail number") << 409 << QByteArray("{\"detail\":42}") << QStringLiteral("Gateway error 409: {\"detail\":42}");
        QTest::newRow("no detail key") << 400 << QByteArray("{\"error\":\"x\"}") << QStringLiteral("Gateway error 400: {\"error\":\"x\"}");
        QTest::newRow("plain text") << 502 << QByteArray("Bad gateway \xc3\xa9") << QStringLiteral("Gateway error 502: Bad gateway \u00e9");
        QTest::newRow("empty 500") << 500 << QByteArray() << QStringLiteral("Gateway error 500: Unknown error");
        QTest::newRow("non-UTF-8 500") << 500 << QByteArray("\xff\xfe\x80 oops") << QStringLiteral("Gateway error 500: Unknown error");
    }
    void validate()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        const auto result = QELTAPIClient::validate(status, body);
        QCOMPARE(result.ok(), text.isEmpty());
        if (!result) {
            QCOMPARE(result.error().text, text);
            QCOMPARE(result.error().kind, Kind::BadStatus);
            QCOMPARE(result.error().status, status);
        }
    }

    // The body of an error answer is read although Qt flags the reply.
    void statusThroughNetwork_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("404 detail") << 404 << QByteArray("{\"detail\":\"Not found here\"}")
                                    << QStringLiteral("Gateway error 404: Not found here");
        QTest::newRow("401 text") << 401 << QByteArray("Missing key") << QStringLiteral("Gateway error 401: Missing key");
        const QByteArray listDetail = "{\"detail\":[{\"msg\":\"field required\"}]}";
        QTest::newRow("422 list") << 422 << listDetail << QStringLiteral("Gateway error 422: field required");
        QTest::newRow("500 empty") << 500 << QByteArray() << QStringLiteral("Gateway error 500: Unknown error");
        QTest::newRow("500 non-UTF-8") << 500 << QByteArray("\xc3\x28\xff") << QStringLiteral("Gateway error 500: Unknown error");
        QTest::newRow("503 detail") << 503 << QByteArray("{\"detail\":\"warming up\"}") << QStringLiteral("Gateway error 503: warming up");
    }
    void statusThroughNetwork()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        answerEverything(status, body);
        QList<QPair<QByteArray, Call>> calls = validateOnlyCalls();
        calls.prepend({"health", healthCall()});
        calls.append({"storeCheck", expect<qelt::StoreStatusDTO>([](QELTAPIClient &c, const QString &b) { return c.storeCheck(b); })});
        for (const auto &[name, call] : calls) {
            const auto error = call.errorOf(*client, base());
            QVERIFY2(error, name.constData());
            QCOMPARE(error->text, text);
            QCOMPARE(error->kind, Kind::BadStatus);
            QCOMPARE(error->status, status);
        }
    }

    void undecodableSuccess_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("text") << 200 << QByteArray("<html>ok</html>");
        QTest::newRow("empty") << 200 << QByteArray();
        QTest::newRow("204") << 204 << QByteArray();
        QTest::newRow("wrong shape") << 201 << QByteArray("{\"nothing\":1}");
    }
    void undecodableSuccess()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        answerEverything(status, body, "text/plain");
        const auto error = healthCall().errorOf(*client, base());
        QVERIFY(error);
        QCOMPARE(error->kind, Kind::Decoding);
        QVERIFY2(error->text.startsWith(QStringLiteral("Decode error: ")), qPrintable(error->text));
    }

    void validateOnlyIgnoresBody_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << 200 << QByteArray();
        QTest::newRow("204") << 204 << QByteArray();
        QTest::newRow("object") << 200 << QByteArray("{\"ok\":false,\"anything\":[1,2]}");
        QTest::newRow("array") << 202 << QByteArray("[1,2,3]");
        QTest::newRow("not JSON") << 200 << QByteArray("deleted \xff");
    }
    void validateOnlyIgnoresBody()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        answerEverything(status, body, "text/plain");
        for (const auto &[name, call] : validateOnlyCalls())
            QVERIFY2(call.run(*client, base(), body).isEmpty(), name.constData());
        QCOMPARE(gateway->requestCount(), 4);
    }

    // --- redirects -------------------------------------------------------------

    // Whatever a request carries stays with the gateway: a redirect to
    // another address is refused before anything reaches it, and named.
    void redirectsStayOnTheGateway_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sameOrigin");

        const Call sessions = expect<QList<qelt::SessionSummaryDTO>>(
            [](QELTAPIClient &c, const QString &b) { return c.sessions(b); });
        const Call preview = expect<qelt::PreviewResponse>([](QELTAPIClient &c, const QString &b) {
            qelt::PreviewRequest request;
            request.prompt = QStringLiteral("Explain TLS");
            return c.post<qelt::PreviewResponse>(b, QStringLiteral("/v1/preview"), request);
        });
        const QByteArray health = fixture(QStringLiteral("health.json"));
        const QByteArray list = fixture(QStringLiteral("sessions.json"));
        const QByteArray previewAnswer = fixture(QStringLiteral("preview_response.json"));
        for (const int status : {302, 307}) {
            const QByteArray code = QByteArray::number(status);
            QTest::newRow(("/health, " + code + " elsewhere").constData()) << healthCall() << QByteArray("GET") << QByteArray("/health")
                                                             << health << status << false;
            QTest::newRow(("/v1/sessions, " + code + " elsewhere").constData())
                << sessions << QByteArray("GET") << QByteArray("/v1/sessions") << list << status << false;
            QTest::newRow(("JSON POST, " + code + " elsewhere").constData())
                << preview << QByteArray("POST") << QByteArray("/v1/preview") << previewAnswer << status << false;
        }
        QTest::newRow("/health, 302 on the gateway") << healthCall() << QByteArray("GET") << QByteArray("/health")
                                                     << health << 302 << true;
        QTest::newRow("/v1/sessions, 307 on the gateway")
            << sessions << QByteArray("GET") << QByteArray("/v1/sessions") << list << 307 << true;
        QTest::newRow("JSON POST, 307 on the gateway")
            << preview << QByteArray("POST") << QByteArray("/v1/preview") << previewAnswer << 307 << true;
    }
    void redirectsStayOnTheGateway()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(bool, sameOrigin);

        FakeGateway elsewhere;
        QVERIFY(elsewhere.isListening());
        elsewhere.setFallback([answer](const FakeGateway::Request &, FakeGateway::Responder &responder) {
            responder.send(200, answer);
        });
        const QByteArray moved = path + "-moved";
        const QByteArray target = sameOrigin ? moved : elsewhere.url(QString::fromLatin1(moved)).toEncoded();
        gateway->answer(method, path, FakeGateway::Answer::redirect(status, target));
        gateway->answer(status == 307 ? method : QByteArray("GET"), moved, FakeGateway::Answer::plain(200, answer));

        if (sameOrigin) {
            QCOMPARE(call.run(*client, base(), answer), QString());
            QCOMPARE(gateway->requestCount(), 2);
            QCOMPARE(gateway->lastRequest().path, moved);
            // A 307 sends the same request again, body and all.
            QCOMPARE(gateway->lastRequest().body, gateway->requests().first().body);
            return;
        }
        const auto error = call.errorOf(*client, base());
        QVERIFY(error);
        QCOMPARE(error->kind, Kind::Refused);
        QCOMPARE(error->text, QStringLiteral("The gateway redirected the request to %1, another address; "
                                             "the redirect was refused.")
                                  .arg(elsewhere.url(QString::fromLatin1(moved)).toString()));
        QCOMPARE(gateway->requestCount(), 1);
        QTest::qWait(50); // room for a request that must not come
        QCOMPARE(elsewhere.requestCount(), 0);
    }

    // A redirect loop on the gateway itself ends after a few rounds.
    void redirectLoopStops()
    {
        gateway->answer("GET", "/health", FakeGateway::Answer::redirect(302, "/health"));
        const auto error = healthCall().errorOf(*client, base());
        QVERIFY(error);
        QCOMPARE(error->kind, Kind::Refused);
        QCOMPARE(error->text, QStringLiteral("The gateway redirected the request more than %1 times; it was stopped.")
                                  .arg(QELTAPIClient::kMaxRedirects));
        QCOMPARE(gateway->requestCount(), QELTAPIClient::kMaxRedirects + 1);
    }

    // --- transport -----------------------------------------------------------

    void connectionRefused()
    {
        const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        for (const Call &call : {healthCall(), deleteSessionCall()}) {
            const auto error = call.errorOf(*client, closed);
            QVERIFY(error);
            QCOMPARE(error->kind, Kind::Transport);
            QCOMPARE(error->text, QStringLiteral("Connection refused"));
        }
    }

    void closedWithoutAnswer()
    {
        gateway->answer("GET", "/health", FakeGateway::Answer::closeWithoutAnswer());
        gateway->answer("DELETE", "/v1/sessions/s-1", FakeGateway::Answer::closeWithoutAnswer());
        for (const Call &call : {healthCall(), deleteSessionCall()}) {
            const auto error = call.errorOf(*client, base());
            QVERIFY(error);
            QCOMPARE(error->kind, Kind::Transport);
            QVERIFY(!error->text.isEmpty());
        }
    }

    // A success whose body broke off must not be decoded or taken as done.
    void successCutShort()
    {
        FakeGateway::Answer cut = FakeGateway::Answer::plain(200, fixture(QStringLiteral("health.json")));
        cut.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("5000")));
        cut.closeAfter = true;
        gateway->setFallback([cut](const FakeGateway::Request &, FakeGateway::Responder &responder) { responder.answer(cut); });
        for (const Call &call : {healthCall(), deleteSessionCall()}) {
            const auto error = call.errorOf(*client, base());
            QVERIFY(error);
            QCOMPARE(error->kind, Kind::Transport);
        }
    }

    // Each request kind uses its own idle limit: the other one and the total
    // are long, so the wrong limit would end in "The request timed out.".
    void idleTimeout_data()
    {
        QTest::addColumn<int>("getIdle");
        QTest::addColumn<int>("bodyIdle");
        QTest::addColumn<Call>("call");
        QTest::newRow("GET") << 300 << 20000 << healthCall();
        QTest::newRow("DELETE") << 20000 << 300 << deleteSessionCall();
        QTest::newRow("POST")
            << 20000 << 300
            << expect<qelt::StoreStatusDTO>([](QELTAPIClient &c, const QString &b) { return c.storeCheck(b); });
    }
    void idleTimeout()
    {
        QFETCH(int, getIdle);
        QFETCH(int, bodyIdle);
        QFETCH(Call, call);
        useClient(timeouts(getIdle, bodyIdle, 15000));
        gateway->setFallback([](const FakeGateway::Request &, FakeGateway::Responder &responder) { responder.neverAnswer(); });
        const auto error = call.errorOf(*client, base());
        QVERIFY(error);
        QCOMPARE(error->kind, Kind::Transport);
        // The idle limit of the request's own kind fired, not the total one.
        QCOMPARE(error->text, qelt::TransferWatch::idleTimeoutText());
    }

    void totalTimeout()
    {
        useClient(timeouts(20000, 20000, 300));
        gateway->setFallback([](const FakeGateway::Request &, FakeGateway::Responder &responder) { responder.neverAnswer(); });
        for (const Call &call : {healthCall(), deleteSessionCall()}) {
            const auto error = call.errorOf(*client, base());
            QVERIFY(error);
            QCOMPARE(error->kind, Kind::Transport);
            QCOMPARE(error->text, QStringLiteral("The request timed out."));
        }
    }

    // A total limit that also times out is a second, slower way to fail; a
    // passing run never reaches it.
    void cancelWhileWaiting_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("GET") << QByteArray("GET");
        QTest::newRow("POST") << QByteArray("POST");
        QTest::newRow("DELETE") << QByteArray("DELETE");
    }
    void cancelWhileWaiting()
    {
        QFETCH(QByteArray, method);
        useClient(timeouts(15000, 15000, 15000));
        std::optional<FakeGateway::Responder> waiting;
        gateway->setFallback([&](const FakeGateway::Request &, FakeGateway::Responder &responder) {
            waiting = responder; // never answered
        });
        CancellationToken cancel;
        connect(gateway.get(), &FakeGateway::requestReceived, this, [cancel] {
            QTimer::singleShot(0, [cancel] { cancel.cancel(); });
        });

        std::optional<Error> error;
        if (method == "GET") {
            auto result = await(client->health(base(), cancel));
            QVERIFY(!result);
            error = result.error();
        } else if (method == "POST") {
            auto result = await(client->storeCheck(base(), cancel));
            QVERIFY(!result);
            error = result.error();
        } else {
            auto result = await(client->deleteSession(base(), QStringLiteral("s-1"), cancel));
            QVERIFY(!result);
            error = result.error();
        }
        QCOMPARE(error->kind, Kind::Cancelled);
        QCOMPARE(gateway->requestCount(), 1);
        QCOMPARE(gateway->lastRequest().method, method);
        QVERIFY(waiting);
        QTRY_VERIFY(!waiting->isConnectionOpen());
        QTRY_COMPARE(gateway->openConnectionCount(), 0);
    }

    void cancelledBeforeCall()
    {
        CancellationToken cancel;
        cancel.cancel();
        const auto health = await(client->health(base(), cancel));
        QVERIFY(!health);
        QCOMPARE(health.error().kind, Kind::Cancelled);
        const auto removed = await(client->deleteSession(base(), QStringLiteral("s-1"), cancel));
        QVERIFY(!removed);
        QCOMPARE(removed.error().kind, Kind::Cancelled);
        qelt::PreviewRequest preview;
        const auto posted = await(client->post<qelt::PreviewResponse>(base(), QStringLiteral("/v1/preview"), preview, cancel));
        QVERIFY(!posted);
        QCOMPARE(posted.error().kind, Kind::Cancelled);

        QCOMPARE(healthCall().run(*client, base(), fixture(QStringLiteral("health.json"))), QString());
        QCOMPARE(gateway->requestCount(), 1);
    }

    // An answer past its route's limit stops being read and fails as
    // refused, naming the limit: an endless body (the connection stays
    // open, so only the limit can end it), a declared length past the limit,
    // and an error answer as long.
    void answerPastItsLimit_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("declared");
        QTest::addColumn<QString>("limit");
        const Call sessions =
            expect<QList<qelt::SessionSummaryDTO>>([](QELTAPIClient &c, const QString &b) { return c.sessions(b); });
        QTest::newRow("health, endless") << healthCall() << QByteArray("/health") << 200 << false << QStringLiteral("1 MiB");
        QTest::newRow("health, error answer, endless")
            << healthCall() << QByteArray("/health") << 500 << false << QStringLiteral("1 MiB");
        QTest::newRow("health, declared 2 GB") << healthCall() << QByteArray("/health") << 200 << true << QStringLiteral("1 MiB");
        QTest::newRow("session list, endless") << sessions << QByteArray("/v1/sessions") << 200 << false << QStringLiteral("64 MiB");
        QTest::newRow("store stats, endless")
            << expect<qelt::StoreStatsDTO>([](QELTAPIClient &c, const QString &b) { return c.storeStats(b); })
            << QByteArray("/v1/store/stats") << 200 << false << QStringLiteral("1 MiB");
    }
    void answerPastItsLimit()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(bool, declared);
        QFETCH(QString, limit);
        // Limits no passing run comes near: only the size ends the transfer.
        useClient(timeouts(250'000, 250'000, 250'000));
        const qint64 cap = QELTAPIClient::answerLimit(gateway->url(QString::fromLatin1(path)));
        QCOMPARE(qelt::TransferWatch::sizeText(cap), limit);
        if (declared) {
            FakeGateway::Answer answer = FakeGateway::Answer::plain(status, "[");
            answer.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("2000000000")));
            gateway->answer("GET", path, answer);
        } else {
            // A JSON array that never closes, a little past the limit, then silence.
            const QByteArray piece = QByteArray("{\"id\":\"x\"},").repeated(1024 * 64);
            QList<FakeGateway::Chunk> chunks{{"[", 0}};
            for (qint64 sent = 1; sent <= cap + qint64(piece.size()); sent += piece.size())
                chunks.append({piece, 0});
            gateway->answer("GET", path, FakeGateway::Answer::stream(status, chunks, {}, true));
        }
        const auto error = call.errorOf(*client, base());
        QVERIFY(error);
        QCOMPARE(error->kind, Kind::Refused);
        QCOMPARE(error->text, QStringLiteral("The gateway sent an answer larger than %1; it was refused.").arg(limit));
    }

    // The gateway's words in an error are cut to a few hundred characters:
    // a huge "detail" does not become a huge label or log entry.
    void errorWordsAreCut()
    {
        const QString detail = QString(QStringLiteral("no such model ")).repeated(150'000); // 2 MB
        answerEverything(400, QJsonDocument(QJsonObject{{QStringLiteral("detail"), detail}}).toJson());
        const auto error = deleteSessionCall().errorOf(*client, base());
        QVERIFY(error);
        QCOMPARE(error->kind, Kind::BadStatus);
        const QString head = QStringLiteral("Gateway error 400: ");
        QVERIFY(error->text.startsWith(head + QStringLiteral("no such model no such")));
        QVERIFY(error->text.endsWith(QChar(0x2026)));
        QCOMPARE(error->text.size(), head.size() + qelt::text::kErrorWordsLimit + 1);
    }

    // A key the head searched for keys cuts through is not shown in part:
    // words of long graphemes make that head all that is shown.
    void keyCutByTheSearchedHeadIsNotShown()
    {
        const QString key = QStringLiteral("mcp-key-0123456789abcdefghijklmnopqrstuv");
        qelt::text::rememberSecret(key);
        const QString heavy = QStringLiteral("a") + QString(9, QChar(0x0301)); // one grapheme, ten characters
        const QString before = heavy.repeated(235) + QString(30, u'x');
        QCOMPARE(before.size() + 20, qelt::text::kErrorWordsLimit * 8); // the head ends 20 characters into the key
        const QString detail = before + key + QStringLiteral(" was refused");
        answerEverything(400, QJsonDocument(QJsonObject{{QStringLiteral("detail"), detail}}).toJson());
        const auto error = deleteSessionCall().errorOf(*client, base());
        QVERIFY(error);
        QCOMPARE(error->kind, Kind::BadStatus);
        QVERIFY2(!error->text.contains(key.left(9)), qPrintable(error->text.right(40)));
        QVERIFY(error->text.endsWith(QChar(0x2026)));
    }

    void refusesUnencodableBody()
    {
        qelt::ChatRequest request;
        request.messages = {{QStringLiteral("user"), QStringLiteral("hi")}};
        request.temperature = std::numeric_limits<double>::quiet_NaN();
        const auto result = await(client->post<qelt::ChatResponseDTO>(base(), QStringLiteral("/v1/chat"), request));
        QVERIFY(!result);
        QCOMPARE(result.error().kind, Kind::Encoding);
        QVERIFY(result.error().text.contains(QStringLiteral("temperature")));

        QCOMPARE(healthCall().run(*client, base(), fixture(QStringLiteral("health.json"))), QString());
        QCOMPARE(gateway->requestCount(), 1);
        QCOMPARE(gateway->lastRequest().path, QByteArray("/health"));
    }
};

QTEST_GUILESS_MAIN(TestAPIClient)
#include "tst_apiclient.moc"
