#include "services/wire/PreviewWire.h"
#include "support/WireRecordTable.h"

#include <QtTest>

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
    return {{u"primary"_qs, u"security"_qs},
            {u"secondary"_qs, QJsonArray{u"coding"_qs, u"reasoning"_qs}},
            {u"confidence"_qs, 0.82}};
}

QJsonObject gradeSample()
{
    return {{u"overall"_qs, 7.5},
            {u"clarity"_qs, 8.25},
            {u"constraints"_qs, 6.5},
            {u"notes"_qs, QJsonArray{u"Name the target host"_qs, u"Say which output format you want"_qs}},
            {u"success_criteria"_qs, 5.75},
            {u"token_efficiency"_qs, 9.25}};
}

QJsonObject alternativeSample()
{
    return {{u"id"_qs, u"alt-1"_qs},
            {u"text"_qs, u"Scan 10.0.0.1 for open TCP ports and list the service versions as a table."_qs},
            {u"rationale"_qs, u"Names the target and the expected output"_qs},
            {u"estimated_grade"_qs, 8.75}};
}

QJsonObject breakdownSample()
{
    return {{u"cost"_qs, 0.12},
            {u"base"_qs, 0.5},
            {u"learning"_qs, 0.08},
            {u"category_fit"_qs, 0.9},
            {u"confidence_index"_qs, 0.66}};
}

QJsonObject estimateSample()
{
    return {{u"provider"_qs, u"anthropic"_qs},
            {u"score"_qs, 0.87},
            {u"reasons"_qs, QJsonArray{u"strong at security review"_qs, u"fits the budget"_qs}},
            {u"breakdown"_qs, breakdownSample()},
            {u"model_id"_qs, u"anthropic/claude-sonnet-4"_qs},
            {u"category_fit"_qs, u"security"_qs},
            {u"estimated_input_tokens"_qs, 412},
            {u"estimated_output_tokens"_qs, 900},
            {u"estimated_cost_usd"_qs, 0.0147}};
}

// A second route without a breakdown, of another category.
QJsonObject secondEstimateSample()
{
    return {{u"provider"_qs, u"openai"_qs},
            {u"score"_qs, 0.71},
            {u"reasons"_qs, QJsonArray{u"cheapest capable model"_qs}},
            {u"model_id"_qs, u"openai/gpt-4.1-mini"_qs},
            {u"category_fit"_qs, u"cost"_qs},
            {u"estimated_input_tokens"_qs, 405},
            {u"estimated_output_tokens"_qs, 640},
            {u"estimated_cost_usd"_qs, 0.0013}};
}

QJsonObject cacheSample()
{
    return {{u"eligible"_qs, true},
            {u"threshold"_qs, 1024},
            {u"estimated_input_tokens"_qs, 412},
            {u"would_hit"_qs, false},
            {u"estimated_savings_pct"_qs, 37.5}};
}

QJsonObject overrideSample()
{
    return {{u"category"_qs, u"reasoning"_qs},
            {u"model"_qs, u"openai/o3"_qs},
            {u"accuracy"_qs, 0.9},
            {u"classification_id"_qs, u"cls-42"_qs},
            {u"category_overridden"_qs, true},
            {u"prompt_snippet"_qs, u"Scan 10.0.0.1 for open"_qs}};
}

QJsonObject previewSample()
{
    return {{u"classification"_qs, classificationSample()},
            {u"grade"_qs, gradeSample()},
            {u"alternatives"_qs, QJsonArray{alternativeSample()}},
            {u"routes"_qs, QJsonArray{estimateSample(), secondEstimateSample()}},
            {u"cache"_qs, cacheSample()},
            {u"temperature"_qs, 0.3},
            {u"recommended_model"_qs, u"anthropic/claude-sonnet-4"_qs},
            {u"route_mode"_qs, u"manual"_qs},
            {u"alternatives_source"_qs, u"llm"_qs},
            {u"user_override"_qs, overrideSample()},
            {u"analysis_skipped"_qs, false},
            {u"preference_reason"_qs, u"You preferred this model for similar prompts"_qs}};
}

const QList<Received> &previewRecords()
{
    static const QList<Received> records{
        {u"ClassificationResult"_qs,
         classificationSample(),
         {u"primary"_qs, u"secondary"_qs, u"confidence"_qs},
         {},
         roundTripOf<qelt::ClassificationResult>()},
        {u"PromptGrade"_qs,
         gradeSample(),
         {u"overall"_qs, u"clarity"_qs, u"constraints"_qs, u"notes"_qs, u"success_criteria"_qs,
          u"token_efficiency"_qs},
         {},
         roundTripOf<qelt::PromptGrade>()},
        {u"PromptAlternative"_qs,
         alternativeSample(),
         {u"id"_qs, u"text"_qs, u"rationale"_qs, u"estimated_grade"_qs},
         {},
         roundTripOf<qelt::PromptAlternative>()},
        {u"ScoreBreakdown"_qs,
         breakdownSample(),
         {u"cost"_qs, u"base"_qs, u"learning"_qs, u"category_fit"_qs, u"confidence_index"_qs},
         {},
         roundTripOf<qelt::ScoreBreakdown>()},
        {u"ModelEstimate"_qs,
         estimateSample(),
         {u"provider"_qs, u"score"_qs, u"reasons"_qs, u"model_id"_qs, u"category_fit"_qs,
          u"estimated_input_tokens"_qs, u"estimated_output_tokens"_qs, u"estimated_cost_usd"_qs},
         {u"breakdown"_qs},
         roundTripOf<qelt::ModelEstimate>()},
        {u"CacheInsight"_qs,
         cacheSample(),
         {u"eligible"_qs, u"threshold"_qs, u"estimated_input_tokens"_qs, u"would_hit"_qs},
         {u"estimated_savings_pct"_qs},
         roundTripOf<qelt::CacheInsight>()},
        {u"UserOverrideInsight"_qs,
         overrideSample(),
         {u"category"_qs, u"classification_id"_qs, u"category_overridden"_qs},
         {u"model"_qs, u"accuracy"_qs, u"prompt_snippet"_qs},
         roundTripOf<qelt::UserOverrideInsight>()},
        {u"PreviewResponse"_qs,
         previewSample(),
         {u"classification"_qs, u"grade"_qs, u"alternatives"_qs, u"routes"_qs, u"cache"_qs, u"temperature"_qs,
          u"recommended_model"_qs, u"route_mode"_qs},
         {u"alternatives_source"_qs, u"user_override"_qs, u"analysis_skipped"_qs, u"preference_reason"_qs},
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
    p.grade.notes = {u"Name the target host"_qs, u"Say which output format you want"_qs};
    qelt::PromptAlternative alternative;
    alternative.id = u"alt-1"_qs;
    alternative.text = u"Scan 10.0.0.1 for open TCP ports and list the service versions as a table."_qs;
    alternative.rationale = u"Names the target and the expected output"_qs;
    alternative.estimatedGrade = 8.75;
    p.alternatives = {alternative};

    qelt::ModelEstimate first;
    first.modelId = u"anthropic/claude-sonnet-4"_qs;
    first.provider = u"anthropic"_qs;
    first.categoryFit = RouteCategory::security;
    first.estimatedInputTokens = 412;
    first.estimatedOutputTokens = 900;
    first.estimatedCostUsd = 0.0147;
    first.score = 0.87;
    first.reasons = {u"strong at security review"_qs, u"fits the budget"_qs};
    qelt::ScoreBreakdown breakdown;
    breakdown.cost = 0.12;
    breakdown.base = 0.5;
    breakdown.learning = 0.08;
    breakdown.categoryFit = 0.9;
    breakdown.confidenceIndex = 0.66;
    first.breakdown = breakdown;
    qelt::ModelEstimate second;
    second.modelId = u"openai/gpt-4.1-mini"_qs;
    second.provider = u"openai"_qs;
    second.categoryFit = RouteCategory::cost;
    second.estimatedInputTokens = 405;
    second.estimatedOutputTokens = 640;
    second.estimatedCostUsd = 0.0013;
    second.score = 0.71;
    second.reasons = {u"cheapest capable model"_qs};
    p.routes = {first, second};

    p.cache.eligible = true;
    p.cache.threshold = 1024;
    p.cache.estimatedInputTokens = 412;
    p.cache.wouldHit = false;
    p.cache.estimatedSavingsPct = 37.5;
    p.temperature = 0.3;
    p.recommendedModel = u"anthropic/claude-sonnet-4"_qs;
    p.routeMode = RouteMode::manual;
    p.alternativesSource = u"llm"_qs;
    qelt::UserOverrideInsight insight;
    insight.classificationId = u"cls-42"_qs;
    insight.category = RouteCategory::reasoning;
    insight.model = u"openai/o3"_qs;
    insight.accuracy = 0.9;
    insight.categoryOverridden = true;
    insight.promptSnippet = u"Scan 10.0.0.1 for open"_qs;
    p.userOverride = insight;
    p.analysisSkipped = false;
    p.preferenceReason = u"You preferred this model for similar prompts"_qs;
    return p;
}

qelt::APIRoutingProfile distinctProfile()
{
    qelt::APIRoutingProfile profile;
    profile.coding = u"v/coding-model"_qs;
    profile.security = u"v/security-model"_qs;
    profile.reasoning = u"v/reasoning-model"_qs;
    profile.vision = u"v/vision-model"_qs;
    profile.cost = u"v/cost-model"_qs;
    profile.performance = u"v/performance-model"_qs;
    profile.confidence = u"v/confidence-model"_qs;
    profile.general = u"v/general-model"_qs;
    return profile;
}

const QJsonObject kDistinctProfileJson{
    {u"coding"_qs, u"v/coding-model"_qs},   {u"security"_qs, u"v/security-model"_qs},
    {u"reasoning"_qs, u"v/reasoning-model"_qs}, {u"vision"_qs, u"v/vision-model"_qs},
    {u"cost"_qs, u"v/cost-model"_qs},       {u"performance"_qs, u"v/performance-model"_qs},
    {u"confidence"_qs, u"v/confidence-model"_qs}, {u"general"_qs, u"v/general-model"_qs},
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
            {u"ModelEstimate"_qs, u"estimated_input_tokens"_qs},
            {u"ModelEstimate"_qs, u"estimated_output_tokens"_qs},
            {u"CacheInsight"_qs, u"threshold"_qs},
            {u"CacheInsight"_qs, u"estimated_input_tokens"_qs},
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
            {u"coding"_qs, RouteCategory::coding},         {u"security"_qs, RouteCategory::security},
            {u"reasoning"_qs, RouteCategory::reasoning},   {u"vision"_qs, RouteCategory::vision},
            {u"cost"_qs, RouteCategory::cost},             {u"performance"_qs, RouteCategory::performance},
            {u"confidence"_qs, RouteCategory::confidence}, {u"general"_qs, RouteCategory::general},
        };
        const QStringList unknown{u"banking"_qs, u"Coding"_qs, u"coding "_qs, u""_qs};
        const QStringList paths{u"classification.primary"_qs, u"classification.secondary[1]"_qs,
                                u"routes[1].category_fit"_qs, u"user_override.category"_qs};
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
        QTest::newRow("auto") << QJsonValue(u"auto"_qs) << true << RouteMode::auto_;
        QTest::newRow("manual") << QJsonValue(u"manual"_qs) << true << RouteMode::manual;
        QTest::newRow("compare") << QJsonValue(u"compare"_qs) << true << RouteMode::compare;
        QTest::newRow("screen name") << QJsonValue(u"judge"_qs) << false << RouteMode::auto_;
        QTest::newRow("capitalised") << QJsonValue(u"Auto"_qs) << false << RouteMode::auto_;
        QTest::newRow("empty") << QJsonValue(u""_qs) << false << RouteMode::auto_;
        QTest::newRow("number") << QJsonValue(0) << false << RouteMode::auto_;
    }
    void routeMode()
    {
        QFETCH(QJsonValue, raw);
        QFETCH(bool, ok);
        QFETCH(RouteMode, expected);
        QJsonObject body = previewSample();
        body.insert(u"route_mode"_qs, raw);
        const auto decoded = json::decodeAs<qelt::PreviewResponse>(QJsonValue(body));
        if (!ok) {
            verifyDecodingFailure(decoded, u"route_mode"_qs);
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
        QTest::newRow("note not a string") << u"grade.notes[0]"_qs << QJsonValue(3) << u"grade.notes[0]"_qs;
        QTest::newRow("null reason") << u"routes[0].reasons[1]"_qs << QJsonValue(QJsonValue::Null)
                                     << u"routes[0].reasons[1]"_qs;
        QTest::newRow("grade as text") << u"alternatives[0].estimated_grade"_qs << QJsonValue(u"8.75"_qs)
                                       << u"alternatives[0].estimated_grade"_qs;
        QTest::newRow("breakdown without learning")
            << u"routes[0].breakdown.learning"_qs << removed << u"routes[0].breakdown.learning"_qs;
        QTest::newRow("breakdown not an object") << u"routes[0].breakdown"_qs << QJsonValue(0.5)
                                                 << u"routes[0].breakdown"_qs;
        QTest::newRow("fractional token estimate")
            << u"routes[1].estimated_output_tokens"_qs << QJsonValue(640.5) << u"routes[1].estimated_output_tokens"_qs;
        QTest::newRow("fractional threshold") << u"cache.threshold"_qs << QJsonValue(1024.5) << u"cache.threshold"_qs;
        QTest::newRow("savings as text") << u"cache.estimated_savings_pct"_qs << QJsonValue(u"37%"_qs)
                                         << u"cache.estimated_savings_pct"_qs;
        QTest::newRow("override without id")
            << u"user_override.classification_id"_qs << removed << u"user_override.classification_id"_qs;
        QTest::newRow("route given as a model id") << u"routes[1]"_qs << QJsonValue(u"openai/gpt-4.1-mini"_qs)
                                                   << u"routes[1]"_qs;
        QTest::newRow("secondary not a list") << u"classification.secondary"_qs << QJsonValue(u"coding"_qs)
                                              << u"classification.secondary"_qs;
        QTest::newRow("alternative id as number") << u"alternatives[0].id"_qs << QJsonValue(1)
                                                  << u"alternatives[0].id"_qs;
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
        body.insert(u"alternatives"_qs, QJsonArray());
        body.insert(u"routes"_qs, QJsonArray());
        body.insert(u"classification"_qs, withValueAt(classificationSample(), u"secondary", QJsonArray()));
        body.insert(u"grade"_qs, withValueAt(gradeSample(), u"notes", QJsonArray()));
        const auto decoded = json::decodeAs<qelt::PreviewResponse>(QJsonValue(body));
        QVERIFY2(decoded.ok(), describe(decoded));
        QVERIFY(decoded->alternatives.isEmpty());
        QVERIFY(decoded->routes.isEmpty());
        QVERIFY(decoded->classification.secondary.isEmpty());
        QVERIFY(decoded->grade.notes.isEmpty());
        QCOMPARE(decoded->recommendedModel, u"anthropic/claude-sonnet-4"_qs);

        // With no routes there is still a recommendation to name.
        body.remove(u"recommended_model"_qs);
        verifyDecodingFailure(json::decodeAs<qelt::PreviewResponse>(QJsonValue(body)), u"recommended_model"_qs);
    }

    void replyWithoutOptionals()
    {
        QJsonObject body = previewSample();
        for (const QString &key :
             {u"user_override"_qs, u"analysis_skipped"_qs, u"alternatives_source"_qs, u"preference_reason"_qs})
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
        body.insert(u"analysis_skipped"_qs, true);
        body.insert(u"alternatives"_qs, QJsonArray());
        body.insert(u"user_override"_qs, withValueAt(overrideSample(), u"model", QJsonValue::Null));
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
        request.prompt = u"scan 10.0.0.1"_qs;
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        const QJsonObject expected{{u"prompt"_qs, u"scan 10.0.0.1"_qs},
                                   {u"route_mode"_qs, u"auto"_qs},
                                   {u"enhance_alternatives"_qs, true},
                                   {u"skip_analysis_on_judgement"_qs, false},
                                   {u"update_judgement"_qs, false}};
        QCOMPARE(sortedKeys(*encoded), sortedKeys(expected));
        QCOMPARE(*encoded, expected);
    }

    void previewRequestWithEverything()
    {
        qelt::PreviewRequest request;
        request.prompt = u"Review this login handler"_qs;
        request.temperature = 0.4;
        request.routeMode = RouteMode::compare;
        request.preferredModel = u"anthropic/claude-sonnet-4"_qs;
        request.sessionId = u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs;
        request.routingProfile = distinctProfile();
        request.enhanceAlternatives = false;
        request.skipAnalysisOnJudgement = true;
        request.updateJudgement = true;
        request.systemPrompt = u"You are a careful reviewer."_qs;

        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        const QJsonObject expected{{u"prompt"_qs, u"Review this login handler"_qs},
                                   {u"temperature"_qs, 0.4},
                                   {u"route_mode"_qs, u"compare"_qs},
                                   {u"preferred_model"_qs, u"anthropic/claude-sonnet-4"_qs},
                                   {u"session_id"_qs, u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs},
                                   {u"routing_profile"_qs, kDistinctProfileJson},
                                   {u"enhance_alternatives"_qs, false},
                                   {u"skip_analysis_on_judgement"_qs, true},
                                   {u"update_judgement"_qs, true},
                                   {u"system_prompt"_qs, u"You are a careful reviewer."_qs}};
        QCOMPARE(sortedKeys(*encoded),
                 sorted({u"prompt"_qs, u"route_mode"_qs, u"enhance_alternatives"_qs, u"skip_analysis_on_judgement"_qs,
                         u"update_judgement"_qs, u"temperature"_qs, u"preferred_model"_qs, u"session_id"_qs,
                         u"routing_profile"_qs, u"system_prompt"_qs}));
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
        request.prompt = u"p"_qs;
        request.enhanceAlternatives = enhance;
        request.skipAnalysisOnJudgement = skip;
        request.updateJudgement = update;
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(encoded->value(u"enhance_alternatives"_qs), QJsonValue(enhance));
        QCOMPARE(encoded->value(u"skip_analysis_on_judgement"_qs), QJsonValue(skip));
        QCOMPARE(encoded->value(u"update_judgement"_qs), QJsonValue(update));
    }

    void previewRequestRouteMode_data()
    {
        QTest::addColumn<RouteMode>("mode");
        QTest::addColumn<QString>("raw");
        QTest::newRow("auto") << RouteMode::auto_ << u"auto"_qs;
        QTest::newRow("manual") << RouteMode::manual << u"manual"_qs;
        QTest::newRow("compare") << RouteMode::compare << u"compare"_qs;
    }
    void previewRequestRouteMode()
    {
        QFETCH(RouteMode, mode);
        QFETCH(QString, raw);
        qelt::PreviewRequest request;
        request.routeMode = mode;
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(encoded->value(u"route_mode"_qs), QJsonValue(raw));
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
        request.prompt = u"p"_qs;
        request.temperature = temperature;
        const auto encoded = json::encodeObject(request);
        if (!ok) {
            verifyEncodingFailure(encoded, u"temperature"_qs);
            return;
        }
        QVERIFY2(encoded.ok(), describe(encoded));
        QVERIFY(encoded->contains(u"temperature"_qs));
        QCOMPARE(encoded->value(u"temperature"_qs).toDouble(-1), temperature);
    }
};

QTEST_GUILESS_MAIN(TestWireModelAnalysis)
#include "tst_wiremodel_analysis.moc"
