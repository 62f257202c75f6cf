#include "models/RoutingProfile.h"
#include "services/wire/ChatWire.h"
#include "services/wire/HealthWire.h"
#include "services/wire/ProbeWire.h"
#include "services/wire/RoutingProfileWire.h"
#include "services/wire/SessionWire.h"
#include "services/wire/StreamWire.h"
#include "support/WireRecordTable.h"

#include <QJsonDocument>
#include <QTest>

#include <limits>

using qelt::Error;
using qelt::Result;
namespace json = qelt::json;
using qelt::test::compact;
using qelt::test::describe;
using qelt::test::IntegerKey;
using qelt::test::Received;
using qelt::test::roundTripOf;
using qelt::test::sorted;
using qelt::test::sortedKeys;
using qelt::test::verifyDecodingFailure;

using OptString = std::optional<QString>;
Q_DECLARE_METATYPE(OptString)
Q_DECLARE_METATYPE(qelt::RouteCategory)
Q_DECLARE_METATYPE(qelt::RouteMode)
Q_DECLARE_METATYPE(qelt::ChatResponseDTO)
Q_DECLARE_METATYPE(qelt::StreamDoneEvent)

namespace {

QJsonObject chatMessage(const QString &role, const QString &content)
{
    return {{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

QJsonObject probeResult(const QString &model, qint64 latency, const QJsonValue &error = QJsonValue::Undefined)
{
    QJsonObject object{{QStringLiteral("model"), model}, {QStringLiteral("latency_ms"), latency}};
    if (!error.isUndefined())
        object.insert(QStringLiteral("error"), error);
    return object;
}

const QStringList kCategoryKeys{QStringLiteral("coding"), QStringLiteral("security"),    QStringLiteral("reasoning"),  QStringLiteral("vision"),
                                QStringLiteral("cost"),   QStringLiteral("performance"), QStringLiteral("confidence"), QStringLiteral("general")};

// Distinct values everywhere, so two swapped members cannot go unnoticed.
const QList<Received> &wireRecords()
{
    static const QList<Received> records{
        {QStringLiteral("HealthResponse"),
         {{QStringLiteral("status"), QStringLiteral("ok")},
          {QStringLiteral("service"), QStringLiteral("qelt-gateway")},
          {QStringLiteral("version"), QStringLiteral("1.4.2")},
          {QStringLiteral("env"), QStringLiteral("dev")},
          {QStringLiteral("gateway"), QStringLiteral("fastapi")},
          {QStringLiteral("chat_provider"), QStringLiteral("openrouter")},
          {QStringLiteral("openrouter_configured"), true}},
         {QStringLiteral("status")},
         {QStringLiteral("service"), QStringLiteral("version"), QStringLiteral("env"), QStringLiteral("gateway"), QStringLiteral("chat_provider"), QStringLiteral("openrouter_configured")},
         roundTripOf<qelt::HealthResponse>()},
        {QStringLiteral("ContextLimitsDTO"),
         {{QStringLiteral("max_total_chars"), 200000}, {QStringLiteral("max_message_chars"), 50000}, {QStringLiteral("cache_token_threshold"), 1024}},
         {QStringLiteral("max_total_chars"), QStringLiteral("max_message_chars"), QStringLiteral("cache_token_threshold")},
         {},
         roundTripOf<qelt::ContextLimitsDTO>()},
        {QStringLiteral("APIChatMessage"),
         chatMessage(QStringLiteral("assistant"), QStringLiteral("Hello there")),
         {QStringLiteral("role"), QStringLiteral("content")},
         {},
         roundTripOf<qelt::APIChatMessage>()},
        {QStringLiteral("ChatResponseDTO"),
         {{QStringLiteral("message"), chatMessage(QStringLiteral("assistant"), QStringLiteral("Use a parameterised query."))},
          {QStringLiteral("model"), QStringLiteral("anthropic/claude-sonnet-4")},
          {QStringLiteral("cached"), true},
          {QStringLiteral("session_id"), QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff")},
          {QStringLiteral("input_tokens"), 120},
          {QStringLiteral("output_tokens"), 48},
          {QStringLiteral("cost_usd"), 0.0125},
          {QStringLiteral("route_category"), QStringLiteral("security")}},
         {QStringLiteral("message"), QStringLiteral("model"), QStringLiteral("cached"), QStringLiteral("session_id"), QStringLiteral("input_tokens"), QStringLiteral("output_tokens"),
          QStringLiteral("cost_usd"), QStringLiteral("route_category")},
         {},
         roundTripOf<qelt::ChatResponseDTO>()},
        {QStringLiteral("SessionSummaryDTO"),
         {{QStringLiteral("id"), QStringLiteral("s-1")},
          {QStringLiteral("title"), QStringLiteral("Port scan notes")},
          {QStringLiteral("updated_at"), QStringLiteral("2025-05-01T10:00:00Z")},
          {QStringLiteral("message_count"), 4}},
         {QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("updated_at"), QStringLiteral("message_count")},
         {},
         roundTripOf<qelt::SessionSummaryDTO>()},
        {QStringLiteral("SessionDetailDTO"),
         {{QStringLiteral("id"), QStringLiteral("s-2")},
          {QStringLiteral("title"), QStringLiteral("Greeting")},
          {QStringLiteral("messages"), QJsonArray{chatMessage(QStringLiteral("user"), QStringLiteral("hi")), chatMessage(QStringLiteral("assistant"), QStringLiteral("hello"))}},
          {QStringLiteral("updated_at"), QStringLiteral("2025-05-02T08:30:00Z")}},
         {QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("messages"), QStringLiteral("updated_at")},
         {},
         roundTripOf<qelt::SessionDetailDTO>()},
        {QStringLiteral("StreamTokenEvent"),
         {{QStringLiteral("content"), QStringLiteral("Hel")}, {QStringLiteral("model"), QStringLiteral("openai/gpt-4.1")}},
         {QStringLiteral("content")},
         {QStringLiteral("model")},
         roundTripOf<qelt::StreamTokenEvent>()},
        {QStringLiteral("StreamDoneEvent"),
         {{QStringLiteral("model"), QStringLiteral("openai/gpt-4.1")},
          {QStringLiteral("session_id"), QStringLiteral("7a1c0b2e-0000-4000-8000-000000000001")},
          {QStringLiteral("cached"), false},
          {QStringLiteral("route_category"), QStringLiteral("coding")},
          {QStringLiteral("input_tokens"), 310},
          {QStringLiteral("output_tokens"), 95},
          {QStringLiteral("cost_usd"), 0.0042},
          {QStringLiteral("latency_ms"), 830},
          {QStringLiteral("preference_reason"), QStringLiteral("cheapest capable model")}},
         {QStringLiteral("model"), QStringLiteral("session_id")},
         {QStringLiteral("cached"), QStringLiteral("route_category"), QStringLiteral("input_tokens"), QStringLiteral("output_tokens"), QStringLiteral("cost_usd"),
          QStringLiteral("latency_ms"), QStringLiteral("preference_reason")},
         roundTripOf<qelt::StreamDoneEvent>()},
        {QStringLiteral("ProbeResultDTO"),
         probeResult(QStringLiteral("google/gemini-2.5-flash"), 412, QStringLiteral("timeout")),
         {QStringLiteral("model"), QStringLiteral("latency_ms")},
         {QStringLiteral("error")},
         roundTripOf<qelt::ProbeResultDTO>()},
        {QStringLiteral("ProbeResponseDTO"),
         {{QStringLiteral("results"), QJsonArray{probeResult(QStringLiteral("openai/gpt-4.1"), 100),
                                     probeResult(QStringLiteral("openai/gpt-4.1-mini"), 0, QStringLiteral("rate limited"))}}},
         {QStringLiteral("results")},
         {},
         roundTripOf<qelt::ProbeResponseDTO>()},
        {QStringLiteral("APIRoutingProfile"),
         {{QStringLiteral("coding"), QStringLiteral("v/coding-model")},
          {QStringLiteral("security"), QStringLiteral("v/security-model")},
          {QStringLiteral("reasoning"), QStringLiteral("v/reasoning-model")},
          {QStringLiteral("vision"), QStringLiteral("v/vision-model")},
          {QStringLiteral("cost"), QStringLiteral("v/cost-model")},
          {QStringLiteral("performance"), QStringLiteral("v/performance-model")},
          {QStringLiteral("confidence"), QStringLiteral("v/confidence-model")},
          {QStringLiteral("general"), QStringLiteral("v/general-model")}},
         kCategoryKeys,
         {},
         roundTripOf<qelt::APIRoutingProfile>()},
    };
    return records;
}

qelt::ChatRequest fullChatRequest()
{
    qelt::ChatRequest request;
    request.messages = {{QStringLiteral("user"), QStringLiteral("scan 10.0.0.1")}};
    request.model = QStringLiteral("openai/gpt-4.1");
    request.temperature = 0.7;
    request.attachments = {qelt::AttachmentDTO::fromData(QStringLiteral("notes.txt"), QStringLiteral("text/plain"), "hello")};
    request.routeMode = qelt::RouteMode::manual;
    request.useCache = false;
    request.sessionId = QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    request.previewId = QStringLiteral("preview-7");
    request.routingProfile = qelt::RoutingProfile::defaultProfile().toAPI();
    request.webSearch = true;
    request.skipAutoJudgement = true;
    request.mcpServers = {{QStringLiteral("A1111111-1111-4111-8111-111111111108"), QStringLiteral("Nmap"), QStringLiteral("http://127.0.0.1:8742/mcp"),
                           QStringLiteral("bearer"), std::nullopt, QStringLiteral("k")}};
    return request;
}

} // namespace

class TestWireModel : public qelt::test::WireRecordSuite
{
    Q_OBJECT

protected:
    const QList<Received> &receivedRecords() const override { return wireRecords(); }
    QList<IntegerKey> integerKeyTable() const override
    {
        return {
            {QStringLiteral("ContextLimitsDTO"), QStringLiteral("max_total_chars")},  {QStringLiteral("ContextLimitsDTO"), QStringLiteral("max_message_chars")},
            {QStringLiteral("ContextLimitsDTO"), QStringLiteral("cache_token_threshold")}, {QStringLiteral("ChatResponseDTO"), QStringLiteral("input_tokens")},
            {QStringLiteral("ChatResponseDTO"), QStringLiteral("output_tokens")},     {QStringLiteral("SessionSummaryDTO"), QStringLiteral("message_count")},
            {QStringLiteral("StreamDoneEvent"), QStringLiteral("input_tokens")},      {QStringLiteral("StreamDoneEvent"), QStringLiteral("output_tokens")},
            {QStringLiteral("StreamDoneEvent"), QStringLiteral("latency_ms")},        {QStringLiteral("ProbeResultDTO"), QStringLiteral("latency_ms")},
        };
    }

private slots:
    // ---- route categories ----

    void chatResponseRouteCategory_data()
    {
        QTest::addColumn<QJsonValue>("raw");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qelt::RouteCategory>("expected");

        using qelt::RouteCategory;
        QTest::newRow("coding") << QJsonValue(QStringLiteral("coding")) << true << RouteCategory::coding;
        QTest::newRow("security") << QJsonValue(QStringLiteral("security")) << true << RouteCategory::security;
        QTest::newRow("reasoning") << QJsonValue(QStringLiteral("reasoning")) << true << RouteCategory::reasoning;
        QTest::newRow("vision") << QJsonValue(QStringLiteral("vision")) << true << RouteCategory::vision;
        QTest::newRow("cost") << QJsonValue(QStringLiteral("cost")) << true << RouteCategory::cost;
        QTest::newRow("performance") << QJsonValue(QStringLiteral("performance")) << true << RouteCategory::performance;
        QTest::newRow("confidence") << QJsonValue(QStringLiteral("confidence")) << true << RouteCategory::confidence;
        QTest::newRow("general") << QJsonValue(QStringLiteral("general")) << true << RouteCategory::general;
        QTest::newRow("unknown") << QJsonValue(QStringLiteral("banking")) << false << RouteCategory::general;
        QTest::newRow("capitalised") << QJsonValue(QStringLiteral("Coding")) << false << RouteCategory::general;
        QTest::newRow("padded") << QJsonValue(QStringLiteral(" coding")) << false << RouteCategory::general;
        QTest::newRow("empty") << QJsonValue(QStringLiteral("")) << false << RouteCategory::general;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false << RouteCategory::general;
    }
    void chatResponseRouteCategory()
    {
        QFETCH(QJsonValue, raw);
        QFETCH(bool, ok);
        QFETCH(qelt::RouteCategory, expected);

        QJsonObject object = received(QStringLiteral("ChatResponseDTO")).sample;
        object.insert(QStringLiteral("route_category"), raw);
        const auto decoded = json::decodeAs<qelt::ChatResponseDTO>(QJsonValue(object));
        if (!ok) {
            verifyDecodingFailure(decoded, QStringLiteral("route_category"));
            return;
        }
        QVERIFY2(decoded.ok(), describe(decoded));
        QCOMPARE(decoded->routeCategory, expected);
    }

    void streamDoneRouteCategoryIsPlainText_data()
    {
        QTest::addColumn<QJsonValue>("raw");
        QTest::addColumn<OptString>("expected");

        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << OptString();
        QTest::newRow("known") << QJsonValue(QStringLiteral("vision")) << OptString(QStringLiteral("vision"));
        // Unlike the chat reply, the stream's done event carries free text.
        QTest::newRow("unknown") << QJsonValue(QStringLiteral("banking")) << OptString(QStringLiteral("banking"));
    }
    void streamDoneRouteCategoryIsPlainText()
    {
        QFETCH(QJsonValue, raw);
        QFETCH(OptString, expected);

        QJsonObject object = received(QStringLiteral("StreamDoneEvent")).sample;
        object.insert(QStringLiteral("route_category"), raw);
        const auto decoded = json::decodeAs<qelt::StreamDoneEvent>(QJsonValue(object));
        QVERIFY2(decoded.ok(), describe(decoded));
        QCOMPARE(decoded->routeCategory, expected);
    }

    // The stream reads its tokens with fromObject: it must take exactly what
    // the decoder takes, and give the same record.
    void streamTokenFromObjectMatchesDecoder_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<bool>("accepted");

        const QJsonValue null(QJsonValue::Null);
        QTest::newRow("content only") << QJsonObject{{QStringLiteral("content"), QStringLiteral("Hel")}} << true;
        QTest::newRow("content and model")
            << QJsonObject{{QStringLiteral("content"), QStringLiteral("lo")}, {QStringLiteral("model"), QStringLiteral("m/x")}}
            << true;
        QTest::newRow("empty content") << QJsonObject{{QStringLiteral("content"), QString()}} << true;
        QTest::newRow("null model") << QJsonObject{{QStringLiteral("content"), QStringLiteral("a")}, {QStringLiteral("model"), null}}
                                    << true;
        QTest::newRow("unknown keys")
            << QJsonObject{{QStringLiteral("content"), QStringLiteral("a")}, {QStringLiteral("index"), 3}} << true;
        QTest::newRow("numeric model") << QJsonObject{{QStringLiteral("content"), QStringLiteral("a")}, {QStringLiteral("model"), 7}}
                                       << false;
        QTest::newRow("array model")
            << QJsonObject{{QStringLiteral("content"), QStringLiteral("a")}, {QStringLiteral("model"), QJsonArray{QStringLiteral("m")}}}
            << false;
        QTest::newRow("null content") << QJsonObject{{QStringLiteral("content"), null}} << false;
        QTest::newRow("numeric content") << QJsonObject{{QStringLiteral("content"), 5}} << false;
        QTest::newRow("no content") << QJsonObject{{QStringLiteral("model"), QStringLiteral("m/x")}} << false;
        QTest::newRow("empty object") << QJsonObject() << false;
    }
    void streamTokenFromObjectMatchesDecoder()
    {
        QFETCH(QJsonObject, object);
        QFETCH(bool, accepted);
        const auto decoded = json::decodeAs<qelt::StreamTokenEvent>(QJsonValue(object));
        const auto read = qelt::StreamTokenEvent::fromObject(object);
        QCOMPARE(decoded.ok(), accepted);
        QCOMPARE(read.has_value(), accepted);
        if (accepted)
            QVERIFY(*read == *decoded);
    }

    // ---- lists ----

    void badListElementFailsWholeBody_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("path");

        const QJsonObject fine = probeResult(QStringLiteral("a/one"), 10);
        QJsonObject badLatency = probeResult(QStringLiteral("a/two"), 0);
        badLatency.insert(QStringLiteral("latency_ms"), QStringLiteral("slow"));
        QTest::newRow("probe latency")
            << QStringLiteral("ProbeResponseDTO") << QJsonObject{{QStringLiteral("results"), QJsonArray{fine, badLatency, fine}}}
            << QStringLiteral("results[1].latency_ms");
        QTest::newRow("probe model missing")
            << QStringLiteral("ProbeResponseDTO")
            << QJsonObject{{QStringLiteral("results"), QJsonArray{QJsonObject{{QStringLiteral("latency_ms"), 3}}, fine}}}
            << QStringLiteral("results[0].model");
        QTest::newRow("probe element not an object")
            << QStringLiteral("ProbeResponseDTO") << QJsonObject{{QStringLiteral("results"), QJsonArray{fine, QStringLiteral("a/three")}}}
            << QStringLiteral("results[1]");

        QJsonObject session = received(QStringLiteral("SessionDetailDTO")).sample;
        session.insert(QStringLiteral("messages"), QJsonArray{QJsonObject{{QStringLiteral("content"), QStringLiteral("hi")}}});
        QTest::newRow("message role missing") << QStringLiteral("SessionDetailDTO") << session << QStringLiteral("messages[0].role");
        session.insert(QStringLiteral("messages"), QJsonArray{chatMessage(QStringLiteral("user"), QStringLiteral("hi")),
                                                   QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), QJsonValue::Null}}});
        QTest::newRow("message content null") << QStringLiteral("SessionDetailDTO") << session << QStringLiteral("messages[1].content");

        QJsonObject reply = received(QStringLiteral("ChatResponseDTO")).sample;
        reply.insert(QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), 5}});
        QTest::newRow("nested message") << QStringLiteral("ChatResponseDTO") << reply << QStringLiteral("message.content");
    }
    void badListElementFailsWholeBody()
    {
        QFETCH(QString, record);
        QFETCH(QJsonObject, body);
        QFETCH(QString, path);
        verifyDecodingFailure(received(record).roundTrip(body), path);
    }

    void sessionListDecodes()
    {
        const QJsonArray list{received(QStringLiteral("SessionSummaryDTO")).sample,
                              QJsonObject{{QStringLiteral("id"), QStringLiteral("s-9")},
                                          {QStringLiteral("title"), QStringLiteral("")},
                                          {QStringLiteral("updated_at"), QStringLiteral("2025-06-01T00:00:00Z")},
                                          {QStringLiteral("message_count"), 0}}};
        const auto sessions = json::decodeListAs<qelt::SessionSummaryDTO>(compact(list));
        QVERIFY2(sessions.ok(), describe(sessions));
        const QList<qelt::SessionSummaryDTO> expected{
            {QStringLiteral("s-1"), QStringLiteral("Port scan notes"), QStringLiteral("2025-05-01T10:00:00Z"), 4},
            {QStringLiteral("s-9"), QStringLiteral(""), QStringLiteral("2025-06-01T00:00:00Z"), 0},
        };
        QCOMPARE(*sessions, expected);

        const auto empty = json::decodeListAs<qelt::SessionSummaryDTO>(QByteArrayLiteral("[]"));
        QVERIFY2(empty.ok(), describe(empty));
        QVERIFY(empty->isEmpty());
    }

    void sessionListRefuses_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("path");

        QTest::newRow("object instead of list") << compact(received(QStringLiteral("SessionSummaryDTO")).sample) << QStringLiteral("the document");
        QTest::newRow("bad second element")
            << QByteArray("[{\"id\":\"a\",\"title\":\"t\",\"updated_at\":\"u\",\"message_count\":1},"
                          "{\"id\":\"b\",\"title\":\"t\",\"updated_at\":\"u\",\"message_count\":\"many\"}]")
            << QStringLiteral("[1].message_count");
        QTest::newRow("null element") << QByteArray("[null]") << QStringLiteral("[0]");
    }
    void sessionListRefuses()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, path);
        verifyDecodingFailure(json::decodeListAs<qelt::SessionSummaryDTO>(body), path);
    }

    // ---- particular replies ----

    void healthWithStatusOnly()
    {
        const auto health = json::decodeAs<qelt::HealthResponse>(QByteArrayLiteral("{\"status\":\"ok\"}"));
        QVERIFY2(health.ok(), describe(health));
        QCOMPARE(health->status, QStringLiteral("ok"));
        QCOMPARE(health->service, std::nullopt);
        QCOMPARE(health->version, std::nullopt);
        QCOMPARE(health->env, std::nullopt);
        QCOMPARE(health->gateway, std::nullopt);
        QCOMPARE(health->chatProvider, std::nullopt);
        QCOMPARE(health->openrouterConfigured, std::nullopt);

        verifyDecodingFailure(json::decodeAs<qelt::HealthResponse>(QByteArrayLiteral("{}")), QStringLiteral("status"));
    }

    void probeErrorStillNeedsLatency()
    {
        const QByteArray result("{\"model\":\"x/failing\",\"error\":\"unreachable\"}");
        verifyDecodingFailure(json::decodeAs<qelt::ProbeResultDTO>(result), QStringLiteral("latency_ms"));
        const QByteArray response = "{\"results\":[{\"model\":\"x/ok\",\"latency_ms\":5}," + result + "]}";
        verifyDecodingFailure(json::decodeAs<qelt::ProbeResponseDTO>(response), QStringLiteral("results[1].latency_ms"));
    }

    void notJsonFails_data()
    {
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("empty") << QByteArray();
        QTest::newRow("words") << QByteArray("not json");
        QTest::newRow("html error page") << QByteArray("<html><body>502 Bad Gateway</body></html>");
        QTest::newRow("cut off") << QByteArray("{\"status\":");
        QTest::newRow("single quotes") << QByteArray("{'status':'ok'}");
        QTest::newRow("trailing comma") << QByteArray("{\"status\":\"ok\",}");
        QTest::newRow("two documents") << QByteArray("{\"status\":\"ok\"}{\"status\":\"ok\"}");
        QTest::newRow("bare number") << QByteArray("42");
        QTest::newRow("bare string") << QByteArray("\"ok\"");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"status\":\"\xff\xfe\"");
    }
    void notJsonFails()
    {
        QFETCH(QByteArray, body);
        const auto health = json::decodeAs<qelt::HealthResponse>(body);
        QVERIFY(!health.ok());
        QCOMPARE(health.error().kind, Error::Kind::Decoding);
        const auto sessions = json::decodeListAs<qelt::SessionSummaryDTO>(body);
        QVERIFY(!sessions.ok());
        QCOMPARE(sessions.error().kind, Error::Kind::Decoding);
    }

    void deepNestingFailsCleanly_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("mayDecode"); // the nesting sits under a key no record reads

        constexpr int depth = 100000;
        const QByteArray arrays = QByteArray(depth, '[') + QByteArray(depth, ']');
        QByteArray objects;
        for (int i = 0; i < depth; ++i)
            objects += "{\"a\":";
        objects += "1" + QByteArray(depth, '}');

        QTest::newRow("arrays at the root") << arrays << false;
        QTest::newRow("objects at the root") << objects << false;
        QTest::newRow("arrays as a value") << "{\"status\":" + arrays + "}" << false;
        QTest::newRow("arrays under an unknown key") << "{\"status\":\"ok\",\"extra\":" + arrays + "}" << true;
    }
    void deepNestingFailsCleanly()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, mayDecode);
        const auto health = json::decodeAs<qelt::HealthResponse>(body);
        if (health.ok()) {
            QVERIFY(mayDecode);
            QCOMPARE(health->status, QStringLiteral("ok"));
        } else {
            QCOMPARE(health.error().kind, Error::Kind::Decoding);
        }
    }

    void tenMegabyteString()
    {
        const QString content(10 * 1024 * 1024, u'a');
        const QByteArray body = "{\"content\":\"" + content.toLatin1() + "\",\"model\":\"m\"}";
        const auto token = json::decodeAs<qelt::StreamTokenEvent>(body);
        QVERIFY2(token.ok(), describe(token));
        QCOMPARE(token->content.size(), content.size());
        QVERIFY(token->content == content);
    }

    // ---- sent records ----

    void chatRequestWithRequiredOnly()
    {
        const auto encoded = json::encodeObject(qelt::ChatRequest{});
        QVERIFY2(encoded.ok(), describe(encoded));
        const QJsonObject expected{
            {QStringLiteral("messages"), QJsonArray()},       {QStringLiteral("attachments"), QJsonArray()}, {QStringLiteral("route_mode"), QStringLiteral("auto")},
            {QStringLiteral("use_cache"), true},              {QStringLiteral("web_search"), false},         {QStringLiteral("skip_auto_judgement"), false},
            {QStringLiteral("mcp_servers"), QJsonArray()},
        };
        QCOMPARE(sortedKeys(*encoded),
                 sorted({QStringLiteral("messages"), QStringLiteral("attachments"), QStringLiteral("route_mode"), QStringLiteral("use_cache"), QStringLiteral("web_search"),
                         QStringLiteral("skip_auto_judgement"), QStringLiteral("mcp_servers")}));
        QCOMPARE(*encoded, expected);
    }

    void chatRequestWithEverything()
    {
        const auto encoded = json::encodeObject(fullChatRequest());
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(sortedKeys(*encoded),
                 sorted({QStringLiteral("messages"), QStringLiteral("attachments"), QStringLiteral("route_mode"), QStringLiteral("use_cache"), QStringLiteral("web_search"),
                         QStringLiteral("skip_auto_judgement"), QStringLiteral("mcp_servers"), QStringLiteral("model"), QStringLiteral("temperature"),
                         QStringLiteral("session_id"), QStringLiteral("preview_id"), QStringLiteral("routing_profile")}));

        const QJsonObject &o = *encoded;
        QCOMPARE(o[QStringLiteral("messages")].toArray(), QJsonArray{chatMessage(QStringLiteral("user"), QStringLiteral("scan 10.0.0.1"))});
        QCOMPARE(o[QStringLiteral("model")].toString(), QStringLiteral("openai/gpt-4.1"));
        QCOMPARE(o[QStringLiteral("temperature")].toDouble(), 0.7);
        const QJsonObject attachment{{QStringLiteral("filename"), QStringLiteral("notes.txt")},
                                     {QStringLiteral("mime_type"), QStringLiteral("text/plain")},
                                     {QStringLiteral("data_base64"), QStringLiteral("aGVsbG8=")}};
        QCOMPARE(o[QStringLiteral("attachments")].toArray(), QJsonArray{attachment});
        QCOMPARE(o[QStringLiteral("route_mode")].toString(), QStringLiteral("manual"));
        QCOMPARE(o[QStringLiteral("use_cache")], QJsonValue(false));
        QCOMPARE(o[QStringLiteral("session_id")].toString(), QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
        QCOMPARE(o[QStringLiteral("preview_id")].toString(), QStringLiteral("preview-7"));
        QCOMPARE(o[QStringLiteral("web_search")], QJsonValue(true));
        QCOMPARE(o[QStringLiteral("skip_auto_judgement")], QJsonValue(true));
        const QJsonObject server{{QStringLiteral("id"), QStringLiteral("A1111111-1111-4111-8111-111111111108")},
                                 {QStringLiteral("name"), QStringLiteral("Nmap")},
                                 {QStringLiteral("url"), QStringLiteral("http://127.0.0.1:8742/mcp")},
                                 {QStringLiteral("auth_style"), QStringLiteral("bearer")},
                                 {QStringLiteral("api_key"), QStringLiteral("k")}};
        QCOMPARE(o[QStringLiteral("mcp_servers")].toArray(), QJsonArray{server});
        const QJsonObject profile{
            {QStringLiteral("coding"), QStringLiteral("openai/gpt-4.1")},
            {QStringLiteral("security"), QStringLiteral("anthropic/claude-sonnet-4")},
            {QStringLiteral("reasoning"), QStringLiteral("anthropic/claude-opus-4")},
            {QStringLiteral("vision"), QStringLiteral("google/gemini-2.5-flash")},
            {QStringLiteral("cost"), QStringLiteral("openai/gpt-4.1-mini")},
            {QStringLiteral("performance"), QStringLiteral("google/gemini-2.5-flash")},
            {QStringLiteral("confidence"), QStringLiteral("anthropic/claude-opus-4")},
            {QStringLiteral("general"), QStringLiteral("meta-llama/llama-3.3-70b-instruct")},
        };
        QCOMPARE(sortedKeys(o[QStringLiteral("routing_profile")].toObject()), sorted(kCategoryKeys));
        QCOMPARE(o[QStringLiteral("routing_profile")].toObject(), profile);
    }

    void chatRequestRouteMode_data()
    {
        QTest::addColumn<qelt::RouteMode>("mode");
        QTest::addColumn<QString>("raw");
        QTest::newRow("auto") << qelt::RouteMode::auto_ << QStringLiteral("auto");
        QTest::newRow("manual") << qelt::RouteMode::manual << QStringLiteral("manual");
        QTest::newRow("compare") << qelt::RouteMode::compare << QStringLiteral("compare");
    }
    void chatRequestRouteMode()
    {
        QFETCH(qelt::RouteMode, mode);
        QFETCH(QString, raw);
        qelt::ChatRequest request;
        request.routeMode = mode;
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(encoded->value(QStringLiteral("route_mode")).toString(), raw);
    }

    void chatRequestTemperature_data()
    {
        QTest::addColumn<double>("temperature");
        QTest::addColumn<bool>("ok");
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << false;
        QTest::newRow("+inf") << std::numeric_limits<double>::infinity() << false;
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << false;
        QTest::newRow("zero is still sent") << 0.0 << true;
        QTest::newRow("two") << 2.0 << true;
    }
    void chatRequestTemperature()
    {
        QFETCH(double, temperature);
        QFETCH(bool, ok);
        qelt::ChatRequest request = fullChatRequest();
        request.temperature = temperature;
        const auto encoded = json::encodeObject(request);
        if (!ok) {
            QVERIFY(!encoded.ok());
            QCOMPARE(encoded.error().kind, Error::Kind::Encoding);
            QVERIFY2(encoded.error().text.startsWith(QStringLiteral("temperature:")), qPrintable(encoded.error().text));
            return;
        }
        QVERIFY2(encoded.ok(), describe(encoded));
        QVERIFY(encoded->contains(QStringLiteral("temperature")));
        QCOMPARE(encoded->value(QStringLiteral("temperature")).toDouble(-1), temperature);
    }

    void attachmentKeys()
    {
        const qelt::AttachmentDTO attachment{QStringLiteral("shot.png"), QStringLiteral("image/png"), QStringLiteral("QUJD")};
        const QJsonObject expected{
            {QStringLiteral("filename"), QStringLiteral("shot.png")}, {QStringLiteral("mime_type"), QStringLiteral("image/png")}, {QStringLiteral("data_base64"), QStringLiteral("QUJD")}};
        QCOMPARE(attachment.toJson(), expected);
    }

    void attachmentBase64_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("padding");
        QTest::newRow("empty") << 0 << 0;
        QTest::newRow("58 bytes") << 58 << 2;
        QTest::newRow("59 bytes") << 59 << 1;
        QTest::newRow("60 bytes") << 60 << 0;
        QTest::newRow("1000 bytes") << 1000 << 2;
    }
    void attachmentBase64()
    {
        QFETCH(int, size);
        QFETCH(int, padding);
        // Every byte value, so "+" and "/" come up.
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = char((i * 37 + 251) % 256);

        const auto attachment = qelt::AttachmentDTO::fromData(QStringLiteral("blob.bin"), QStringLiteral("application/octet-stream"), data);
        QCOMPARE(attachment.filename, QStringLiteral("blob.bin"));
        QCOMPARE(attachment.mimeType, QStringLiteral("application/octet-stream"));
        const QString &text = attachment.dataBase64;
        QCOMPARE(text.size(), 4 * ((size + 2) / 3));
        QVERIFY(!text.contains(u'\n'));
        QVERIFY(!text.contains(u'\r'));
        QVERIFY(!text.contains(u'-'));
        QVERIFY(!text.contains(u'_'));
        QCOMPARE(text.size() - QString(text).remove(u'=').size(), padding);
        QVERIFY(text.endsWith(QString(padding, u'=')));
        QCOMPARE(QByteArray::fromBase64(text.toLatin1()), data);
    }

    void mcpServerInRequest_data()
    {
        QTest::addColumn<bool>("withOptionals");
        QTest::addColumn<QJsonObject>("expected");
        const QJsonObject base{{QStringLiteral("id"), QStringLiteral("0F0E0D0C-0B0A-4908-8706-050403020100")},
                               {QStringLiteral("name"), QStringLiteral("Scanner")},
                               {QStringLiteral("url"), QStringLiteral("http://localhost:9000/mcp")},
                               {QStringLiteral("auth_style"), QStringLiteral("header")}};
        QJsonObject full = base;
        full.insert(QStringLiteral("auth_header_name"), QStringLiteral("X-Api-Key"));
        full.insert(QStringLiteral("api_key"), QStringLiteral("s3cret"));
        QTest::newRow("required only") << false << base;
        QTest::newRow("with header and key") << true << full;
    }
    void mcpServerInRequest()
    {
        QFETCH(bool, withOptionals);
        QFETCH(QJsonObject, expected);
        qelt::MCPServerInRequestDTO server{QStringLiteral("0F0E0D0C-0B0A-4908-8706-050403020100"), QStringLiteral("Scanner"),
                                           QStringLiteral("http://localhost:9000/mcp"), QStringLiteral("header"), std::nullopt, std::nullopt};
        if (withOptionals) {
            server.authHeaderName = QStringLiteral("X-Api-Key");
            server.apiKey = QStringLiteral("s3cret");
        }
        QCOMPARE(server.toJson(), expected);
    }

    void sessionUpsert_data()
    {
        QTest::addColumn<OptString>("id");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("new session") << OptString() << QStringList{QStringLiteral("messages"), QStringLiteral("title")};
        QTest::newRow("existing session") << OptString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"))
                                          << QStringList{QStringLiteral("id"), QStringLiteral("messages"), QStringLiteral("title")};
    }
    void sessionUpsert()
    {
        QFETCH(OptString, id);
        QFETCH(QStringList, keys);
        const qelt::SessionUpsertDTO upsert{id, QStringLiteral("Notes"), {{QStringLiteral("user"), QStringLiteral("hi")}, {QStringLiteral("assistant"), QStringLiteral("hello")}}};
        const QJsonObject encoded = upsert.toJson();
        QCOMPARE(sortedKeys(encoded), keys);
        QCOMPARE(encoded[QStringLiteral("title")].toString(), QStringLiteral("Notes"));
        QCOMPARE(encoded[QStringLiteral("messages")].toArray(),
                 (QJsonArray{chatMessage(QStringLiteral("user"), QStringLiteral("hi")), chatMessage(QStringLiteral("assistant"), QStringLiteral("hello"))}));
        if (id)
            QCOMPARE(encoded[QStringLiteral("id")].toString(), *id);
    }

    void probeRequest_data()
    {
        QTest::addColumn<QStringList>("models");
        QTest::newRow("two") << QStringList{QStringLiteral("openai/gpt-4.1"), QStringLiteral("google/gemini-2.5-flash")};
        QTest::newRow("none") << QStringList();
    }
    void probeRequest()
    {
        QFETCH(QStringList, models);
        const QJsonObject encoded = qelt::ProbeRequestDTO{models}.toJson();
        QCOMPARE(encoded, (QJsonObject{{QStringLiteral("models"), QJsonArray::fromStringList(models)}}));
    }

    // ---- values survive a trip through text ----

    void chatResponseValueRoundTrip_data()
    {
        QTest::addColumn<qelt::ChatResponseDTO>("reply");
        using qelt::RouteCategory;
        QTest::newRow("typical") << qelt::ChatResponseDTO{{QStringLiteral("assistant"), QStringLiteral("Done.")}, QStringLiteral("openai/gpt-4.1"), false,
                                                          QStringLiteral("s"), 12, 34, 0.1 + 0.2, RouteCategory::vision};
        QTest::newRow("zeros") << qelt::ChatResponseDTO{{QStringLiteral("assistant"), QStringLiteral("")}, QStringLiteral(""), false, QStringLiteral(""), 0, 0, 0.0,
                                                        RouteCategory::coding};
        QTest::newRow("large") << qelt::ChatResponseDTO{{QStringLiteral("assistant"), QStringLiteral("line\n\"quoted\" \u00e9\U0001F600")},
                                                        QStringLiteral("m"), true, QStringLiteral("s"), (qint64(1) << 53) + 1,
                                                        std::numeric_limits<qint64>::max(), 1e-9,
                                                        RouteCategory::confidence};
    }
    void chatResponseValueRoundTrip()
    {
        QFETCH(qelt::ChatResponseDTO, reply);
        const auto encoded = json::encodeObject(reply);
        QVERIFY2(encoded.ok(), describe(encoded));
        const auto decoded = json::decodeAs<qelt::ChatResponseDTO>(compact(*encoded));
        QVERIFY2(decoded.ok(), describe(decoded));
        QCOMPARE(*decoded, reply);
    }

    void streamDoneValueRoundTrip_data()
    {
        QTest::addColumn<qelt::StreamDoneEvent>("done");
        QTest::newRow("everything") << qelt::StreamDoneEvent{QStringLiteral("openai/gpt-4.1"), true, QStringLiteral("s-1"), QStringLiteral("reasoning"),
                                                             1500, 420, 0.1 + 0.2, 2750, QStringLiteral("fastest")};
        QTest::newRow("required only") << qelt::StreamDoneEvent{QStringLiteral("m"), std::nullopt, QStringLiteral("s-2"), std::nullopt,
                                                                std::nullopt, std::nullopt, std::nullopt,
                                                                std::nullopt, std::nullopt};
        QTest::newRow("present zeros") << qelt::StreamDoneEvent{QStringLiteral("m"), false, QStringLiteral("s-3"), QStringLiteral(""), 0, 0, 0.0, 0,
                                                                QStringLiteral("")};
    }
    void streamDoneValueRoundTrip()
    {
        QFETCH(qelt::StreamDoneEvent, done);
        const auto encoded = json::encodeObject(done);
        QVERIFY2(encoded.ok(), describe(encoded));
        const auto decoded = json::decodeAs<qelt::StreamDoneEvent>(compact(*encoded));
        QVERIFY2(decoded.ok(), describe(decoded));
        QCOMPARE(*decoded, done);
    }
};

QTEST_GUILESS_MAIN(TestWireModel)
#include "tst_wiremodel.moc"
