#include "services/wire/CatalogWire.h"
#include "services/wire/ProviderWire.h"
#include "support/WireRecordTable.h"

#include <QSet>
#include <QTest>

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
    return {{QStringLiteral("configured"), true}, {QStringLiteral("required"), false}, {QStringLiteral("masked_key"), QStringLiteral("sk-or-v1-****7f3a")}};
}

QJsonObject connectionSample()
{
    return {{QStringLiteral("ready"), true},
            {QStringLiteral("configured"), false},
            {QStringLiteral("message"), QStringLiteral("Connected to OpenRouter")},
            {QStringLiteral("masked_key"), QStringLiteral("sk-or-v1-****7f3a")},
            {QStringLiteral("latency_ms"), 184},
            {QStringLiteral("checked_at"), QStringLiteral("2025-05-04T09:01:00Z")},
            {QStringLiteral("credits_remaining"), 12.37},
            {QStringLiteral("credits_source"), QStringLiteral("key")}};
}

QJsonObject mcpCheckSample()
{
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("message"), QStringLiteral("Server answered with 3 tools")},
            {QStringLiteral("tools_count"), 3},
            {QStringLiteral("tool_names"), QJsonArray{QStringLiteral("nmap_scan"), QStringLiteral("whois"), QStringLiteral("dns_lookup")}},
            {QStringLiteral("latency_ms"), 57},
            {QStringLiteral("checked_at"), 1714813260.25}};
}

QJsonObject pricingSample()
{
    return {{QStringLiteral("id"), QStringLiteral("openai/gpt-4.1")},
            {QStringLiteral("source"), QStringLiteral("openrouter")},
            {QStringLiteral("prompt_per_1k"), 0.002},
            {QStringLiteral("completion_per_1k"), 0.008},
            {QStringLiteral("web_search_per_request"), 0.01}};
}

QJsonObject pricingResponseSample()
{
    return {{QStringLiteral("models"),
             QJsonArray{pricingSample(),
                        QJsonObject{{QStringLiteral("id"), QStringLiteral("anthropic/claude-sonnet-4")},
                                    {QStringLiteral("source"), QStringLiteral("fallback")},
                                    {QStringLiteral("prompt_per_1k"), 0.003},
                                    {QStringLiteral("completion_per_1k"), 0.015}}}},
            {QStringLiteral("refreshed"), true}};
}

QJsonObject catalogModelSample()
{
    return {{QStringLiteral("id"), QStringLiteral("google/gemini-2.5-flash")},
            {QStringLiteral("name"), QStringLiteral("Google: Gemini 2.5 Flash")},
            {QStringLiteral("prompt_per_1k"), 0.0003},
            {QStringLiteral("completion_per_1k"), 0.0025},
            {QStringLiteral("web_search_per_request"), 0.02},
            {QStringLiteral("context_length"), 1048576},
            {QStringLiteral("input_modalities"), QJsonArray{QStringLiteral("text"), QStringLiteral("image"), QStringLiteral("file")}},
            {QStringLiteral("output_modalities"), QJsonArray{QStringLiteral("text")}}};
}

QJsonObject textOnlyCatalogModel()
{
    return {{QStringLiteral("id"), QStringLiteral("meta-llama/llama-3.3-70b-instruct")},
            {QStringLiteral("name"), QStringLiteral("Meta: Llama 3.3 70B Instruct")},
            {QStringLiteral("prompt_per_1k"), 0.00013},
            {QStringLiteral("completion_per_1k"), 0.0004}};
}

QJsonObject catalogSample()
{
    return {{QStringLiteral("models"), QJsonArray{catalogModelSample(), textOnlyCatalogModel()}},
            {QStringLiteral("count"), 2},
            {QStringLiteral("refreshed"), false}};
}

QJsonObject rankingSample()
{
    return {{QStringLiteral("rank"), 1},
            {QStringLiteral("id"), QStringLiteral("anthropic/claude-sonnet-4")},
            {QStringLiteral("name"), QStringLiteral("Anthropic: Claude Sonnet 4")},
            {QStringLiteral("prompt_per_1k"), 0.003},
            {QStringLiteral("completion_per_1k"), 0.015}};
}

QJsonObject rankingsSample()
{
    return {{QStringLiteral("models"),
             QJsonArray{rankingSample(),
                        QJsonObject{{QStringLiteral("rank"), 2},
                                    {QStringLiteral("id"), QStringLiteral("google/gemini-2.5-flash")},
                                    {QStringLiteral("name"), QStringLiteral("Google: Gemini 2.5 Flash")}}}},
            {QStringLiteral("count"), 2},
            {QStringLiteral("period"), QStringLiteral("week")},
            {QStringLiteral("refreshed"), true},
            {QStringLiteral("source"), QStringLiteral("openrouter-rankings")}};
}

const QList<Received> &providerRecords()
{
    static const QList<Received> records{
        {QStringLiteral("OpenRouterKeyStatusDTO"),
         keyStatusSample(),
         {QStringLiteral("configured"), QStringLiteral("required"), QStringLiteral("masked_key")},
         {},
         roundTripOf<qelt::OpenRouterKeyStatusDTO>()},
        {QStringLiteral("OpenRouterConnectionStatusDTO"),
         connectionSample(),
         {QStringLiteral("ready"), QStringLiteral("configured"), QStringLiteral("message"), QStringLiteral("masked_key")},
         {QStringLiteral("latency_ms"), QStringLiteral("checked_at"), QStringLiteral("credits_remaining"), QStringLiteral("credits_source")},
         roundTripOf<qelt::OpenRouterConnectionStatusDTO>()},
        {QStringLiteral("MCPCheckResponseDTO"),
         mcpCheckSample(),
         {QStringLiteral("ok"), QStringLiteral("message")},
         {QStringLiteral("tools_count"), QStringLiteral("tool_names"), QStringLiteral("latency_ms"), QStringLiteral("checked_at")},
         roundTripOf<qelt::MCPCheckResponseDTO>()},
        {QStringLiteral("ModelPricingDTO"),
         pricingSample(),
         {QStringLiteral("id"), QStringLiteral("source"), QStringLiteral("prompt_per_1k"), QStringLiteral("completion_per_1k")},
         {QStringLiteral("web_search_per_request")},
         roundTripOf<qelt::ModelPricingDTO>()},
        {QStringLiteral("ModelPricingResponseDTO"),
         pricingResponseSample(),
         {QStringLiteral("models")},
         {QStringLiteral("refreshed")},
         roundTripOf<qelt::ModelPricingResponseDTO>()},
        {QStringLiteral("OpenRouterCatalogModelDTO"),
         catalogModelSample(),
         {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("prompt_per_1k"), QStringLiteral("completion_per_1k")},
         {QStringLiteral("web_search_per_request"), QStringLiteral("context_length"), QStringLiteral("input_modalities"), QStringLiteral("output_modalities")},
         roundTripOf<qelt::OpenRouterCatalogModelDTO>()},
        {QStringLiteral("OpenRouterCatalogResponseDTO"),
         catalogSample(),
         {QStringLiteral("models"), QStringLiteral("count")},
         {QStringLiteral("refreshed")},
         roundTripOf<qelt::OpenRouterCatalogResponseDTO>()},
        {QStringLiteral("OpenRouterWeeklyRankingDTO"),
         rankingSample(),
         {QStringLiteral("rank"), QStringLiteral("id"), QStringLiteral("name")},
         {QStringLiteral("prompt_per_1k"), QStringLiteral("completion_per_1k")},
         roundTripOf<qelt::OpenRouterWeeklyRankingDTO>()},
        {QStringLiteral("OpenRouterWeeklyRankingsResponseDTO"),
         rankingsSample(),
         {QStringLiteral("models"), QStringLiteral("count")},
         {QStringLiteral("period"), QStringLiteral("refreshed"), QStringLiteral("source")},
         roundTripOf<qelt::OpenRouterWeeklyRankingsResponseDTO>()},
    };
    return records;
}

qelt::OpenRouterCatalogModelDTO expectedCatalogModel()
{
    qelt::OpenRouterCatalogModelDTO m;
    m.id = QStringLiteral("google/gemini-2.5-flash");
    m.name = QStringLiteral("Google: Gemini 2.5 Flash");
    m.promptPer1k = 0.0003;
    m.completionPer1k = 0.0025;
    m.webSearchPerRequest = 0.02;
    m.contextLength = 1048576;
    m.inputModalities = QStringList{QStringLiteral("text"), QStringLiteral("image"), QStringLiteral("file")};
    m.outputModalities = QStringList{QStringLiteral("text")};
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
            {QStringLiteral("OpenRouterConnectionStatusDTO"), QStringLiteral("latency_ms")},
            {QStringLiteral("MCPCheckResponseDTO"), QStringLiteral("tools_count")},
            {QStringLiteral("MCPCheckResponseDTO"), QStringLiteral("latency_ms")},
            {QStringLiteral("OpenRouterCatalogModelDTO"), QStringLiteral("context_length")},
            {QStringLiteral("OpenRouterCatalogResponseDTO"), QStringLiteral("count")},
            {QStringLiteral("OpenRouterWeeklyRankingDTO"), QStringLiteral("rank")},
            {QStringLiteral("OpenRouterWeeklyRankingsResponseDTO"), QStringLiteral("count")},
        };
    }

private slots:
    // ---- members ----

    void statusesDecodeIntoTheirMembers()
    {
        verifyDecodesTo(keyStatusSample(), qelt::OpenRouterKeyStatusDTO{true, false, QStringLiteral("sk-or-v1-****7f3a")});
        verifyDecodesTo(connectionSample(),
                        qelt::OpenRouterConnectionStatusDTO{true, false, QStringLiteral("Connected to OpenRouter"),
                                                            QStringLiteral("sk-or-v1-****7f3a"), 184, QStringLiteral("2025-05-04T09:01:00Z"),
                                                            12.37, QStringLiteral("key")});
        verifyDecodesTo(mcpCheckSample(),
                        qelt::MCPCheckResponseDTO{true, QStringLiteral("Server answered with 3 tools"), 3,
                                                  QStringList{QStringLiteral("nmap_scan"), QStringLiteral("whois"), QStringLiteral("dns_lookup")}, 57,
                                                  1714813260.25});
    }

    void pricesDecodeIntoTheirMembers()
    {
        verifyDecodesTo(pricingSample(),
                        qelt::ModelPricingDTO{QStringLiteral("openai/gpt-4.1"), QStringLiteral("openrouter"), 0.002, 0.008, 0.01});
        verifyDecodesTo(catalogModelSample(), expectedCatalogModel());
        verifyDecodesTo(rankingSample(), qelt::OpenRouterWeeklyRankingDTO{1, QStringLiteral("anthropic/claude-sonnet-4"),
                                                                          QStringLiteral("Anthropic: Claude Sonnet 4"), 0.003,
                                                                          0.015});
        qelt::OpenRouterWeeklyRankingsResponseDTO rankings;
        rankings.models = {{1, QStringLiteral("anthropic/claude-sonnet-4"), QStringLiteral("Anthropic: Claude Sonnet 4"), 0.003, 0.015},
                           {2, QStringLiteral("google/gemini-2.5-flash"), QStringLiteral("Google: Gemini 2.5 Flash"), std::nullopt,
                            std::nullopt}};
        rankings.count = 2;
        rankings.period = QStringLiteral("week");
        rankings.refreshed = true;
        rankings.source = QStringLiteral("openrouter-rankings");
        verifyDecodesTo(rankingsSample(), rankings);
    }

    // ---- the two kinds of check time ----

    void checkedAtType_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("ok");
        // The key check sends a timestamp text, the MCP check a Unix time.
        QTest::newRow("key check, text") << QStringLiteral("OpenRouterConnectionStatusDTO")
                                         << QJsonValue(QStringLiteral("2025-05-04T09:01:00Z")) << true;
        QTest::newRow("key check, number") << QStringLiteral("OpenRouterConnectionStatusDTO") << QJsonValue(1714813260.25)
                                           << false;
        QTest::newRow("MCP check, number") << QStringLiteral("MCPCheckResponseDTO") << QJsonValue(1714813260.25) << true;
        QTest::newRow("MCP check, whole number") << QStringLiteral("MCPCheckResponseDTO") << QJsonValue(1714813260) << true;
        QTest::newRow("MCP check, text") << QStringLiteral("MCPCheckResponseDTO") << QJsonValue(QStringLiteral("2025-05-04T09:01:00Z"))
                                         << false;
        QTest::newRow("MCP check, number as text") << QStringLiteral("MCPCheckResponseDTO") << QJsonValue(QStringLiteral("1714813260"))
                                                   << false;
    }
    void checkedAtType()
    {
        QFETCH(QString, record);
        QFETCH(QJsonValue, value);
        QFETCH(bool, ok);
        const Received &r = received(record);
        QJsonObject body = r.sample;
        body.insert(QStringLiteral("checked_at"), value);
        const Result<QJsonObject> encoded = r.roundTrip(body);
        if (!ok) {
            verifyDecodingFailure(encoded, QStringLiteral("checked_at"));
            return;
        }
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(encoded->value(QStringLiteral("checked_at")), value);
    }

    // ---- lists ----

    void badEntryFailsWholeList_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value"); // undefined removes the key
        const QJsonValue removed(QJsonValue::Undefined);
        const QString catalog = QStringLiteral("OpenRouterCatalogResponseDTO");
        QTest::newRow("catalog entry without prompt price") << catalog << QStringLiteral("models[1].prompt_per_1k") << removed;
        QTest::newRow("catalog entry without completion price")
            << catalog << QStringLiteral("models[0].completion_per_1k") << removed;
        QTest::newRow("catalog price as text") << catalog << QStringLiteral("models[1].prompt_per_1k")
                                               << QJsonValue(QStringLiteral("0.00013"));
        QTest::newRow("catalog price null") << catalog << QStringLiteral("models[1].completion_per_1k")
                                            << QJsonValue(QJsonValue::Null);
        QTest::newRow("catalog modality not text") << catalog << QStringLiteral("models[0].input_modalities[1]")
                                                   << QJsonValue(1);
        QTest::newRow("catalog modality null") << catalog << QStringLiteral("models[0].output_modalities[0]")
                                               << QJsonValue(QJsonValue::Null);
        QTest::newRow("catalog context fractional") << catalog << QStringLiteral("models[0].context_length")
                                                    << QJsonValue(1048576.5);
        QTest::newRow("catalog entry as text") << catalog << QStringLiteral("models[1]") << QJsonValue(QStringLiteral("meta-llama"));
        QTest::newRow("pricing entry without source")
            << QStringLiteral("ModelPricingResponseDTO") << QStringLiteral("models[1].source") << removed;
        QTest::newRow("pricing id as number") << QStringLiteral("ModelPricingResponseDTO") << QStringLiteral("models[0].id")
                                              << QJsonValue(4.1);
        QTest::newRow("ranking without rank") << QStringLiteral("OpenRouterWeeklyRankingsResponseDTO") << QStringLiteral("models[1].rank")
                                              << removed;
        QTest::newRow("ranking rank fractional")
            << QStringLiteral("OpenRouterWeeklyRankingsResponseDTO") << QStringLiteral("models[0].rank") << QJsonValue(1.5);
        QTest::newRow("ranking price as text") << QStringLiteral("OpenRouterWeeklyRankingsResponseDTO")
                                               << QStringLiteral("models[0].prompt_per_1k") << QJsonValue(QStringLiteral("0.003"));
        QTest::newRow("tool name not text") << QStringLiteral("MCPCheckResponseDTO") << QStringLiteral("tool_names[1]") << QJsonValue(7);
        QTest::newRow("tool name null") << QStringLiteral("MCPCheckResponseDTO") << QStringLiteral("tool_names[2]")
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
        QTest::newRow("text and Image") << OptStrings(QStringList{QStringLiteral("text"), QStringLiteral("Image")}) << OptBool(true);
        QTest::newRow("IMAGE") << OptStrings(QStringList{QStringLiteral("IMAGE")}) << OptBool(true);
        QTest::newRow("image last of three")
            << OptStrings(QStringList{QStringLiteral("text"), QStringLiteral("file"), QStringLiteral("image")}) << OptBool(true);
        QTest::newRow("text") << OptStrings(QStringList{QStringLiteral("text")}) << OptBool(false);
        QTest::newRow("leading space") << OptStrings(QStringList{QStringLiteral(" image")}) << OptBool(false);
        QTest::newRow("trailing space") << OptStrings(QStringList{QStringLiteral("image ")}) << OptBool(false);
        QTest::newRow("MIME type") << OptStrings(QStringList{QStringLiteral("image/png")}) << OptBool(false);
        QTest::newRow("plural") << OptStrings(QStringList{QStringLiteral("images")}) << OptBool(false);
        QTest::newRow("empty string") << OptStrings(QStringList{QStringLiteral("")}) << OptBool(false);
    }
    void imageModalities()
    {
        QFETCH(OptStrings, modalities);
        QFETCH(OptBool, image);

        // Each side looks at its own list only.
        qelt::OpenRouterCatalogModelDTO input = expectedCatalogModel();
        input.inputModalities = modalities;
        input.outputModalities = QStringList{QStringLiteral("text")};
        QCOMPARE(input.acceptsImageInput(), image);
        QCOMPARE(input.emitsImageOutput(), OptBool(false));

        qelt::OpenRouterCatalogModelDTO output = expectedCatalogModel();
        output.inputModalities = QStringList{QStringLiteral("image")};
        output.outputModalities = modalities;
        QCOMPARE(output.emitsImageOutput(), image);
        QCOMPARE(output.acceptsImageInput(), OptBool(true));
    }

    void modalitiesFromTheWire()
    {
        QJsonObject body = catalogModelSample();
        body.insert(QStringLiteral("input_modalities"), QJsonArray{QStringLiteral(" image"), QStringLiteral("text")});
        body.insert(QStringLiteral("output_modalities"), QJsonArray{QStringLiteral("Image")});
        const auto model = json::decodeAs<qelt::OpenRouterCatalogModelDTO>(QJsonValue(body));
        QVERIFY2(model.ok(), describe(model));
        // Read as sent, never trimmed.
        QCOMPARE(model->inputModalities, OptStrings(QStringList{QStringLiteral(" image"), QStringLiteral("text")}));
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

        const qelt::OpenRouterWeeklyRankingDTO entry{3, QStringLiteral("x/y"), QStringLiteral("X: Y"), 0.001, std::nullopt};
        const qelt::OpenRouterWeeklyRankingDTO copy = entry;
        QCOMPARE(qHash(entry), qHash(copy));
    }

    void modelsThatDifferAreDistinct_data()
    {
        QTest::addColumn<OptStrings>("outputModalities");
        QTest::newRow("other list") << OptStrings(QStringList{QStringLiteral("text"), QStringLiteral("image")});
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
        QTest::newRow("key") << QStringLiteral("sk-or-v1-0123456789abcdef");
        QTest::newRow("empty, still written") << QStringLiteral("");
    }
    void keyUpdate()
    {
        QFETCH(QString, key);
        QCOMPARE(qelt::OpenRouterKeyUpdateDTO{key}.toJson(), (QJsonObject{{QStringLiteral("api_key"), key}}));
    }

    void mcpCheckRequest()
    {
        qelt::MCPCheckRequestDTO request{QStringLiteral("http://127.0.0.1:8742/mcp"), QStringLiteral("none"), std::nullopt, std::nullopt};
        const QJsonObject minimal{{QStringLiteral("url"), QStringLiteral("http://127.0.0.1:8742/mcp")}, {QStringLiteral("auth_style"), QStringLiteral("none")}};
        QCOMPARE(sortedKeys(request.toJson()), sortedKeys(minimal));
        QCOMPARE(request.toJson(), minimal);

        request.authStyle = QStringLiteral("header");
        request.authHeaderName = QStringLiteral("X-Api-Key");
        request.apiKey = QStringLiteral("s3cret");
        const QJsonObject full{{QStringLiteral("url"), QStringLiteral("http://127.0.0.1:8742/mcp")},
                               {QStringLiteral("auth_style"), QStringLiteral("header")},
                               {QStringLiteral("auth_header_name"), QStringLiteral("X-Api-Key")},
                               {QStringLiteral("api_key"), QStringLiteral("s3cret")}};
        QCOMPARE(request.toJson(), full);
    }
};

QTEST_GUILESS_MAIN(TestWireModelProviders)
#include "tst_wiremodel_providers.moc"
