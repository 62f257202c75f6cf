#include "services/wire/PreviewWire.h"
#include "support/WireRecordTable.h"

#include <QTest>

#include <limits>

using qelt::Result;
using qelt::RouteCategory;
using qelt::RouteMode;
namespace json = qelt::json;
using qelt::test::describe;
using qelt::test::IntegerKey;
using qelt::test::Received;
using qelt::test::roundTripOf;
using qelt::test::sorted;
using qelt::test::sortedKeys;
using qelt::test::verifyDecodesTo;
using qelt::test::verifyDecodingFailure;
using qelt::test::verifyEncodingFailure;
using qelt::test::withValueAt;

Q_DECLARE_METATYPE(qelt::RouteCategory)
Q_DECLARE_METATYPE(qelt::RouteMode)

namespace {

QJsonObject classificationSample()
{
    return {{QStringLiteral("primary"), QStringLiteral("security")},
            {QStringLiteral("secondary"), QJsonArray{QStringLiteral("coding"), QStringLiteral("reasoning")}},
            {QStringLiteral("confidence"), 0.82}};
}

QJsonObject gradeSample()
{
    return {{QStringLiteral("overall"), 7.5},
            {QStringLiteral("clarity"), 8.25},
            {QStringLiteral("constraints"), 6.5},
            {QStringLiteral("notes"), QJsonArray{QStringLiteral("Name the target host"), QStringLiteral("Say which output format you want")}},
            {QStringLiteral("success_criteria"), 5.75},
            {QStringLiteral("token_efficiency"), 9.25}};
}

QJsonObject alternativeSample()
{
    return {{QStringLiteral("id"), QStringLiteral("alt-1")},
            {QStringLiteral("text"), QStringLiteral("Scan 10.0.0.1 for open TCP ports and list the service versions as a table.")},
            {QStringLiteral("rationale"), QStringLiteral("Names the target and the expected output")},
            {QStringLiteral("estimated_grade"), 8.75}};
}

QJsonObject breakdownSample()
{
    return {{QStringLiteral("cost"), 0.12},
            {QStringLiteral("base"), 0.5},
            {QStringLiteral("learning"), 0.08},
            {QStringLiteral("category_fit"), 0.9},
            {QStringLiteral("confidence_index"), 0.66}};
}

QJsonObject estimateSample()
{
    return {{QStringLiteral("provider"), QStringLiteral("anthropic")},
            {QStringLiteral("score"), 0.87},
            {QStringLiteral("reasons"), QJsonArray{QStringLiteral("strong at security review"), QStringLiteral("fits the budget")}},
            {QStringLiteral("breakdown"), breakdownSample()},
            {QStringLiteral("model_id"), QStringLiteral("anthropic/claude-sonnet-4")},
            {QStringLiteral("category_fit"), QStringLiteral("security")},
            {QStringLiteral("estimated_input_tokens"), 412},
            {QStringLiteral("estimated_output_tokens"), 900},
            {QStringLiteral("estimated_cost_usd"), 0.0147}};
}

// A second route without a breakdown, of another category.
QJsonObject secondEstimateSample()
{
    return {{QStringLiteral("provider"), QStringLiteral("openai")},
            {QStringLiteral("score"), 0.71},
            {QStringLiteral("reasons"), QJsonArray{QStringLiteral("cheapest capable model")}},
            {QStringLiteral("model_id"), QStringLiteral("openai/gpt-4.1-mini")},
            {QStringLiteral("category_fit"), QStringLiteral("cost")},
            {QStringLiteral("estimated_input_tokens"), 405},
            {QStringLiteral("estimated_output_tokens"), 640},
            {QStringLiteral("estimated_cost_usd"), 0.0013}};
}

QJsonObject cacheSample()
{
    return {{QStringLiteral("eligible"), true},
            {QStringLiteral("threshold"), 1024},
            {QStringLiteral("estimated_input_tokens"), 412},
            {QStringLiteral("would_hit"), false},
            {QStringLiteral("estimated_savings_pct"), 37.5}};
}

QJsonObject overrideSample()
{
    return {{QStringLiteral("category"), QStringLiteral("reasoning")},
            {QStringLiteral("model"), QStringLiteral("openai/o3")},
            {QStringLiteral("accuracy"), 0.9},
            {QStringLiteral("classification_id"), QStringLiteral("cls-42")},
            {QStringLiteral("category_overridden"), true},
            {QStringLiteral("prompt_snippet"), QStringLiteral("Scan 10.0.0.1 for open")}};
}

QJsonObject previewSample()
{
    return {{QStringLiteral("classification"), classificationSample()},
            {QStringLiteral("grade"), gradeSample()},
            {QStringLiteral("alternatives"), QJsonArray{alternativeSample()}},
            {QStringLiteral("routes"), QJsonArray{estimateSample(), secondEstimateSample()}},
            {QStringLiteral("cache"), cacheSample()},
            {QStringLiteral("temperature"), 0.3},
            {QStringLiteral("recommended_model"), QStringLiteral("anthropic/claude-sonnet-4")},
            {QStringLiteral("route_mode"), QStringLiteral("manual")},
            {QStringLiteral("alternatives_source"), QStringLiteral("llm")},
            {QStringLiteral("user_override"), overrideSample()},
            {QStringLiteral("analysis_skipped"), false},
            {QStringLiteral("preference_reason"), QStringLiteral("You preferred this model for similar prompts")}};
}

const QList<Received> &previewRecords()
{
    static const QList<Received> records{
        {QStringLiteral("ClassificationResult"),
         classificationSample(),
         {QStringLiteral("primary"), QStringLiteral("secondary"), QStringLiteral("confidence")},
         {},
         roundTripOf<qelt::ClassificationResult>()},
        {QStringLiteral("PromptGrade"),
         gradeSample(),
         {QStringLiteral("overall"), QStringLiteral("clarity"), QStringLiteral("constraints"), QStringLiteral("notes"), QStringLiteral("success_criteria"),
          QStringLiteral("token_efficiency")},
         {},
         roundTripOf<qelt::PromptGrade>()},
        {QStringLiteral("PromptAlternative"),
         alternativeSample(),
         {QStringLiteral("id"), QStringLiteral("text"), QStringLiteral("rationale"), QStringLiteral("estimated_grade")},
         {},
         roundTripOf<qelt::PromptAlternative>()},
        {QStringLiteral("ScoreBreakdown"),
         breakdownSample(),
         {QStringLiteral("cost"), QStringLiteral("base"), QStringLiteral("learning"), QStringLiteral("category_fit"), QStringLiteral("confidence_index")},
         {},
         roundTripOf<qelt::ScoreBreakdown>()},
        {QStringLiteral("ModelEstimate"),
         estimateSample(),
         {QStringLiteral("provider"), QStringLiteral("score"), QStringLiteral("reasons"), QStringLiteral("model_id"), QStringLiteral("category_fit"),
          QStringLiteral("estimated_input_tokens"), QStringLiteral("estimated_output_tokens"), QStringLiteral("estimated_cost_usd")},
         {QStringLiteral("breakdown")},
         roundTripOf<qelt::ModelEstimate>()},
        {QStringLiteral("CacheInsight"),
         cacheSample(),
         {QStringLiteral("eligible"), QStringLiteral("threshold"), QStringLiteral("estimated_input_tokens"), QStringLiteral("would_hit")},
         {QStringLiteral("estimated_savings_pct")},
         roundTripOf<qelt::CacheInsight>()},
        {QStringLiteral("UserOverrideInsight"),
         overrideSample(),
         {QStringLiteral("category"), QStringLiteral("classification_id"), QStringLiteral("category_overridden")},
         {QStringLiteral("model"), QStringLiteral("accuracy"), QStringLiteral("prompt_snippet")},
         roundTripOf<qelt::UserOverrideInsight>()},
        {QStringLiteral("PreviewResponse"),
         previewSample(),
         {QStringLiteral("classification"), QStringLiteral("grade"), QStringLiteral("alternatives"), QStringLiteral("routes"), QStringLiteral("cache"), QStringLiteral("temperature"),
          QStringLiteral("recommended_model"), QStringLiteral("route_mode")},
         {QStringLiteral("alternatives_source"), QStringLiteral("user_override"), QStringLiteral("analysis_skipped"), QStringLiteral("preference_reason")},
         roundTripOf<qelt::PreviewResponse>()},
    };
    return records;
}

// The reply previewSample() describes, written member by member.
qelt::PreviewResponse expectedPreview()
{
    qelt::PreviewResponse p;
    p.classification.primary = RouteCategory::security;
    p.classification.secondary = {RouteCategory::coding, RouteCategory::reasoning};
    p.classification.confidence = 0.82;
    p.grade.overall = 7.5;
    p.grade.clarity = 8.25;
    p.grade.constraints = 6.5;
    p.grade.successCriteria = 5.75;
    p.grade.tokenEfficiency = 9.25;
    p.grade.notes = {QStringLiteral("Name the target host"), QStringLiteral("Say which output format you want")};
    qelt::PromptAlternative alternative;
    alternative.id = QStringLiteral("alt-1");
    alternative.text = QStringLiteral("Scan 10.0.0.1 for open TCP ports and list the service versions as a table.");
    alternative.rationale = QStringLiteral("Names the target and the expected output");
    alternative.estimatedGrade = 8.75;
    p.alternatives = {alternative};

    qelt::ModelEstimate first;
    first.modelId = QStringLiteral("anthropic/claude-sonnet-4");
    first.provider = QStringLiteral("anthropic");
    first.categoryFit = RouteCategory::security;
    first.estimatedInputTokens = 412;
    first.estimatedOutputTokens = 900;
    first.estimatedCostUsd = 0.0147;
    first.score = 0.87;
    first.reasons = {QStringLiteral("strong at security review"), QStringLiteral("fits the budget")};
    qelt::ScoreBreakdown breakdown;
    breakdown.cost = 0.12;
    breakdown.base = 0.5;
    breakdown.learning = 0.08;
    breakdown.categoryFit = 0.9;
    breakdown.confidenceIndex = 0.66;
    first.breakdown = breakdown;
    qelt::ModelEstimate second;
    second.modelId = QStringLiteral("openai/gpt-4.1-mini");
    second.provider = QStringLiteral("openai");
    second.categoryFit = RouteCategory::cost;
    second.estimatedInputTokens = 405;
    second.estimatedOutputTokens = 640;
    second.estimatedCostUsd = 0.0013;
    second.score = 0.71;
    second.reasons = {QStringLiteral("cheapest capable model")};
    p.routes = {first, second};

    p.cache.eligible = true;
    p.cache.threshold = 1024;
    p.cache.estimatedInputTokens = 412;
    p.cache.wouldHit = false;
    p.cache.estimatedSavingsPct = 37.5;
    p.temperature = 0.3;
    p.recommendedModel = QStringLiteral("anthropic/claude-sonnet-4");
    p.routeMode = RouteMode::manual;
    p.alternativesSource = QStringLiteral("llm");
    qelt::UserOverrideInsight insight;
    insight.classificationId = QStringLiteral("cls-42");
    insight.category = RouteCategory::reasoning;
    insight.model = QStringLiteral("openai/o3");
    insight.accuracy = 0.9;
    insight.categoryOverridden = true;
    insight.promptSnippet = QStringLiteral("Scan 10.0.0.1 for open");
    p.userOverride = insight;
    p.analysisSkipped = false;
    p.preferenceReason = QStringLiteral("You preferred this model for similar prompts");
    return p;
}

qelt::APIRoutingProfile distinctProfile()
{
    qelt::APIRoutingProfile profile;
    profile.coding = QStringLiteral("v/coding-model");
    profile.security = QStringLiteral("v/security-model");
    profile.reasoning = QStringLiteral("v/reasoning-model");
    profile.vision = QStringLiteral("v/vision-model");
    profile.cost = QStringLiteral("v/cost-model");
    profile.performance = QStringLiteral("v/performance-model");
    profile.confidence = QStringLiteral("v/confidence-model");
    profile.general = QStringLiteral("v/general-model");
    return profile;
}

const QJsonObject kDistinctProfileJson{
    {QStringLiteral("coding"), QStringLiteral("v/coding-model")},   {QStringLiteral("security"), QStringLiteral("v/security-model")},
    {QStringLiteral("reasoning"), QStringLiteral("v/reasoning-model")}, {QStringLiteral("vision"), QStringLiteral("v/vision-model")},
    {QStringLiteral("cost"), QStringLiteral("v/cost-model")},       {QStringLiteral("performance"), QStringLiteral("v/performance-model")},
    {QStringLiteral("confidence"), QStringLiteral("v/confidence-model")}, {QStringLiteral("general"), QStringLiteral("v/general-model")},
};

} // namespace

class TestWireModelAnalysis : public qelt::test::WireRecordSuite
{
    Q_OBJECT

protected:
    const QList<Received> &receivedRecords() const override { return previewRecords(); }
    QList<IntegerKey> integerKeyTable() const override
    {
        return {
            {QStringLiteral("ModelEstimate"), QStringLiteral("estimated_input_tokens")},
            {QStringLiteral("ModelEstimate"), QStringLiteral("estimated_output_tokens")},
            {QStringLiteral("CacheInsight"), QStringLiteral("threshold")},
            {QStringLiteral("CacheInsight"), QStringLiteral("estimated_input_tokens")},
        };
    }

private slots:
    void previewDecodesIntoItsMembers() { verifyDecodesTo(previewSample(), expectedPreview()); }

    // ---- categories and modes ----

    void categoryEverywhere_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<RouteCategory>("expected");

        const QList<QPair<QString, RouteCategory>> known{
            {QStringLiteral("coding"), RouteCategory::coding},         {QStringLiteral("security"), RouteCategory::security},
            {QStringLiteral("reasoning"), RouteCategory::reasoning},   {QStringLiteral("vision"), RouteCategory::vision},
            {QStringLiteral("cost"), RouteCategory::cost},             {QStringLiteral("performance"), RouteCategory::performance},
            {QStringLiteral("confidence"), RouteCategory::confidence}, {QStringLiteral("general"), RouteCategory::general},
        };
        const QStringList unknown{QStringLiteral("banking"), QStringLiteral("Coding"), QStringLiteral("coding "), QStringLiteral("")};
        const QStringList paths{QStringLiteral("classification.primary"), QStringLiteral("classification.secondary[1]"),
                                QStringLiteral("routes[1].category_fit"), QStringLiteral("user_override.category")};
        for (const QString &path : paths) {
            for (const auto &[raw, category] : known)
                QTest::addRow("%s %s", qPrintable(path), qPrintable(raw)) << path << raw << true << category;
            for (const QString &raw : unknown)
                QTest::addRow("%s \"%s\"", qPrintable(path), qPrintable(raw))
                    << path << raw << false << RouteCategory::general;
        }
    }
    void categoryEverywhere()
    {
        QFETCH(QString, path);
        QFETCH(QString, raw);
        QFETCH(bool, ok);
        QFETCH(RouteCategory, expected);

        // One bad value anywhere, even inside a list, fails the whole reply.
        const auto decoded = json::decodeAs<qelt::PreviewResponse>(QJsonValue(withValueAt(previewSample(), path, raw)));
        if (!ok) {
            verifyDecodingFailure(decoded, path);
            return;
        }
        QVERIFY2(decoded.ok(), describe(decoded));
        const RouteCategory got = path.startsWith(u"classification.primary")   ? decoded->classification.primary
                                  : path.startsWith(u"classification.secondary") ? decoded->classification.secondary.at(1)
                                  : path.startsWith(u"routes")                   ? decoded->routes.at(1).categoryFit
                                                                                 : decoded->userOverride->category;
        QCOMPARE(got, expected);
    }

    void routeMode_data()
    {
        QTest::addColumn<QJsonValue>("raw");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<RouteMode>("expected");
        QTest::newRow("auto") << QJsonValue(QStringLiteral("auto")) << true << RouteMode::auto_;
        QTest::newRow("manual") << QJsonValue(QStringLiteral("manual")) << true << RouteMode::manual;
        QTest::newRow("compare") << QJsonValue(QStringLiteral("compare")) << true << RouteMode::compare;
        QTest::newRow("screen name") << QJsonValue(QStringLiteral("judge")) << false << RouteMode::auto_;
        QTest::newRow("capitalised") << QJsonValue(QStringLiteral("Auto")) << false << RouteMode::auto_;
        QTest::newRow("empty") << QJsonValue(QStringLiteral("")) << false << RouteMode::auto_;
        QTest::newRow("number") << QJsonValue(0) << false << RouteMode::auto_;
    }
    void routeMode()
    {
        QFETCH(QJsonValue, raw);
        QFETCH(bool, ok);
        QFETCH(RouteMode, expected);
        QJsonObject body = previewSample();
        body.insert(QStringLiteral("route_mode"), raw);
        const auto decoded = json::decodeAs<qelt::PreviewResponse>(QJsonValue(body));
        if (!ok) {
            verifyDecodingFailure(decoded, QStringLiteral("route_mode"));
            return;
        }
        QVERIFY2(decoded.ok(), describe(decoded));
        QCOMPARE(decoded->routeMode, expected);
    }

    // ---- nested values ----

    void badNestedValueFailsWholeReply_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value"); // undefined removes the key
        QTest::addColumn<QString>("failsAt");

        const QJsonValue removed(QJsonValue::Undefined);
        QTest::newRow("note not a string") << QStringLiteral("grade.notes[0]") << QJsonValue(3) << QStringLiteral("grade.notes[0]");
        QTest::newRow("null reason") << QStringLiteral("routes[0].reasons[1]") << QJsonValue(QJsonValue::Null)
                                     << QStringLiteral("routes[0].reasons[1]");
        QTest::newRow("grade as text") << QStringLiteral("alternatives[0].estimated_grade") << QJsonValue(QStringLiteral("8.75"))
                                       << QStringLiteral("alternatives[0].estimated_grade");
        QTest::newRow("breakdown without learning")
            << QStringLiteral("routes[0].breakdown.learning") << removed << QStringLiteral("routes[0].breakdown.learning");
        QTest::newRow("breakdown not an object") << QStringLiteral("routes[0].breakdown") << QJsonValue(0.5)
                                                 << QStringLiteral("routes[0].breakdown");
        QTest::newRow("fractional token estimate")
            << QStringLiteral("routes[1].estimated_output_tokens") << QJsonValue(640.5) << QStringLiteral("routes[1].estimated_output_tokens");
        QTest::newRow("fractional threshold") << QStringLiteral("cache.threshold") << QJsonValue(1024.5) << QStringLiteral("cache.threshold");
        QTest::newRow("savings as text") << QStringLiteral("cache.estimated_savings_pct") << QJsonValue(QStringLiteral("37%"))
                                         << QStringLiteral("cache.estimated_savings_pct");
        QTest::newRow("override without id")
            << QStringLiteral("user_override.classification_id") << removed << QStringLiteral("user_override.classification_id");
        QTest::newRow("route given as a model id") << QStringLiteral("routes[1]") << QJsonValue(QStringLiteral("openai/gpt-4.1-mini"))
                                                   << QStringLiteral("routes[1]");
        QTest::newRow("secondary not a list") << QStringLiteral("classification.secondary") << QJsonValue(QStringLiteral("coding"))
                                              << QStringLiteral("classification.secondary");
        QTest::newRow("alternative id as number") << QStringLiteral("alternatives[0].id") << QJsonValue(1)
                                                  << QStringLiteral("alternatives[0].id");
    }
    void badNestedValueFailsWholeReply()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        QFETCH(QString, failsAt);
        const QJsonObject body = withValueAt(previewSample(), path, value);
        verifyDecodingFailure(json::decodeAs<qelt::PreviewResponse>(QJsonValue(body)), failsAt);
    }

    void emptyListsDecode()
    {
        QJsonObject body = previewSample();
        body.insert(QStringLiteral("alternatives"), QJsonArray());
        body.insert(QStringLiteral("routes"), QJsonArray());
        body.insert(QStringLiteral("classification"), withValueAt(classificationSample(), u"secondary", QJsonArray()));
        body.insert(QStringLiteral("grade"), withValueAt(gradeSample(), u"notes", QJsonArray()));
        const auto decoded = json::decodeAs<qelt::PreviewResponse>(QJsonValue(body));
        QVERIFY2(decoded.ok(), describe(decoded));
        QVERIFY(decoded->alternatives.isEmpty());
        QVERIFY(decoded->routes.isEmpty());
        QVERIFY(decoded->classification.secondary.isEmpty());
        QVERIFY(decoded->grade.notes.isEmpty());
        QCOMPARE(decoded->recommendedModel, QStringLiteral("anthropic/claude-sonnet-4"));

        // With no routes there is still a recommendation to name.
        body.remove(QStringLiteral("recommended_model"));
        verifyDecodingFailure(json::decodeAs<qelt::PreviewResponse>(QJsonValue(body)), QStringLiteral("recommended_model"));
    }

    void replyWithoutOptionals()
    {
        QJsonObject body = previewSample();
        for (const QString &key :
             {QStringLiteral("user_override"), QStringLiteral("analysis_skipped"), QStringLiteral("alternatives_source"), QStringLiteral("preference_reason")})
            body.remove(key);
        const auto decoded = json::decodeAs<qelt::PreviewResponse>(QJsonValue(body));
        QVERIFY2(decoded.ok(), describe(decoded));
        QCOMPARE(decoded->userOverride, std::nullopt);
        QCOMPARE(decoded->analysisSkipped, std::nullopt);
        QCOMPARE(decoded->alternativesSource, std::nullopt);
        QCOMPARE(decoded->preferenceReason, std::nullopt);
        // Everything else is still read.
        qelt::PreviewResponse expected = expectedPreview();
        expected.userOverride.reset();
        expected.analysisSkipped.reset();
        expected.alternativesSource.reset();
        expected.preferenceReason.reset();
        QVERIFY(*decoded == expected);

        const auto encoded = json::encodeObject(*decoded);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(*encoded, body);
    }

    void skippedAnalysisReply()
    {
        // What the gateway sends when a stored judgement made analysis pointless.
        QJsonObject body = previewSample();
        body.insert(QStringLiteral("analysis_skipped"), true);
        body.insert(QStringLiteral("alternatives"), QJsonArray());
        body.insert(QStringLiteral("user_override"), withValueAt(overrideSample(), u"model", QJsonValue::Null));
        const auto decoded = json::decodeAs<qelt::PreviewResponse>(QJsonValue(body));
        QVERIFY2(decoded.ok(), describe(decoded));
        QCOMPARE(decoded->analysisSkipped, std::optional<bool>(true));
        QVERIFY(decoded->userOverride.has_value());
        QCOMPARE(decoded->userOverride->model, std::nullopt);
        QCOMPARE(decoded->userOverride->category, RouteCategory::reasoning);
        QCOMPARE(decoded->userOverride->categoryOverridden, true);
    }

    // ---- the request ----

    void previewRequestWithRequiredOnly()
    {
        qelt::PreviewRequest request;
        request.prompt = QStringLiteral("scan 10.0.0.1");
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        const QJsonObject expected{{QStringLiteral("prompt"), QStringLiteral("scan 10.0.0.1")},
                                   {QStringLiteral("route_mode"), QStringLiteral("auto")},
                                   {QStringLiteral("enhance_alternatives"), true},
                                   {QStringLiteral("skip_analysis_on_judgement"), false},
                                   {QStringLiteral("update_judgement"), false}};
        QCOMPARE(sortedKeys(*encoded), sortedKeys(expected));
        QCOMPARE(*encoded, expected);
    }

    void previewRequestWithEverything()
    {
        qelt::PreviewRequest request;
        request.prompt = QStringLiteral("Review this login handler");
        request.temperature = 0.4;
        request.routeMode = RouteMode::compare;
        request.preferredModel = QStringLiteral("anthropic/claude-sonnet-4");
        request.sessionId = QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff");
        request.routingProfile = distinctProfile();
        request.enhanceAlternatives = false;
        request.skipAnalysisOnJudgement = true;
        request.updateJudgement = true;
        request.systemPrompt = QStringLiteral("You are a careful reviewer.");

        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        const QJsonObject expected{{QStringLiteral("prompt"), QStringLiteral("Review this login handler")},
                                   {QStringLiteral("temperature"), 0.4},
                                   {QStringLiteral("route_mode"), QStringLiteral("compare")},
                                   {QStringLiteral("preferred_model"), QStringLiteral("anthropic/claude-sonnet-4")},
                                   {QStringLiteral("session_id"), QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff")},
                                   {QStringLiteral("routing_profile"), kDistinctProfileJson},
                                   {QStringLiteral("enhance_alternatives"), false},
                                   {QStringLiteral("skip_analysis_on_judgement"), true},
                                   {QStringLiteral("update_judgement"), true},
                                   {QStringLiteral("system_prompt"), QStringLiteral("You are a careful reviewer.")}};
        QCOMPARE(sortedKeys(*encoded),
                 sorted({QStringLiteral("prompt"), QStringLiteral("route_mode"), QStringLiteral("enhance_alternatives"), QStringLiteral("skip_analysis_on_judgement"),
                         QStringLiteral("update_judgement"), QStringLiteral("temperature"), QStringLiteral("preferred_model"), QStringLiteral("session_id"),
                         QStringLiteral("routing_profile"), QStringLiteral("system_prompt")}));
        QCOMPARE(*encoded, expected);
    }

    void previewRequestFlags_data()
    {
        QTest::addColumn<bool>("enhance");
        QTest::addColumn<bool>("skip");
        QTest::addColumn<bool>("update");
        // One flag away from its default at a time, so two swapped keys show.
        QTest::newRow("no alternatives") << false << false << false;
        QTest::newRow("skip analysis on judgement") << true << true << false;
        QTest::newRow("update judgement") << true << false << true;
    }
    void previewRequestFlags()
    {
        QFETCH(bool, enhance);
        QFETCH(bool, skip);
        QFETCH(bool, update);
        qelt::PreviewRequest request;
        request.prompt = QStringLiteral("p");
        request.enhanceAlternatives = enhance;
        request.skipAnalysisOnJudgement = skip;
        request.updateJudgement = update;
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(encoded->value(QStringLiteral("enhance_alternatives")), QJsonValue(enhance));
        QCOMPARE(encoded->value(QStringLiteral("skip_analysis_on_judgement")), QJsonValue(skip));
        QCOMPARE(encoded->value(QStringLiteral("update_judgement")), QJsonValue(update));
    }

    void previewRequestRouteMode_data()
    {
        QTest::addColumn<RouteMode>("mode");
        QTest::addColumn<QString>("raw");
        QTest::newRow("auto") << RouteMode::auto_ << QStringLiteral("auto");
        QTest::newRow("manual") << RouteMode::manual << QStringLiteral("manual");
        QTest::newRow("compare") << RouteMode::compare << QStringLiteral("compare");
    }
    void previewRequestRouteMode()
    {
        QFETCH(RouteMode, mode);
        QFETCH(QString, raw);
        qelt::PreviewRequest request;
        request.routeMode = mode;
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(encoded->value(QStringLiteral("route_mode")), QJsonValue(raw));
    }

    void previewRequestTemperature_data()
    {
        QTest::addColumn<double>("temperature");
        QTest::addColumn<bool>("ok");
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << false;
        QTest::newRow("+inf") << std::numeric_limits<double>::infinity() << false;
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << false;
        QTest::newRow("zero is still sent") << 0.0 << true;
        QTest::newRow("one and a half") << 1.5 << true;
    }
    void previewRequestTemperature()
    {
        QFETCH(double, temperature);
        QFETCH(bool, ok);
        qelt::PreviewRequest request;
        request.prompt = QStringLiteral("p");
        request.temperature = temperature;
        const auto encoded = json::encodeObject(request);
        if (!ok) {
            verifyEncodingFailure(encoded, QStringLiteral("temperature"));
            return;
        }
        QVERIFY2(encoded.ok(), describe(encoded));
        QVERIFY(encoded->contains(QStringLiteral("temperature")));
        QCOMPARE(encoded->value(QStringLiteral("temperature")).toDouble(-1), temperature);
    }
};

QTEST_GUILESS_MAIN(TestWireModelAnalysis)
#include "tst_wiremodel_analysis.moc"
