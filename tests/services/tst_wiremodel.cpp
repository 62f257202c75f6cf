#include "models/RoutingProfile.h"
#include "services/wire/ChatWire.h"
#include "services/wire/HealthWire.h"
#include "services/wire/ProbeWire.h"
#include "services/wire/RoutingProfileWire.h"
#include "services/wire/SessionWire.h"
#include "services/wire/StreamWire.h"
#include "support/WireRecordTable.h"

#include <QJsonDocument>
#include <QtTest>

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
    return {{u"role"_qs, role}, {u"content"_qs, content}};
}

QJsonObject probeResult(const QString &model, qint64 latency, const QJsonValue &error = QJsonValue::Undefined)
{
    QJsonObject object{{u"model"_qs, model}, {u"latency_ms"_qs, latency}};
    if (!error.isUndefined())
        object.insert(u"error"_qs, error);
    return object;
}

const QStringList kCategoryKeys{u"coding"_qs, u"security"_qs,    u"reasoning"_qs,  u"vision"_qs,
                                u"cost"_qs,   u"performance"_qs, u"confidence"_qs, u"general"_qs};

// Distinct values everywhere, so two swapped members cannot go unnoticed.
const QList<Received> &wireRecords()
{
    static const QList<Received> records{
        {u"HealthResponse"_qs,
         {{u"status"_qs, u"ok"_qs},
          {u"service"_qs, u"qelt-gateway"_qs},
          {u"version"_qs, u"1.4.2"_qs},
          {u"env"_qs, u"dev"_qs},
          {u"gateway"_qs, u"fastapi"_qs},
          {u"chat_provider"_qs, u"openrouter"_qs},
          {u"openrouter_configured"_qs, true}},
         {u"status"_qs},
         {u"service"_qs, u"version"_qs, u"env"_qs, u"gateway"_qs, u"chat_provider"_qs, u"openrouter_configured"_qs},
         roundTripOf<qelt::HealthResponse>()},
        {u"ContextLimitsDTO"_qs,
         {{u"max_total_chars"_qs, 200000}, {u"max_message_chars"_qs, 50000}, {u"cache_token_threshold"_qs, 1024}},
         {u"max_total_chars"_qs, u"max_message_chars"_qs, u"cache_token_threshold"_qs},
         {},
         roundTripOf<qelt::ContextLimitsDTO>()},
        {u"APIChatMessage"_qs,
         chatMessage(u"assistant"_qs, u"Hello there"_qs),
         {u"role"_qs, u"content"_qs},
         {},
         roundTripOf<qelt::APIChatMessage>()},
        {u"ChatResponseDTO"_qs,
         {{u"message"_qs, chatMessage(u"assistant"_qs, u"Use a parameterised query."_qs)},
          {u"model"_qs, u"anthropic/claude-sonnet-4"_qs},
          {u"cached"_qs, true},
          {u"session_id"_qs, u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs},
          {u"input_tokens"_qs, 120},
          {u"output_tokens"_qs, 48},
          {u"cost_usd"_qs, 0.0125},
          {u"route_category"_qs, u"security"_qs}},
         {u"message"_qs, u"model"_qs, u"cached"_qs, u"session_id"_qs, u"input_tokens"_qs, u"output_tokens"_qs,
          u"cost_usd"_qs, u"route_category"_qs},
         {},
         roundTripOf<qelt::ChatResponseDTO>()},
        {u"SessionSummaryDTO"_qs,
         {{u"id"_qs, u"s-1"_qs},
          {u"title"_qs, u"Port scan notes"_qs},
          {u"updated_at"_qs, u"2025-05-01T10:00:00Z"_qs},
          {u"message_count"_qs, 4}},
         {u"id"_qs, u"title"_qs, u"updated_at"_qs, u"message_count"_qs},
         {},
         roundTripOf<qelt::SessionSummaryDTO>()},
        {u"SessionDetailDTO"_qs,
         {{u"id"_qs, u"s-2"_qs},
          {u"title"_qs, u"Greeting"_qs},
          {u"messages"_qs, QJsonArray{chatMessage(u"user"_qs, u"hi"_qs), chatMessage(u"assistant"_qs, u"hello"_qs)}},
          {u"updated_at"_qs, u"2025-05-02T08:30:00Z"_qs}},
         {u"id"_qs, u"title"_qs, u"messages"_qs, u"updated_at"_qs},
         {},
         roundTripOf<qelt::SessionDetailDTO>()},
        {u"StreamTokenEvent"_qs,
         {{u"content"_qs, u"Hel"_qs}, {u"model"_qs, u"openai/gpt-4.1"_qs}},
         {u"content"_qs},
         {u"model"_qs},
         roundTripOf<qelt::StreamTokenEvent>()},
        {u"StreamDoneEvent"_qs,
         {{u"model"_qs, u"openai/gpt-4.1"_qs},
          {u"session_id"_qs, u"7a1c0b2e-0000-4000-8000-000000000001"_qs},
          {u"cached"_qs, false},
          {u"route_category"_qs, u"coding"_qs},
          {u"input_tokens"_qs, 310},
          {u"output_tokens"_qs, 95},
          {u"cost_usd"_qs, 0.0042},
          {u"latency_ms"_qs, 830},
          {u"preference_reason"_qs, u"cheapest capable model"_qs}},
         {u"model"_qs, u"session_id"_qs},
         {u"cached"_qs, u"route_category"_qs, u"input_tokens"_qs, u"output_tokens"_qs, u"cost_usd"_qs,
          u"latency_ms"_qs, u"preference_reason"_qs},
         roundTripOf<qelt::StreamDoneEvent>()},
        {u"ProbeResultDTO"_qs,
         probeResult(u"google/gemini-2.5-flash"_qs, 412, u"timeout"_qs),
         {u"model"_qs, u"latency_ms"_qs},
         {u"error"_qs},
         roundTripOf<qelt::ProbeResultDTO>()},
        {u"ProbeResponseDTO"_qs,
         {{u"results"_qs, QJsonArray{probeResult(u"openai/gpt-4.1"_qs, 100),
                                     probeResult(u"openai/gpt-4.1-mini"_qs, 0, u"rate limited"_qs)}}},
         {u"results"_qs},
         {},
         roundTripOf<qelt::ProbeResponseDTO>()},
        {u"APIRoutingProfile"_qs,
         {{u"coding"_qs, u"v/coding-model"_qs},
          {u"security"_qs, u"v/security-model"_qs},
          {u"reasoning"_qs, u"v/reasoning-model"_qs},
          {u"vision"_qs, u"v/vision-model"_qs},
          {u"cost"_qs, u"v/cost-model"_qs},
          {u"performance"_qs, u"v/performance-model"_qs},
          {u"confidence"_qs, u"v/confidence-model"_qs},
          {u"general"_qs, u"v/general-model"_qs}},
         kCategoryKeys,
         {},
         roundTripOf<qelt::APIRoutingProfile>()},
    };
    return records;
}

qelt::ChatRequest fullChatRequest()
{
    qelt::ChatRequest request;
    request.messages = {{u"user"_qs, u"scan 10.0.0.1"_qs}};
    request.model = u"openai/gpt-4.1"_qs;
    request.temperature = 0.7;
    request.attachments = {qelt::AttachmentDTO::fromData(u"notes.txt"_qs, u"text/plain"_qs, "hello")};
    request.routeMode = qelt::RouteMode::manual;
    request.useCache = false;
    request.sessionId = u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs;
    request.previewId = u"preview-7"_qs;
    request.routingProfile = qelt::RoutingProfile::defaultProfile().toAPI();
    request.webSearch = true;
    request.skipAutoJudgement = true;
    request.mcpServers = {{u"A1111111-1111-4111-8111-111111111108"_qs, u"Nmap"_qs, u"http://127.0.0.1:8742/mcp"_qs,
                           u"bearer"_qs, std::nullopt, u"k"_qs}};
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
            {u"ContextLimitsDTO"_qs, u"max_total_chars"_qs},  {u"ContextLimitsDTO"_qs, u"max_message_chars"_qs},
            {u"ContextLimitsDTO"_qs, u"cache_token_threshold"_qs}, {u"ChatResponseDTO"_qs, u"input_tokens"_qs},
            {u"ChatResponseDTO"_qs, u"output_tokens"_qs},     {u"SessionSummaryDTO"_qs, u"message_count"_qs},
            {u"StreamDoneEvent"_qs, u"input_tokens"_qs},      {u"StreamDoneEvent"_qs, u"output_tokens"_qs},
            {u"StreamDoneEvent"_qs, u"latency_ms"_qs},        {u"ProbeResultDTO"_qs, u"latency_ms"_qs},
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
        QTest::newRow("coding") << QJsonValue(u"coding"_qs) << true << RouteCategory::coding;
        QTest::newRow("security") << QJsonValue(u"security"_qs) << true << RouteCategory::security;
        QTest::newRow("reasoning") << QJsonValue(u"reasoning"_qs) << true << RouteCategory::reasoning;
        QTest::newRow("vision") << QJsonValue(u"vision"_qs) << true << RouteCategory::vision;
        QTest::newRow("cost") << QJsonValue(u"cost"_qs) << true << RouteCategory::cost;
        QTest::newRow("performance") << QJsonValue(u"performance"_qs) << true << RouteCategory::performance;
        QTest::newRow("confidence") << QJsonValue(u"confidence"_qs) << true << RouteCategory::confidence;
        QTest::newRow("general") << QJsonValue(u"general"_qs) << true << RouteCategory::general;
        QTest::newRow("unknown") << QJsonValue(u"banking"_qs) << false << RouteCategory::general;
        QTest::newRow("capitalised") << QJsonValue(u"Coding"_qs) << false << RouteCategory::general;
        QTest::newRow("padded") << QJsonValue(u" coding"_qs) << false << RouteCategory::general;
        QTest::newRow("empty") << QJsonValue(u""_qs) << false << RouteCategory::general;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false << RouteCategory::general;
    }
    void chatResponseRouteCategory()
    {
        QFETCH(QJsonValue, raw);
        QFETCH(bool, ok);
        QFETCH(qelt::RouteCategory, expected);

        QJsonObject object = received(u"ChatResponseDTO"_qs).sample;
        object.insert(u"route_category"_qs, raw);
        const auto decoded = json::decodeAs<qelt::ChatResponseDTO>(QJsonValue(object));
        if (!ok) {
            verifyDecodingFailure(decoded, u"route_category"_qs);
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
        QTest::newRow("known") << QJsonValue(u"vision"_qs) << OptString(u"vision"_qs);
        // Unlike the chat reply, the stream's done event carries free text.
        QTest::newRow("unknown") << QJsonValue(u"banking"_qs) << OptString(u"banking"_qs);
    }
    void streamDoneRouteCategoryIsPlainText()
    {
        QFETCH(QJsonValue, raw);
        QFETCH(OptString, expected);

        QJsonObject object = received(u"StreamDoneEvent"_qs).sample;
        object.insert(u"route_category"_qs, raw);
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

        const QJsonObject fine = probeResult(u"a/one"_qs, 10);
        QJsonObject badLatency = probeResult(u"a/two"_qs, 0);
        badLatency.insert(u"latency_ms"_qs, u"slow"_qs);
        QTest::newRow("probe latency")
            << u"ProbeResponseDTO"_qs << QJsonObject{{u"results"_qs, QJsonArray{fine, badLatency, fine}}}
            << u"results[1].latency_ms"_qs;
        QTest::newRow("probe model missing")
            << u"ProbeResponseDTO"_qs
            << QJsonObject{{u"results"_qs, QJsonArray{QJsonObject{{u"latency_ms"_qs, 3}}, fine}}}
            << u"results[0].model"_qs;
        QTest::newRow("probe element not an object")
            << u"ProbeResponseDTO"_qs << QJsonObject{{u"results"_qs, QJsonArray{fine, u"a/three"_qs}}}
            << u"results[1]"_qs;

        QJsonObject session = received(u"SessionDetailDTO"_qs).sample;
        session.insert(u"messages"_qs, QJsonArray{QJsonObject{{u"content"_qs, u"hi"_qs}}});
        QTest::newRow("message role missing") << u"SessionDetailDTO"_qs << session << u"messages[0].role"_qs;
        session.insert(u"messages"_qs, QJsonArray{chatMessage(u"user"_qs, u"hi"_qs),
                                                   QJsonObject{{u"role"_qs, u"assistant"_qs}, {u"content"_qs, QJsonValue::Null}}});
        QTest::newRow("message content null") << u"SessionDetailDTO"_qs << session << u"messages[1].content"_qs;

        QJsonObject reply = received(u"ChatResponseDTO"_qs).sample;
        reply.insert(u"message"_qs, QJsonObject{{u"role"_qs, u"assistant"_qs}, {u"content"_qs, 5}});
        QTest::newRow("nested message") << u"ChatResponseDTO"_qs << reply << u"message.content"_qs;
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
        const QJsonArray list{received(u"SessionSummaryDTO"_qs).sample,
                              QJsonObject{{u"id"_qs, u"s-9"_qs},
                                          {u"title"_qs, u""_qs},
                                          {u"updated_at"_qs, u"2025-06-01T00:00:00Z"_qs},
                                          {u"message_count"_qs, 0}}};
        const auto sessions = json::decodeListAs<qelt::SessionSummaryDTO>(compact(list));
        QVERIFY2(sessions.ok(), describe(sessions));
        const QList<qelt::SessionSummaryDTO> expected{
            {u"s-1"_qs, u"Port scan notes"_qs, u"2025-05-01T10:00:00Z"_qs, 4},
            {u"s-9"_qs, u""_qs, u"2025-06-01T00:00:00Z"_qs, 0},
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

        QTest::newRow("object instead of list") << compact(received(u"SessionSummaryDTO"_qs).sample) << u"the document"_qs;
        QTest::newRow("bad second element")
            << QByteArray("[{\"id\":\"a\",\"title\":\"t\",\"updated_at\":\"u\",\"message_count\":1},"
                          "{\"id\":\"b\",\"title\":\"t\",\"updated_at\":\"u\",\"message_count\":\"many\"}]")
            << u"[1].message_count"_qs;
        QTest::newRow("null element") << QByteArray("[null]") << u"[0]"_qs;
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
        QCOMPARE(health->status, u"ok"_qs);
        QCOMPARE(health->service, std::nullopt);
        QCOMPARE(health->version, std::nullopt);
        QCOMPARE(health->env, std::nullopt);
        QCOMPARE(health->gateway, std::nullopt);
        QCOMPARE(health->chatProvider, std::nullopt);
        QCOMPARE(health->openrouterConfigured, std::nullopt);

        verifyDecodingFailure(json::decodeAs<qelt::HealthResponse>(QByteArrayLiteral("{}")), u"status"_qs);
    }

    void probeErrorStillNeedsLatency()
    {
        const QByteArray result("{\"model\":\"x/failing\",\"error\":\"unreachable\"}");
        verifyDecodingFailure(json::decodeAs<qelt::ProbeResultDTO>(result), u"latency_ms"_qs);
        const QByteArray response = "{\"results\":[{\"model\":\"x/ok\",\"latency_ms\":5}," + result + "]}";
        verifyDecodingFailure(json::decodeAs<qelt::ProbeResponseDTO>(response), u"results[1].latency_ms"_qs);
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
            QCOMPARE(health->status, u"ok"_qs);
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
            {u"messages"_qs, QJsonArray()},       {u"attachments"_qs, QJsonArray()}, {u"route_mode"_qs, u"auto"_qs},
            {u"use_cache"_qs, true},              {u"web_search"_qs, false},         {u"skip_auto_judgement"_qs, false},
            {u"mcp_servers"_qs, QJsonArray()},
        };
        QCOMPARE(sortedKeys(*encoded),
                 sorted({u"messages"_qs, u"attachments"_qs, u"route_mode"_qs, u"use_cache"_qs, u"web_search"_qs,
                         u"skip_auto_judgement"_qs, u"mcp_servers"_qs}));
        QCOMPARE(*encoded, expected);
    }

    void chatRequestWithEverything()
    {
        const auto encoded = json::encodeObject(fullChatRequest());
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(sortedKeys(*encoded),
                 sorted({u"messages"_qs, u"attachments"_qs, u"route_mode"_qs, u"use_cache"_qs, u"web_search"_qs,
                         u"skip_auto_judgement"_qs, u"mcp_servers"_qs, u"model"_qs, u"temperature"_qs,
                         u"session_id"_qs, u"preview_id"_qs, u"routing_profile"_qs}));

        const QJsonObject &o = *encoded;
        QCOMPARE(o[u"messages"_qs].toArray(), QJsonArray{chatMessage(u"user"_qs, u"scan 10.0.0.1"_qs)});
        QCOMPARE(o[u"model"_qs].toString(), u"openai/gpt-4.1"_qs);
        QCOMPARE(o[u"temperature"_qs].toDouble(), 0.7);
        const QJsonObject attachment{{u"filename"_qs, u"notes.txt"_qs},
                                     {u"mime_type"_qs, u"text/plain"_qs},
                                     {u"data_base64"_qs, u"aGVsbG8="_qs}};
        QCOMPARE(o[u"attachments"_qs].toArray(), QJsonArray{attachment});
        QCOMPARE(o[u"route_mode"_qs].toString(), u"manual"_qs);
        QCOMPARE(o[u"use_cache"_qs], QJsonValue(false));
        QCOMPARE(o[u"session_id"_qs].toString(), u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs);
        QCOMPARE(o[u"preview_id"_qs].toString(), u"preview-7"_qs);
        QCOMPARE(o[u"web_search"_qs], QJsonValue(true));
        QCOMPARE(o[u"skip_auto_judgement"_qs], QJsonValue(true));
        const QJsonObject server{{u"id"_qs, u"A1111111-1111-4111-8111-111111111108"_qs},
                                 {u"name"_qs, u"Nmap"_qs},
                                 {u"url"_qs, u"http://127.0.0.1:8742/mcp"_qs},
                                 {u"auth_style"_qs, u"bearer"_qs},
                                 {u"api_key"_qs, u"k"_qs}};
        QCOMPARE(o[u"mcp_servers"_qs].toArray(), QJsonArray{server});
        const QJsonObject profile{
            {u"coding"_qs, u"openai/gpt-4.1"_qs},
            {u"security"_qs, u"anthropic/claude-sonnet-4"_qs},
            {u"reasoning"_qs, u"anthropic/claude-opus-4"_qs},
            {u"vision"_qs, u"google/gemini-2.5-flash"_qs},
            {u"cost"_qs, u"openai/gpt-4.1-mini"_qs},
            {u"performance"_qs, u"google/gemini-2.5-flash"_qs},
            {u"confidence"_qs, u"anthropic/claude-opus-4"_qs},
            {u"general"_qs, u"meta-llama/llama-3.3-70b-instruct"_qs},
        };
        QCOMPARE(sortedKeys(o[u"routing_profile"_qs].toObject()), sorted(kCategoryKeys));
        QCOMPARE(o[u"routing_profile"_qs].toObject(), profile);
    }

    void chatRequestRouteMode_data()
    {
        QTest::addColumn<qelt::RouteMode>("mode");
        QTest::addColumn<QString>("raw");
        QTest::newRow("auto") << qelt::RouteMode::auto_ << u"auto"_qs;
        QTest::newRow("manual") << qelt::RouteMode::manual << u"manual"_qs;
        QTest::newRow("compare") << qelt::RouteMode::compare << u"compare"_qs;
    }
    void chatRequestRouteMode()
    {
        QFETCH(qelt::RouteMode, mode);
        QFETCH(QString, raw);
        qelt::ChatRequest request;
        request.routeMode = mode;
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(encoded->value(u"route_mode"_qs).toString(), raw);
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
            QVERIFY2(encoded.error().text.startsWith(u"temperature:"_qs), qPrintable(encoded.error().text));
            return;
        }
        QVERIFY2(encoded.ok(), describe(encoded));
        QVERIFY(encoded->contains(u"temperature"_qs));
        QCOMPARE(encoded->value(u"temperature"_qs).toDouble(-1), temperature);
    }

    void attachmentKeys()
    {
        const qelt::AttachmentDTO attachment{u"shot.png"_qs, u"image/png"_qs, u"QUJD"_qs};
        const QJsonObject expected{
            {u"filename"_qs, u"shot.png"_qs}, {u"mime_type"_qs, u"image/png"_qs}, {u"data_base64"_qs, u"QUJD"_qs}};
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

        const auto attachment = qelt::AttachmentDTO::fromData(u"blob.bin"_qs, u"application/octet-stream"_qs, data);
        QCOMPARE(attachment.filename, u"blob.bin"_qs);
        QCOMPARE(attachment.mimeType, u"application/octet-stream"_qs);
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
        const QJsonObject base{{u"id"_qs, u"0F0E0D0C-0B0A-4908-8706-050403020100"_qs},
                               {u"name"_qs, u"Scanner"_qs},
                               {u"url"_qs, u"http://localhost:9000/mcp"_qs},
                               {u"auth_style"_qs, u"header"_qs}};
        QJsonObject full = base;
        full.insert(u"auth_header_name"_qs, u"X-Api-Key"_qs);
        full.insert(u"api_key"_qs, u"s3cret"_qs);
        QTest::newRow("required only") << false << base;
        QTest::newRow("with header and key") << true << full;
    }
    void mcpServerInRequest()
    {
        QFETCH(bool, withOptionals);
        QFETCH(QJsonObject, expected);
        qelt::MCPServerInRequestDTO server{u"0F0E0D0C-0B0A-4908-8706-050403020100"_qs, u"Scanner"_qs,
                                           u"http://localhost:9000/mcp"_qs, u"header"_qs, std::nullopt, std::nullopt};
        if (withOptionals) {
            server.authHeaderName = u"X-Api-Key"_qs;
            server.apiKey = u"s3cret"_qs;
        }
        QCOMPARE(server.toJson(), expected);
    }

    void sessionUpsert_data()
    {
        QTest::addColumn<OptString>("id");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("new session") << OptString() << QStringList{u"messages"_qs, u"title"_qs};
        QTest::newRow("existing session") << OptString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs)
                                          << QStringList{u"id"_qs, u"messages"_qs, u"title"_qs};
    }
    void sessionUpsert()
    {
        QFETCH(OptString, id);
        QFETCH(QStringList, keys);
        const qelt::SessionUpsertDTO upsert{id, u"Notes"_qs, {{u"user"_qs, u"hi"_qs}, {u"assistant"_qs, u"hello"_qs}}};
        const QJsonObject encoded = upsert.toJson();
        QCOMPARE(sortedKeys(encoded), keys);
        QCOMPARE(encoded[u"title"_qs].toString(), u"Notes"_qs);
        QCOMPARE(encoded[u"messages"_qs].toArray(),
                 (QJsonArray{chatMessage(u"user"_qs, u"hi"_qs), chatMessage(u"assistant"_qs, u"hello"_qs)}));
        if (id)
            QCOMPARE(encoded[u"id"_qs].toString(), *id);
    }

    void probeRequest_data()
    {
        QTest::addColumn<QStringList>("models");
        QTest::newRow("two") << QStringList{u"openai/gpt-4.1"_qs, u"google/gemini-2.5-flash"_qs};
        QTest::newRow("none") << QStringList();
    }
    void probeRequest()
    {
        QFETCH(QStringList, models);
        const QJsonObject encoded = qelt::ProbeRequestDTO{models}.toJson();
        QCOMPARE(encoded, (QJsonObject{{u"models"_qs, QJsonArray::fromStringList(models)}}));
    }

    // ---- values survive a trip through text ----

    void chatResponseValueRoundTrip_data()
    {
        QTest::addColumn<qelt::ChatResponseDTO>("reply");
        using qelt::RouteCategory;
        QTest::newRow("typical") << qelt::ChatResponseDTO{{u"assistant"_qs, u"Done."_qs}, u"openai/gpt-4.1"_qs, false,
                                                          u"s"_qs, 12, 34, 0.1 + 0.2, RouteCategory::vision};
        QTest::newRow("zeros") << qelt::ChatResponseDTO{{u"assistant"_qs, u""_qs}, u""_qs, false, u""_qs, 0, 0, 0.0,
                                                        RouteCategory::coding};
        QTest::newRow("large") << qelt::ChatResponseDTO{{u"assistant"_qs, u"line\n\"quoted\" \u00e9\U0001F600"_qs},
                                                        u"m"_qs, true, u"s"_qs, (qint64(1) << 53) + 1,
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
        QTest::newRow("everything") << qelt::StreamDoneEvent{u"openai/gpt-4.1"_qs, true, u"s-1"_qs, u"reasoning"_qs,
                                                             1500, 420, 0.1 + 0.2, 2750, u"fastest"_qs};
        QTest::newRow("required only") << qelt::StreamDoneEvent{u"m"_qs, std::nullopt, u"s-2"_qs, std::nullopt,
                                                                std::nullopt, std::nullopt, std::nullopt,
                                                                std::nullopt, std::nullopt};
        QTest::newRow("present zeros") << qelt::StreamDoneEvent{u"m"_qs, false, u"s-3"_qs, u""_qs, 0, 0, 0.0, 0,
                                                                u""_qs};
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
