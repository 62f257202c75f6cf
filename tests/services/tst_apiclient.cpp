#include "services/QELTAPIClient.h"
#include "services/TransferWatch.h"
#include "services/wire/PreviewWire.h"
#include "support/FakeGateway.h"
#include "support/ReservedPort.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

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

// QCoro::waitFor needs a default-constructible result, which Result<T> is not.
template<typename T>
Result<T> await(QCoro::Task<Result<T>> task)
{
    auto wrapped = [](QCoro::Task<Result<T>> inner) -> QCoro::Task<std::optional<Result<T>>> {
        co_return co_await std::move(inner);
    }(std::move(task));
    return *QCoro::waitFor(wrapped);
}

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
    QFile file(QStringLiteral(QELT_FIXTURES_DIR "/") + name);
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
            return u"failed with "_qs + describe(result.error());
        if constexpr (!std::is_void_v<T>) {
            const auto wanted = json::decodeAs<T>(answer);
            if (!wanted)
                return u"the answer itself does not decode: "_qs + wanted.error().text;
            if (!(*result == *wanted))
                return u"decoded record differs from the answer"_qs;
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

Call deleteSessionCall(const QString &id = u"s-1"_qs)
{
    return expect<void>([id](QELTAPIClient &c, const QString &b) { return c.deleteSession(b, id); });
}

QList<QPair<QByteArray, Call>> validateOnlyCalls()
{
    return {
        {"deleteSession", deleteSessionCall()},
        {"deleteAllSessions", expect<void>([](QELTAPIClient &c, const QString &b) { return c.deleteAllSessions(b); })},
        {"deleteClassification",
         expect<void>([](QELTAPIClient &c, const QString &b) { return c.deleteClassification(b, u"c-1"_qs); })},
        {"deleteStoreRecord",
         expect<void>([](QELTAPIClient &c, const QString &b) { return c.deleteStoreRecord(b, u"r-1"_qs); })},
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
        QTest::failOnWarning(QRegularExpression(u"^(?!QNetworkReplyImplPrivate::error: Internal problem)"_qs));
        gateway = std::make_unique<FakeGateway>();
        QVERIFY(gateway->isListening());
        answerEverything(200, fixture(u"health.json"_qs));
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

        QTest::newRow("plain") << u"http://127.0.0.1:%1"_qs << QByteArray("/health");
        QTest::newRow("one trailing slash") << u"http://127.0.0.1:%1/"_qs << QByteArray("/health");
        QTest::newRow("several trailing slashes") << u"http://127.0.0.1:%1///"_qs << QByteArray("/health");
        QTest::newRow("leading slashes") << u"//http://127.0.0.1:%1/"_qs << QByteArray("/health");
        QTest::newRow("blanks and line breaks") << u" \t\r\n http://127.0.0.1:%1/ \n\r\n"_qs << QByteArray("/health");
        QTest::newRow("path prefix") << u"http://127.0.0.1:%1/gw/"_qs << QByteArray("/gw/health");
        QTest::newRow("nested prefix, slashes and blanks") << u"\n http://127.0.0.1:%1/a/gw// \t"_qs
                                                           << QByteArray("/a/gw/health");
    }
    void joinsBaseURLAndPath()
    {
        QFETCH(QString, baseTemplate);
        QFETCH(QByteArray, path);
        const QString baseURL = baseTemplate.arg(gateway->port());

        const auto joined = QELTAPIClient::url(baseURL, u"/health"_qs);
        QVERIFY(joined);
        QCOMPARE(joined->toString(), base() + QString::fromLatin1(path));

        QCOMPARE(healthCall().run(*client, baseURL, fixture(u"health.json"_qs)), QString());
        QCOMPARE(gateway->requestCount(), 1);
        QCOMPARE(gateway->lastRequest().path, path);
        QVERIFY(!gateway->lastRequest().hasQuery);
    }

    void refusesInvalidBaseURL_data()
    {
        QTest::addColumn<QString>("baseTemplate");
        QTest::newRow("blank in host") << u"http://exa mple.com"_qs;
        QTest::newRow("unclosed IPv6 bracket") << u"http://[::1"_qs;
        // These two point at the gateway, so anything sent would be recorded.
        QTest::newRow("blank in path") << u"http://127.0.0.1:%1/g w"_qs;
        QTest::newRow("broken percent escape") << u"http://127.0.0.1:%1/gw%zz"_qs;
    }
    void refusesInvalidBaseURL()
    {
        QFETCH(QString, baseTemplate);
        const QString baseURL = baseTemplate.contains(u"%1"_qs) ? baseTemplate.arg(gateway->port()) : baseTemplate;

        const auto joined = QELTAPIClient::url(baseURL, u"/health"_qs);
        QVERIFY(!joined);
        QCOMPARE(joined.error().text, u"Invalid gateway URL"_qs);
        QCOMPARE(joined.error().kind, Kind::InvalidURL);
        QVERIFY(!QELTAPIClient::url(baseURL, u"/v1/models/catalog"_qs, {{u"q"_qs, u"x"_qs}}));

        const QList<Call> calls{
            healthCall(),
            deleteSessionCall(),
            expect<qelt::ModelPricingResponseDTO>(
                [](QELTAPIClient &c, const QString &b) { return c.modelPricing(b, {u"a"_qs}, true); }),
            expect<qelt::StoreStatusDTO>([](QELTAPIClient &c, const QString &b) { return c.storeCheck(b); }),
            expect<qelt::SessionDetailDTO>([](QELTAPIClient &c, const QString &b) {
                return c.put<qelt::SessionDetailDTO>(b, u"/v1/sessions"_qs, qelt::SessionUpsertDTO{});
            }),
        };
        for (const Call &call : calls) {
            const auto error = call.errorOf(*client, baseURL);
            QVERIFY(error);
            QCOMPARE(error->text, u"Invalid gateway URL"_qs);
            QCOMPARE(error->kind, Kind::InvalidURL);
        }
        // A request that had gone out would have reached the gateway before this one.
        QCOMPARE(healthCall().run(*client, base(), fixture(u"health.json"_qs)), QString());
        QCOMPARE(gateway->requestCount(), 1);
        QCOMPARE(gateway->lastRequest().path, QByteArray("/health"));
    }

    void pathSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("segment");
        QTest::newRow("plain") << u"abc"_qs << u"abc"_qs;
        QTest::newRow("delimiters and blank") << u"a/b?c#d e"_qs << u"a%2Fb%3Fc%23d%20e"_qs;
        QTest::newRow("percent sign") << u"%2e%2e"_qs << u"%252e%252e"_qs;
        QTest::newRow("non-ASCII") << u"caf\u00e9"_qs << u"caf%C3%A9"_qs;
        QTest::newRow("three dots") << u"..."_qs << u"..."_qs;
    }
    void pathSegment()
    {
        QFETCH(QString, id);
        QFETCH(QString, segment);
        const auto encoded = QELTAPIClient::pathSegment(id);
        QVERIFY(encoded);
        QCOMPARE(*encoded, segment);

        // It arrives as one segment of the session route.
        answerEverything(200, fixture(u"session_detail.json"_qs));
        const auto call = expect<qelt::SessionDetailDTO>(
            [id](QELTAPIClient &c, const QString &b) { return c.session(b, id); });
        QCOMPARE(call.run(*client, base() + u"/gw"_qs, fixture(u"session_detail.json"_qs)), QString());
        QCOMPARE(gateway->requestCount(), 1);
        QCOMPARE(gateway->lastRequest().method, QByteArray("GET"));
        QCOMPARE(gateway->lastRequest().rawTarget, "/gw/v1/sessions/" + segment.toLatin1());
    }

    void refusesUnsafeIds_data()
    {
        QTest::addColumn<Call>("call");
        const QList<QPair<QByteArray, QString>> ids{{"empty", QString()}, {"dot", u"."_qs}, {"dot dot", u".."_qs}};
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
        QCOMPARE(error->text, u"Invalid gateway URL"_qs);
        QCOMPARE(error->kind, Kind::InvalidURL);
        QCOMPARE(healthCall().run(*client, base(), fixture(u"health.json"_qs)), QString());
        QCOMPARE(gateway->requestCount(), 1);
        QCOMPARE(gateway->lastRequest().path, QByteArray("/health"));
    }

    void encodesQueryItems_data()
    {
        QTest::addColumn<QString>("baseTemplate");
        QTest::addColumn<Items>("items");

        const QString plain = u"http://127.0.0.1:%1"_qs;
        QTest::newRow("plus") << plain << Items{{u"q"_qs, u"a+b"_qs}};
        QTest::newRow("ampersand and equals") << plain << Items{{u"q"_qs, u"a&b=c"_qs}};
        QTest::newRow("hash") << plain << Items{{u"q"_qs, u"#tag"_qs}};
        QTest::newRow("blanks") << plain << Items{{u"q"_qs, u" two  words "_qs}};
        QTest::newRow("non-ASCII") << plain << Items{{u"q"_qs, u"caf\u00e9 \u6771\u4eac \U0001F389"_qs}};
        QTest::newRow("percent and slash") << plain << Items{{u"q"_qs, u"100%/x,y"_qs}};
        QTest::newRow("name needs encoding") << plain << Items{{u"a b&c=+"_qs, u"v"_qs}};
        QTest::newRow("order and repeats kept")
            << plain << Items{{u"b"_qs, u"1"_qs}, {u"a"_qs, u"2"_qs}, {u"b"_qs, u"3"_qs}};
        QTest::newRow("empty value") << plain << Items{{u"q"_qs, QString()}};
        QTest::newRow("no items") << plain << Items{};
        QTest::newRow("base query replaced") << u"http://127.0.0.1:%1/gw?old=1&x=2"_qs << Items{{u"q"_qs, u"v"_qs}};
        QTest::newRow("base query dropped") << u"http://127.0.0.1:%1/gw?old=1"_qs << Items{};
    }
    void encodesQueryItems()
    {
        QFETCH(QString, baseTemplate);
        QFETCH(Items, items);

        const auto target = QELTAPIClient::url(baseTemplate.arg(gateway->port()), u"/v1/models/catalog"_qs, items);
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
                                << none << fixture(u"health.json"_qs);
        QTest::newRow("contextLimits")
            << expect<ContextLimitsDTO>([](QELTAPIClient &c, const QString &b) { return c.contextLimits(b); })
            << QByteArray("GET") << QByteArray("/v1/meta/limits") << QString() << none << none << fixture(u"limits.json"_qs);
        QTest::newRow("sessions")
            << expect<QList<SessionSummaryDTO>>([](QELTAPIClient &c, const QString &b) { return c.sessions(b); })
            << QByteArray("GET") << QByteArray("/v1/sessions") << QString() << none << none << fixture(u"sessions.json"_qs);
        QTest::newRow("session")
            << expect<SessionDetailDTO>([](QELTAPIClient &c, const QString &b) { return c.session(b, u"s-42"_qs); })
            << QByteArray("GET") << QByteArray("/v1/sessions/s-42") << QString() << none << none
            << fixture(u"session_detail.json"_qs);
        QTest::newRow("upsertSession")
            << expect<SessionDetailDTO>([](QELTAPIClient &c, const QString &b) {
                   return c.upsertSession(b, SessionUpsertDTO{u"s-42"_qs, u"Plan"_qs, {APIChatMessage{u"user"_qs, u"hi"_qs}}});
               })
            << QByteArray("PUT") << QByteArray("/v1/sessions") << QString() << jsonType
            << QByteArray("{\"id\":\"s-42\",\"title\":\"Plan\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}")
            << fixture(u"session_detail.json"_qs);
        QTest::newRow("deleteSession") << deleteSessionCall(u"s-42"_qs) << QByteArray("DELETE")
                                       << QByteArray("/v1/sessions/s-42") << QString() << none << none << none;
        QTest::newRow("deleteAllSessions")
            << expect<void>([](QELTAPIClient &c, const QString &b) { return c.deleteAllSessions(b); })
            << QByteArray("DELETE") << QByteArray("/v1/sessions") << QString() << none << none << QByteArray("{\"ok\":true}");
        QTest::newRow("preferences")
            << expect<PreferencesSnapshotDTO>([](QELTAPIClient &c, const QString &b) { return c.preferences(b); })
            << QByteArray("GET") << QByteArray("/v1/preferences") << QString() << none << none
            << fixture(u"preferences_snapshot.json"_qs);
        QTest::newRow("updateClassification")
            << expect<ClassificationRecordDTO>([](QELTAPIClient &c, const QString &b) {
                   ClassificationUpdateDTO update;
                   update.category = RouteCategory::security;
                   update.accuracy = 0.75;
                   update.model = u"openai/gpt-4o"_qs;
                   return c.updateClassification(b, u"c-7"_qs, update);
               })
            << QByteArray("PATCH") << QByteArray("/v1/preferences/classifications/c-7") << QString() << jsonType
            << QByteArray("{\"category\":\"security\",\"accuracy\":0.75,\"model\":\"openai/gpt-4o\",\"remove_accuracy\":false}")
            << QByteArray("{\"id\":\"c-7\",\"prompt\":\"Check this\",\"fingerprint\":\"fp\",\"category\":\"security\","
                          "\"model\":\"openai/gpt-4o\",\"accuracy\":0.75,\"prompt_snippet\":\"Check\","
                          "\"category_overridden\":true}");
        QTest::newRow("deleteClassification")
            << expect<void>([](QELTAPIClient &c, const QString &b) { return c.deleteClassification(b, u"c-7"_qs); })
            << QByteArray("DELETE") << QByteArray("/v1/preferences/classifications/c-7") << QString() << none << none
            << none;
        QTest::newRow("storeStats")
            << expect<StoreStatsDTO>([](QELTAPIClient &c, const QString &b) { return c.storeStats(b); })
            << QByteArray("GET") << QByteArray("/v1/store/stats") << QString() << none << none
            << fixture(u"store_stats.json"_qs);
        QTest::newRow("storeStatus, check")
            << expect<StoreStatusDTO>([](QELTAPIClient &c, const QString &b) { return c.storeStatus(b, true); })
            << QByteArray("GET") << QByteArray("/v1/store/status") << u"check=true"_qs << none << none
            << fixture(u"store_status.json"_qs);
        QTest::newRow("storeStatus, no check")
            << expect<StoreStatusDTO>([](QELTAPIClient &c, const QString &b) { return c.storeStatus(b, false); })
            << QByteArray("GET") << QByteArray("/v1/store/status") << u"check=false"_qs << none << none
            << fixture(u"store_status.json"_qs);
        QTest::newRow("storeCheck")
            << expect<StoreStatusDTO>([](QELTAPIClient &c, const QString &b) { return c.storeCheck(b); })
            << QByteArray("POST") << QByteArray("/v1/store/check") << QString() << jsonType << none
            << fixture(u"store_status.json"_qs);
        QTest::newRow("storeRecords")
            << expect<QList<StoreRecordDTO>>([](QELTAPIClient &c, const QString &b) { return c.storeRecords(b); })
            << QByteArray("GET") << QByteArray("/v1/store/records") << QString() << none << none
            << fixture(u"store_records.json"_qs);
        QTest::newRow("deleteStoreRecord")
            << expect<void>([](QELTAPIClient &c, const QString &b) { return c.deleteStoreRecord(b, u"r-9"_qs); })
            << QByteArray("DELETE") << QByteArray("/v1/store/records/r-9") << QString() << none << none << none;
        QTest::newRow("deleteAllStoreRecords")
            << expect<StoreDeleteAllResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.deleteAllStoreRecords(b, false); })
            << QByteArray("DELETE") << QByteArray("/v1/store/records") << QString() << none << none
            << fixture(u"store_delete_all.json"_qs);
        QTest::newRow("deleteAllStoreRecords, with wins")
            << expect<StoreDeleteAllResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.deleteAllStoreRecords(b, true); })
            << QByteArray("DELETE") << QByteArray("/v1/store/records") << u"include_wins=true"_qs << none << none
            << fixture(u"store_delete_all.json"_qs);
        QTest::newRow("openRouterKeyStatus")
            << expect<OpenRouterKeyStatusDTO>([](QELTAPIClient &c, const QString &b) { return c.openRouterKeyStatus(b); })
            << QByteArray("GET") << QByteArray("/v1/settings/openrouter-key") << QString() << none << none
            << fixture(u"openrouter_key_status.json"_qs);
        QTest::newRow("clearOpenRouterKey")
            << expect<OpenRouterKeyStatusDTO>([](QELTAPIClient &c, const QString &b) { return c.clearOpenRouterKey(b); })
            << QByteArray("DELETE") << QByteArray("/v1/settings/openrouter-key") << QString() << none << none
            << QByteArray("{\"configured\":false,\"required\":true,\"masked_key\":\"\"}");
        QTest::newRow("checkOpenRouterConnection")
            << expect<OpenRouterConnectionStatusDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.checkOpenRouterConnection(b); })
            << QByteArray("POST") << QByteArray("/v1/settings/openrouter-key/check") << QString() << jsonType << none
            << fixture(u"openrouter_connection_status.json"_qs);

        const QByteArray mcpAnswer = fixture(u"mcp_check_response.json"_qs);
        QTest::newRow("checkMCPServer, header key")
            << expect<MCPCheckResponseDTO>([](QELTAPIClient &c, const QString &b) {
                   return c.checkMCPServer(b, u"https://mcp.example/sse"_qs, u"header"_qs, u"X-Api-Key"_qs, u"sk-1"_qs);
               })
            << QByteArray("POST") << QByteArray("/v1/mcp/check") << QString() << jsonType
            << QByteArray("{\"url\":\"https://mcp.example/sse\",\"auth_style\":\"header\","
                          "\"auth_header_name\":\"X-Api-Key\",\"api_key\":\"sk-1\"}")
            << mcpAnswer;
        QTest::newRow("checkMCPServer, empty key left out")
            << expect<MCPCheckResponseDTO>([](QELTAPIClient &c, const QString &b) {
                   return c.checkMCPServer(b, u"https://mcp.example/sse"_qs, u"none"_qs, std::nullopt, QString());
               })
            << QByteArray("POST") << QByteArray("/v1/mcp/check") << QString() << jsonType
            << QByteArray("{\"url\":\"https://mcp.example/sse\",\"auth_style\":\"none\"}") << mcpAnswer;
        QTest::newRow("checkMCPServer, blank key sent as is")
            << expect<MCPCheckResponseDTO>([](QELTAPIClient &c, const QString &b) {
                   return c.checkMCPServer(b, u"https://mcp.example/sse"_qs, u"bearer"_qs, std::nullopt, u"   "_qs);
               })
            << QByteArray("POST") << QByteArray("/v1/mcp/check") << QString() << jsonType
            << QByteArray("{\"url\":\"https://mcp.example/sse\",\"auth_style\":\"bearer\",\"api_key\":\"   \"}")
            << mcpAnswer;

        const QByteArray pricing = fixture(u"model_pricing.json"_qs);
        QTest::newRow("modelPricing, ids")
            << expect<ModelPricingResponseDTO>([](QELTAPIClient &c, const QString &b) {
                   return c.modelPricing(b, {u" openai/gpt-4o "_qs, QString(), u"  "_qs, u"anthropic/claude-3"_qs,
                                             u"openai/gpt-4o"_qs},
                                         false);
               })
            << QByteArray("GET") << QByteArray("/v1/models/pricing")
            << u"ids=openai/gpt-4o,anthropic/claude-3,openai/gpt-4o"_qs << none << none << pricing;
        QTest::newRow("modelPricing, ids and refresh")
            << expect<ModelPricingResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.modelPricing(b, {u"b"_qs, u"a"_qs}, true); })
            << QByteArray("GET") << QByteArray("/v1/models/pricing") << u"ids=b,a&refresh=true"_qs << none << none
            << pricing;
        QTest::newRow("modelPricing, refresh only")
            << expect<ModelPricingResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.modelPricing(b, {u" "_qs}, true); })
            << QByteArray("GET") << QByteArray("/v1/models/pricing") << u"refresh=true"_qs << none << none << pricing;
        QTest::newRow("modelPricing, neither")
            << expect<ModelPricingResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.modelPricing(b, {QString(), u"\t"_qs}, false); })
            << QByteArray("GET") << QByteArray("/v1/models/pricing") << QString() << none << none << pricing;

        const QByteArray catalog = fixture(u"catalog.json"_qs);
        QTest::newRow("openRouterCatalog, query")
            << expect<OpenRouterCatalogResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.openRouterCatalog(b, u"  gpt 4o \n"_qs, false); })
            << QByteArray("GET") << QByteArray("/v1/models/catalog") << u"q=gpt 4o"_qs << none << none << catalog;
        QTest::newRow("openRouterCatalog, query and refresh")
            << expect<OpenRouterCatalogResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.openRouterCatalog(b, u"claude"_qs, true); })
            << QByteArray("GET") << QByteArray("/v1/models/catalog") << u"q=claude&refresh=true"_qs << none << none
            << catalog;
        QTest::newRow("openRouterCatalog, blank query")
            << expect<OpenRouterCatalogResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.openRouterCatalog(b, u"   "_qs, false); })
            << QByteArray("GET") << QByteArray("/v1/models/catalog") << QString() << none << none << catalog;
        QTest::newRow("openRouterCatalog, refresh only")
            << expect<OpenRouterCatalogResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.openRouterCatalog(b, QString(), true); })
            << QByteArray("GET") << QByteArray("/v1/models/catalog") << u"refresh=true"_qs << none << none << catalog;

        const QByteArray rankings = fixture(u"rankings_weekly.json"_qs);
        QTest::newRow("openRouterWeeklyRankings")
            << expect<OpenRouterWeeklyRankingsResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.openRouterWeeklyRankings(b, 25, false); })
            << QByteArray("GET") << QByteArray("/v1/models/rankings/weekly") << u"limit=25"_qs << none << none
            << rankings;
        QTest::newRow("openRouterWeeklyRankings, zero and refresh")
            << expect<OpenRouterWeeklyRankingsResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.openRouterWeeklyRankings(b, 0, true); })
            << QByteArray("GET") << QByteArray("/v1/models/rankings/weekly") << u"limit=0&refresh=true"_qs << none
            << none << rankings;
        QTest::newRow("openRouterWeeklyRankings, negative")
            << expect<OpenRouterWeeklyRankingsResponseDTO>(
                   [](QELTAPIClient &c, const QString &b) { return c.openRouterWeeklyRankings(b, -3, false); })
            << QByteArray("GET") << QByteArray("/v1/models/rankings/weekly") << u"limit=-3"_qs << none << none
            << rankings;

        QTest::newRow("generic post")
            << expect<PreviewResponse>([](QELTAPIClient &c, const QString &b) {
                   PreviewRequest request;
                   request.prompt = u"Explain TLS"_qs;
                   request.temperature = 0.5;
                   return c.post<PreviewResponse>(b, u"/v1/preview"_qs, request);
               })
            << QByteArray("POST") << QByteArray("/v1/preview") << QString() << jsonType
            << QByteArray("{\"prompt\":\"Explain TLS\",\"temperature\":0.5,\"route_mode\":\"auto\","
                          "\"enhance_alternatives\":true,\"skip_analysis_on_judgement\":false,\"update_judgement\":false}")
            << fixture(u"preview_response.json"_qs);
        QTest::newRow("generic put")
            << expect<SessionDetailDTO>([](QELTAPIClient &c, const QString &b) {
                   return c.put<SessionDetailDTO>(b, u"/v1/sessions"_qs, SessionUpsertDTO{std::nullopt, u"T"_qs, {}});
               })
            << QByteArray("PUT") << QByteArray("/v1/sessions") << QString() << jsonType
            << QByteArray("{\"title\":\"T\",\"messages\":[]}") << fixture(u"session_detail.json"_qs);
        QTest::newRow("generic patch")
            << expect<StoreStatsDTO>([](QELTAPIClient &c, const QString &b) {
                   return c.patch<StoreStatsDTO>(b, u"/v1/store/retention"_qs, StoreRetentionUpdateDTO{250});
               })
            << QByteArray("PATCH") << QByteArray("/v1/store/retention") << QString() << jsonType
            << QByteArray("{\"retention\":250}") << fixture(u"store_stats.json"_qs);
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
        QCOMPARE(call.run(*client, base() + u"/gw/"_qs, answer), QString());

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
        QTest::newRow("two records") << fixture(u"store_records.json"_qs)
                                     << int(json::decodeAs<QList<qelt::StoreRecordDTO>>(fixture(u"store_records.json"_qs))->size());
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
            QVERIFY2(records.error().text.startsWith(u"Decode error: "_qs), qPrintable(records.error().text));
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

        QTest::newRow("199") << 199 << QByteArray() << u"Gateway error 199: Unknown error"_qs;
        QTest::newRow("200") << 200 << QByteArray("{\"detail\":\"ignored\"}") << QString();
        QTest::newRow("299") << 299 << QByteArray("not json") << QString();
        QTest::newRow("300") << 300 << QByteArray() << u"Gateway error 300: Unknown error"_qs;
        QTest::newRow("detail string") << 404 << QByteArray("{\"detail\":\"Not found here\"}")
                                       << u"Gateway error 404: Not found here"_qs;
        const QByteArray listDetail = "{\"detail\":[{\"loc\":[\"body\",\"url\"],\"msg\":\"field required\"}]}";
        QTest::newRow("detail list") << 422 << listDetail << u"Gateway error 422: "_qs + QString::fromUtf8(listDetail);
        QTest::newRow("detail empty") << 400 << QByteArray("{\"detail\":\"\"}") << u"Gateway error 400: {\"detail\":\"\"}"_qs;
        QTest::newRow("detail number") << 409 << QByteArray("{\"detail\":42}") << u"Gateway error 409: {\"detail\":42}"_qs;
        QTest::newRow("no detail key") << 400 << QByteArray("{\"error\":\"x\"}") << u"Gateway error 400: {\"error\":\"x\"}"_qs;
        QTest::newRow("plain text") << 502 << QByteArray("Bad gateway \xc3\xa9") << u"Gateway error 502: Bad gateway \u00e9"_qs;
        QTest::newRow("empty 500") << 500 << QByteArray() << u"Gateway error 500: Unknown error"_qs;
        QTest::newRow("non-UTF-8 500") << 500 << QByteArray("\xff\xfe\x80 oops") << u"Gateway error 500: Unknown error"_qs;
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
                                    << u"Gateway error 404: Not found here"_qs;
        QTest::newRow("401 text") << 401 << QByteArray("Missing key") << u"Gateway error 401: Missing key"_qs;
        const QByteArray listDetail = "{\"detail\":[{\"msg\":\"field required\"}]}";
        QTest::newRow("422 list") << 422 << listDetail << u"Gateway error 422: "_qs + QString::fromUtf8(listDetail);
        QTest::newRow("500 empty") << 500 << QByteArray() << u"Gateway error 500: Unknown error"_qs;
        QTest::newRow("500 non-UTF-8") << 500 << QByteArray("\xc3\x28\xff") << u"Gateway error 500: Unknown error"_qs;
        QTest::newRow("503 detail") << 503 << QByteArray("{\"detail\":\"warming up\"}") << u"Gateway error 503: warming up"_qs;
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
        QVERIFY2(error->text.startsWith(u"Decode error: "_qs), qPrintable(error->text));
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

    // --- transport -----------------------------------------------------------

    void connectionRefused()
    {
        const QString closed = u"http://127.0.0.1:%1"_qs.arg(closedPort());
        for (const Call &call : {healthCall(), deleteSessionCall()}) {
            const auto error = call.errorOf(*client, closed);
            QVERIFY(error);
            QCOMPARE(error->kind, Kind::Transport);
            QCOMPARE(error->text, u"Connection refused"_qs);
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
        FakeGateway::Answer cut = FakeGateway::Answer::plain(200, fixture(u"health.json"_qs));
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
            QCOMPARE(error->text, u"The request timed out."_qs);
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
            auto result = await(client->deleteSession(base(), u"s-1"_qs, cancel));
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
        const auto removed = await(client->deleteSession(base(), u"s-1"_qs, cancel));
        QVERIFY(!removed);
        QCOMPARE(removed.error().kind, Kind::Cancelled);
        qelt::PreviewRequest preview;
        const auto posted = await(client->post<qelt::PreviewResponse>(base(), u"/v1/preview"_qs, preview, cancel));
        QVERIFY(!posted);
        QCOMPARE(posted.error().kind, Kind::Cancelled);

        QCOMPARE(healthCall().run(*client, base(), fixture(u"health.json"_qs)), QString());
        QCOMPARE(gateway->requestCount(), 1);
    }

    void refusesUnencodableBody()
    {
        qelt::ChatRequest request;
        request.messages = {{u"user"_qs, u"hi"_qs}};
        request.temperature = std::numeric_limits<double>::quiet_NaN();
        const auto result = await(client->post<qelt::ChatResponseDTO>(base(), u"/v1/chat"_qs, request));
        QVERIFY(!result);
        QCOMPARE(result.error().kind, Kind::Encoding);
        QVERIFY(result.error().text.contains(u"temperature"_qs));

        QCOMPARE(healthCall().run(*client, base(), fixture(u"health.json"_qs)), QString());
        QCOMPARE(gateway->requestCount(), 1);
        QCOMPARE(gateway->lastRequest().path, QByteArray("/health"));
    }
};

QTEST_GUILESS_MAIN(TestAPIClient)
#include "tst_apiclient.moc"
