#include "services/wire/CatalogWire.h"
#include "services/wire/ProviderWire.h"
#include "support/WireRecordTable.h"

#include <QSet>
#include <QtTest>

using qelt::Result;
namespace json = qelt::json;
using qelt::test::describe;
using qelt::test::IntegerKey;
using qelt::test::Received;
using qelt::test::roundTripOf;
using qelt::test::sortedKeys;
using qelt::test::verifyDecodesTo;
using qelt::test::verifyDecodingFailure;
using qelt::test::withValueAt;

using OptBool = std::optional<bool>;
using OptStrings = std::optional<QStringList>;
Q_DECLARE_METATYPE(OptBool)
Q_DECLARE_METATYPE(OptStrings)

namespace {

QJsonObject keyStatusSample()
{
    return {{u"configured"_qs, true}, {u"required"_qs, false}, {u"masked_key"_qs, u"sk-or-v1-****7f3a"_qs}};
}

QJsonObject connectionSample()
{
    return {{u"ready"_qs, true},
            {u"configured"_qs, false},
            {u"message"_qs, u"Connected to OpenRouter"_qs},
            {u"masked_key"_qs, u"sk-or-v1-****7f3a"_qs},
            {u"latency_ms"_qs, 184},
            {u"checked_at"_qs, u"2025-05-04T09:01:00Z"_qs},
            {u"credits_remaining"_qs, 12.37},
            {u"credits_source"_qs, u"key"_qs}};
}

QJsonObject mcpCheckSample()
{
    return {{u"ok"_qs, true},
            {u"message"_qs, u"Server answered with 3 tools"_qs},
            {u"tools_count"_qs, 3},
            {u"tool_names"_qs, QJsonArray{u"nmap_scan"_qs, u"whois"_qs, u"dns_lookup"_qs}},
            {u"latency_ms"_qs, 57},
            {u"checked_at"_qs, 1714813260.25}};
}

QJsonObject pricingSample()
{
    return {{u"id"_qs, u"openai/gpt-4.1"_qs},
            {u"source"_qs, u"openrouter"_qs},
            {u"prompt_per_1k"_qs, 0.002},
            {u"completion_per_1k"_qs, 0.008},
            {u"web_search_per_request"_qs, 0.01}};
}

QJsonObject pricingResponseSample()
{
    return {{u"models"_qs,
             QJsonArray{pricingSample(),
                        QJsonObject{{u"id"_qs, u"anthropic/claude-sonnet-4"_qs},
                                    {u"source"_qs, u"fallback"_qs},
                                    {u"prompt_per_1k"_qs, 0.003},
                                    {u"completion_per_1k"_qs, 0.015}}}},
            {u"refreshed"_qs, true}};
}

QJsonObject catalogModelSample()
{
    return {{u"id"_qs, u"google/gemini-2.5-flash"_qs},
            {u"name"_qs, u"Google: Gemini 2.5 Flash"_qs},
            {u"prompt_per_1k"_qs, 0.0003},
            {u"completion_per_1k"_qs, 0.0025},
            {u"web_search_per_request"_qs, 0.02},
            {u"context_length"_qs, 1048576},
            {u"input_modalities"_qs, QJsonArray{u"text"_qs, u"image"_qs, u"file"_qs}},
            {u"output_modalities"_qs, QJsonArray{u"text"_qs}}};
}

QJsonObject textOnlyCatalogModel()
{
    return {{u"id"_qs, u"meta-llama/llama-3.3-70b-instruct"_qs},
            {u"name"_qs, u"Meta: Llama 3.3 70B Instruct"_qs},
            {u"prompt_per_1k"_qs, 0.00013},
            {u"completion_per_1k"_qs, 0.0004}};
}

QJsonObject catalogSample()
{
    return {{u"models"_qs, QJsonArray{catalogModelSample(), textOnlyCatalogModel()}},
            {u"count"_qs, 2},
            {u"refreshed"_qs, false}};
}

QJsonObject rankingSample()
{
    return {{u"rank"_qs, 1},
            {u"id"_qs, u"anthropic/claude-sonnet-4"_qs},
            {u"name"_qs, u"Anthropic: Claude Sonnet 4"_qs},
            {u"prompt_per_1k"_qs, 0.003},
            {u"completion_per_1k"_qs, 0.015}};
}

QJsonObject rankingsSample()
{
    return {{u"models"_qs,
             QJsonArray{rankingSample(),
                        QJsonObject{{u"rank"_qs, 2},
                                    {u"id"_qs, u"google/gemini-2.5-flash"_qs},
                                    {u"name"_qs, u"Google: Gemini 2.5 Flash"_qs}}}},
            {u"count"_qs, 2},
            {u"period"_qs, u"week"_qs},
            {u"refreshed"_qs, true},
            {u"source"_qs, u"openrouter-rankings"_qs}};
}

const QList<Received> &providerRecords()
{
    static const QList<Received> records{
        {u"OpenRouterKeyStatusDTO"_qs,
         keyStatusSample(),
         {u"configured"_qs, u"required"_qs, u"masked_key"_qs},
         {},
         roundTripOf<qelt::OpenRouterKeyStatusDTO>()},
        {u"OpenRouterConnectionStatusDTO"_qs,
         connectionSample(),
         {u"ready"_qs, u"configured"_qs, u"message"_qs, u"masked_key"_qs},
         {u"latency_ms"_qs, u"checked_at"_qs, u"credits_remaining"_qs, u"credits_source"_qs},
         roundTripOf<qelt::OpenRouterConnectionStatusDTO>()},
        {u"MCPCheckResponseDTO"_qs,
         mcpCheckSample(),
         {u"ok"_qs, u"message"_qs},
         {u"tools_count"_qs, u"tool_names"_qs, u"latency_ms"_qs, u"checked_at"_qs},
         roundTripOf<qelt::MCPCheckResponseDTO>()},
        {u"ModelPricingDTO"_qs,
         pricingSample(),
         {u"id"_qs, u"source"_qs, u"prompt_per_1k"_qs, u"completion_per_1k"_qs},
         {u"web_search_per_request"_qs},
         roundTripOf<qelt::ModelPricingDTO>()},
        {u"ModelPricingResponseDTO"_qs,
         pricingResponseSample(),
         {u"models"_qs},
         {u"refreshed"_qs},
         roundTripOf<qelt::ModelPricingResponseDTO>()},
        {u"OpenRouterCatalogModelDTO"_qs,
         catalogModelSample(),
         {u"id"_qs, u"name"_qs, u"prompt_per_1k"_qs, u"completion_per_1k"_qs},
         {u"web_search_per_request"_qs, u"context_length"_qs, u"input_modalities"_qs, u"output_modalities"_qs},
         roundTripOf<qelt::OpenRouterCatalogModelDTO>()},
        {u"OpenRouterCatalogResponseDTO"_qs,
         catalogSample(),
         {u"models"_qs, u"count"_qs},
         {u"refreshed"_qs},
         roundTripOf<qelt::OpenRouterCatalogResponseDTO>()},
        {u"OpenRouterWeeklyRankingDTO"_qs,
         rankingSample(),
         {u"rank"_qs, u"id"_qs, u"name"_qs},
         {u"prompt_per_1k"_qs, u"completion_per_1k"_qs},
         roundTripOf<qelt::OpenRouterWeeklyRankingDTO>()},
        {u"OpenRouterWeeklyRankingsResponseDTO"_qs,
         rankingsSample(),
         {u"models"_qs, u"count"_qs},
         {u"period"_qs, u"refreshed"_qs, u"source"_qs},
         roundTripOf<qelt::OpenRouterWeeklyRankingsResponseDTO>()},
    };
    return records;
}

qelt::OpenRouterCatalogModelDTO expectedCatalogModel()
{
    qelt::OpenRouterCatalogModelDTO m;
    m.id = u"google/gemini-2.5-flash"_qs;
    m.name = u"Google: Gemini 2.5 Flash"_qs;
    m.promptPer1k = 0.0003;
    m.completionPer1k = 0.0025;
    m.webSearchPerRequest = 0.02;
    m.contextLength = 1048576;
    m.inputModalities = QStringList{u"text"_qs, u"image"_qs, u"file"_qs};
    m.outputModalities = QStringList{u"text"_qs};
    return m;
}

} // namespace

class TestWireModelProviders : public qelt::test::WireRecordSuite
{
    Q_OBJECT

protected:
    const QList<Received> &receivedRecords() const override { return providerRecords(); }
    QList<IntegerKey> integerKeyTable() const override
    {
        return {
            {u"OpenRouterConnectionStatusDTO"_qs, u"latency_ms"_qs},
            {u"MCPCheckResponseDTO"_qs, u"tools_count"_qs},
            {u"MCPCheckResponseDTO"_qs, u"latency_ms"_qs},
            {u"OpenRouterCatalogModelDTO"_qs, u"context_length"_qs},
            {u"OpenRouterCatalogResponseDTO"_qs, u"count"_qs},
            {u"OpenRouterWeeklyRankingDTO"_qs, u"rank"_qs},
            {u"OpenRouterWeeklyRankingsResponseDTO"_qs, u"count"_qs},
        };
    }

private slots:
    // ---- members ----

    void statusesDecodeIntoTheirMembers()
    {
        verifyDecodesTo(keyStatusSample(), qelt::OpenRouterKeyStatusDTO{true, false, u"sk-or-v1-****7f3a"_qs});
        verifyDecodesTo(connectionSample(),
                        qelt::OpenRouterConnectionStatusDTO{true, false, u"Connected to OpenRouter"_qs,
                                                            u"sk-or-v1-****7f3a"_qs, 184, u"2025-05-04T09:01:00Z"_qs,
                                                            12.37, u"key"_qs});
        verifyDecodesTo(mcpCheckSample(),
                        qelt::MCPCheckResponseDTO{true, u"Server answered with 3 tools"_qs, 3,
                                                  QStringList{u"nmap_scan"_qs, u"whois"_qs, u"dns_lookup"_qs}, 57,
                                                  1714813260.25});
    }

    void pricesDecodeIntoTheirMembers()
    {
        verifyDecodesTo(pricingSample(),
                        qelt::ModelPricingDTO{u"openai/gpt-4.1"_qs, u"openrouter"_qs, 0.002, 0.008, 0.01});
        verifyDecodesTo(catalogModelSample(), expectedCatalogModel());
        verifyDecodesTo(rankingSample(), qelt::OpenRouterWeeklyRankingDTO{1, u"anthropic/claude-sonnet-4"_qs,
                                                                          u"Anthropic: Claude Sonnet 4"_qs, 0.003,
                                                                          0.015});
        qelt::OpenRouterWeeklyRankingsResponseDTO rankings;
        rankings.models = {{1, u"anthropic/claude-sonnet-4"_qs, u"Anthropic: Claude Sonnet 4"_qs, 0.003, 0.015},
                           {2, u"google/gemini-2.5-flash"_qs, u"Google: Gemini 2.5 Flash"_qs, std::nullopt,
                            std::nullopt}};
        rankings.count = 2;
        rankings.period = u"week"_qs;
        rankings.refreshed = true;
        rankings.source = u"openrouter-rankings"_qs;
        verifyDecodesTo(rankingsSample(), rankings);
    }

    // ---- the two kinds of check time ----

    void checkedAtType_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("ok");
        // The key check sends a timestamp text, the MCP check a Unix time.
        QTest::newRow("key check, text") << u"OpenRouterConnectionStatusDTO"_qs
                                         << QJsonValue(u"2025-05-04T09:01:00Z"_qs) << true;
        QTest::newRow("key check, number") << u"OpenRouterConnectionStatusDTO"_qs << QJsonValue(1714813260.25)
                                           << false;
        QTest::newRow("MCP check, number") << u"MCPCheckResponseDTO"_qs << QJsonValue(1714813260.25) << true;
        QTest::newRow("MCP check, whole number") << u"MCPCheckResponseDTO"_qs << QJsonValue(1714813260) << true;
        QTest::newRow("MCP check, text") << u"MCPCheckResponseDTO"_qs << QJsonValue(u"2025-05-04T09:01:00Z"_qs)
                                         << false;
        QTest::newRow("MCP check, number as text") << u"MCPCheckResponseDTO"_qs << QJsonValue(u"1714813260"_qs)
                                                   << false;
    }
    void checkedAtType()
    {
        QFETCH(QString, record);
        QFETCH(QJsonValue, value);
        QFETCH(bool, ok);
        const Received &r = received(record);
        QJsonObject body = r.sample;
        body.insert(u"checked_at"_qs, value);
        const Result<QJsonObject> encoded = r.roundTrip(body);
        if (!ok) {
            verifyDecodingFailure(encoded, u"checked_at"_qs);
            return;
        }
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(encoded->value(u"checked_at"_qs), value);
    }

    // ---- lists ----

    void badEntryFailsWholeList_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value"); // undefined removes the key
        const QJsonValue removed(QJsonValue::Undefined);
        const QString catalog = u"OpenRouterCatalogResponseDTO"_qs;
        QTest::newRow("catalog entry without prompt price") << catalog << u"models[1].prompt_per_1k"_qs << removed;
        QTest::newRow("catalog entry without completion price")
            << catalog << u"models[0].completion_per_1k"_qs << removed;
        QTest::newRow("catalog price as text") << catalog << u"models[1].prompt_per_1k"_qs
                                               << QJsonValue(u"0.00013"_qs);
        QTest::newRow("catalog price null") << catalog << u"models[1].completion_per_1k"_qs
                                            << QJsonValue(QJsonValue::Null);
        QTest::newRow("catalog modality not text") << catalog << u"models[0].input_modalities[1]"_qs
                                                   << QJsonValue(1);
        QTest::newRow("catalog modality null") << catalog << u"models[0].output_modalities[0]"_qs
                                               << QJsonValue(QJsonValue::Null);
        QTest::newRow("catalog context fractional") << catalog << u"models[0].context_length"_qs
                                                    << QJsonValue(1048576.5);
        QTest::newRow("catalog entry as text") << catalog << u"models[1]"_qs << QJsonValue(u"meta-llama"_qs);
        QTest::newRow("pricing entry without source")
            << u"ModelPricingResponseDTO"_qs << u"models[1].source"_qs << removed;
        QTest::newRow("pricing id as number") << u"ModelPricingResponseDTO"_qs << u"models[0].id"_qs
                                              << QJsonValue(4.1);
        QTest::newRow("ranking without rank") << u"OpenRouterWeeklyRankingsResponseDTO"_qs << u"models[1].rank"_qs
                                              << removed;
        QTest::newRow("ranking rank fractional")
            << u"OpenRouterWeeklyRankingsResponseDTO"_qs << u"models[0].rank"_qs << QJsonValue(1.5);
        QTest::newRow("ranking price as text") << u"OpenRouterWeeklyRankingsResponseDTO"_qs
                                               << u"models[0].prompt_per_1k"_qs << QJsonValue(u"0.003"_qs);
        QTest::newRow("tool name not text") << u"MCPCheckResponseDTO"_qs << u"tool_names[1]"_qs << QJsonValue(7);
        QTest::newRow("tool name null") << u"MCPCheckResponseDTO"_qs << u"tool_names[2]"_qs
                                        << QJsonValue(QJsonValue::Null);
    }
    void badEntryFailsWholeList()
    {
        QFETCH(QString, record);
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        const Received &r = received(record);
        verifyDecodingFailure(r.roundTrip(withValueAt(r.sample, path, value)), path);
    }

    void emptyListsDecode()
    {
        const auto catalog = json::decodeAs<qelt::OpenRouterCatalogResponseDTO>(
            QByteArrayLiteral("{\"models\":[],\"count\":0}"));
        QVERIFY2(catalog.ok(), describe(catalog));
        QVERIFY(catalog->models.isEmpty());
        QCOMPARE(catalog->refreshed, std::nullopt);

        const auto check = json::decodeAs<qelt::MCPCheckResponseDTO>(
            QByteArrayLiteral("{\"ok\":false,\"message\":\"no tools\",\"tools_count\":0,\"tool_names\":[]}"));
        QVERIFY2(check.ok(), describe(check));
        QCOMPARE(check->toolsCount, std::optional<qint64>(0));
        // An empty list is still a list, not an absent one.
        QCOMPARE(check->toolNames, OptStrings(QStringList()));
    }

    // ---- image modalities ----

    void imageModalities_data()
    {
        QTest::addColumn<OptStrings>("modalities");
        QTest::addColumn<OptBool>("image");
        QTest::newRow("absent") << OptStrings() << OptBool();
        QTest::newRow("empty") << OptStrings(QStringList()) << OptBool();
        QTest::newRow("text and Image") << OptStrings(QStringList{u"text"_qs, u"Image"_qs}) << OptBool(true);
        QTest::newRow("IMAGE") << OptStrings(QStringList{u"IMAGE"_qs}) << OptBool(true);
        QTest::newRow("image last of three")
            << OptStrings(QStringList{u"text"_qs, u"file"_qs, u"image"_qs}) << OptBool(true);
        QTest::newRow("text") << OptStrings(QStringList{u"text"_qs}) << OptBool(false);
        QTest::newRow("leading space") << OptStrings(QStringList{u" image"_qs}) << OptBool(false);
        QTest::newRow("trailing space") << OptStrings(QStringList{u"image "_qs}) << OptBool(false);
        QTest::newRow("MIME type") << OptStrings(QStringList{u"image/png"_qs}) << OptBool(false);
        QTest::newRow("plural") << OptStrings(QStringList{u"images"_qs}) << OptBool(false);
        QTest::newRow("empty string") << OptStrings(QStringList{u""_qs}) << OptBool(false);
    }
    void imageModalities()
    {
        QFETCH(OptStrings, modalities);
        QFETCH(OptBool, image);

        // Each side looks at its own list only.
        qelt::OpenRouterCatalogModelDTO input = expectedCatalogModel();
        input.inputModalities = modalities;
        input.outputModalities = QStringList{u"text"_qs};
        QCOMPARE(input.acceptsImageInput(), image);
        QCOMPARE(input.emitsImageOutput(), OptBool(false));

        qelt::OpenRouterCatalogModelDTO output = expectedCatalogModel();
        output.inputModalities = QStringList{u"image"_qs};
        output.outputModalities = modalities;
        QCOMPARE(output.emitsImageOutput(), image);
        QCOMPARE(output.acceptsImageInput(), OptBool(true));
    }

    void modalitiesFromTheWire()
    {
        QJsonObject body = catalogModelSample();
        body.insert(u"input_modalities"_qs, QJsonArray{u" image"_qs, u"text"_qs});
        body.insert(u"output_modalities"_qs, QJsonArray{u"Image"_qs});
        const auto model = json::decodeAs<qelt::OpenRouterCatalogModelDTO>(QJsonValue(body));
        QVERIFY2(model.ok(), describe(model));
        // Read as sent, never trimmed.
        QCOMPARE(model->inputModalities, OptStrings(QStringList{u" image"_qs, u"text"_qs}));
        QCOMPARE(model->acceptsImageInput(), OptBool(false));
        QCOMPARE(model->emitsImageOutput(), OptBool(true));
    }

    // ---- hashing ----

    void equalModelsHashEqual()
    {
        const qelt::OpenRouterCatalogModelDTO built = expectedCatalogModel();
        const auto decoded = json::decodeAs<qelt::OpenRouterCatalogModelDTO>(QJsonValue(catalogModelSample()));
        QVERIFY2(decoded.ok(), describe(decoded));
        QVERIFY(*decoded == built);
        QCOMPARE(qHash(*decoded), qHash(built));
        QCOMPARE(qHash(*decoded, 17), qHash(built, 17));
        QCOMPARE((QSet<qelt::OpenRouterCatalogModelDTO>{built, *decoded}).size(), 1);

        const qelt::OpenRouterWeeklyRankingDTO entry{3, u"x/y"_qs, u"X: Y"_qs, 0.001, std::nullopt};
        const qelt::OpenRouterWeeklyRankingDTO copy = entry;
        QCOMPARE(qHash(entry), qHash(copy));
    }

    void modelsThatDifferAreDistinct_data()
    {
        QTest::addColumn<OptStrings>("outputModalities");
        QTest::newRow("other list") << OptStrings(QStringList{u"text"_qs, u"image"_qs});
        QTest::newRow("empty list") << OptStrings(QStringList());
        QTest::newRow("absent") << OptStrings();
    }
    void modelsThatDifferAreDistinct()
    {
        QFETCH(OptStrings, outputModalities);
        const qelt::OpenRouterCatalogModelDTO a = expectedCatalogModel();
        qelt::OpenRouterCatalogModelDTO b = a;
        b.outputModalities = outputModalities;
        QVERIFY(!(a == b));
        QCOMPARE((QSet<qelt::OpenRouterCatalogModelDTO>{a, b}).size(), 2);
        // Not required of a hash, but with a fixed seed a member the hash skips shows up here.
        QVERIFY(qHash(a, 0) != qHash(b, 0));
    }

    // ---- sent records ----

    void keyUpdate_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("key") << u"sk-or-v1-0123456789abcdef"_qs;
        QTest::newRow("empty, still written") << u""_qs;
    }
    void keyUpdate()
    {
        QFETCH(QString, key);
        QCOMPARE(qelt::OpenRouterKeyUpdateDTO{key}.toJson(), (QJsonObject{{u"api_key"_qs, key}}));
    }

    void mcpCheckRequest()
    {
        qelt::MCPCheckRequestDTO request{u"http://127.0.0.1:8742/mcp"_qs, u"none"_qs, std::nullopt, std::nullopt};
        const QJsonObject minimal{{u"url"_qs, u"http://127.0.0.1:8742/mcp"_qs}, {u"auth_style"_qs, u"none"_qs}};
        QCOMPARE(sortedKeys(request.toJson()), sortedKeys(minimal));
        QCOMPARE(request.toJson(), minimal);

        request.authStyle = u"header"_qs;
        request.authHeaderName = u"X-Api-Key"_qs;
        request.apiKey = u"s3cret"_qs;
        const QJsonObject full{{u"url"_qs, u"http://127.0.0.1:8742/mcp"_qs},
                               {u"auth_style"_qs, u"header"_qs},
                               {u"auth_header_name"_qs, u"X-Api-Key"_qs},
                               {u"api_key"_qs, u"s3cret"_qs}};
        QCOMPARE(request.toJson(), full);
    }
};

QTEST_GUILESS_MAIN(TestWireModelProviders)
#include "tst_wiremodel_providers.moc"
