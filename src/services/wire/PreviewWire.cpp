#include "services/wire/PreviewWire.h"

namespace qelt {

namespace {

RouteCategory readCategory(const json::In &in) { return in.enumeration(kRouteCategories); }

} // namespace

QJsonObject PreviewRequest::toJson() const
{
    json::Out out;
    out.put(QStringLiteral("prompt"), prompt)
        .putOptional(QStringLiteral("temperature"), temperature)
        .put(QStringLiteral("route_mode"), rawValue(routeMode))
        .putOptional(QStringLiteral("preferred_model"), preferredModel)
        .putOptional(QStringLiteral("session_id"), sessionId);
    if (routingProfile)
        out.put(QStringLiteral("routing_profile"), routingProfile->toJson());
    out.put(QStringLiteral("enhance_alternatives"), enhanceAlternatives)
        .put(QStringLiteral("skip_analysis_on_judgement"), skipAnalysisOnJudgement)
        .put(QStringLiteral("update_judgement"), updateJudgement)
        .putOptional(QStringLiteral("system_prompt"), systemPrompt);
    return out.object();
}

QJsonObject ClassificationResult::toJson() const
{
    QJsonArray others;
    for (RouteCategory category : secondary)
        others.append(rawValue(category));
    return json::Out()
        .put(QStringLiteral("primary"), rawValue(primary))
        .put(QStringLiteral("secondary"), others)
        .put(QStringLiteral("confidence"), confidence)
        .object();
}

ClassificationResult ClassificationResult::fromJson(const json::In &in)
{
    return ClassificationResult{
        readCategory(in[QStringLiteral("primary")]),
        in[QStringLiteral("secondary")].list(readCategory),
        in[QStringLiteral("confidence")].number(),
    };
}

QJsonObject PromptGrade::toJson() const
{
    return json::Out()
        .put(QStringLiteral("overall"), overall)
        .put(QStringLiteral("clarity"), clarity)
        .put(QStringLiteral("constraints"), constraints)
        .put(QStringLiteral("notes"), notes)
        .put(QStringLiteral("success_criteria"), successCriteria)
        .put(QStringLiteral("token_efficiency"), tokenEfficiency)
        .object();
}

PromptGrade PromptGrade::fromJson(const json::In &in)
{
    PromptGrade grade;
    grade.overall = in[QStringLiteral("overall")].number();
    grade.clarity = in[QStringLiteral("clarity")].number();
    grade.constraints = in[QStringLiteral("constraints")].number();
    grade.notes = in[QStringLiteral("notes")].stringList();
    grade.successCriteria = in[QStringLiteral("success_criteria")].number();
    grade.tokenEfficiency = in[QStringLiteral("token_efficiency")].number();
    return grade;
}

QJsonObject PromptAlternative::toJson() const
{
    return json::Out()
        .put(QStringLiteral("id"), id)
        .put(QStringLiteral("text"), text)
        .put(QStringLiteral("rationale"), rationale)
        .put(QStringLiteral("estimated_grade"), estimatedGrade)
        .object();
}

PromptAlternative PromptAlternative::fromJson(const json::In &in)
{
    return PromptAlternative{
        in[QStringLiteral("id")].string(),
        in[QStringLiteral("text")].string(),
        in[QStringLiteral("rationale")].string(),
        in[QStringLiteral("estimated_grade")].number(),
    };
}

QJsonObject ScoreBreakdown::toJson() const
{
    return json::Out()
        .put(QStringLiteral("cost"), cost)
        .put(QStringLiteral("base"), base)
        .put(QStringLiteral("learning"), learning)
        .put(QStringLiteral("category_fit"), categoryFit)
        .put(QStringLiteral("confidence_index"), confidenceIndex)
        .object();
}

ScoreBreakdown ScoreBreakdown::fromJson(const json::In &in)
{
    ScoreBreakdown breakdown;
    breakdown.cost = in[QStringLiteral("cost")].number();
    breakdown.base = in[QStringLiteral("base")].number();
    breakdown.learning = in[QStringLiteral("learning")].number();
    breakdown.categoryFit = in[QStringLiteral("category_fit")].number();
    breakdown.confidenceIndex = in[QStringLiteral("confidence_index")].number();
    return breakdown;
}

QJsonObject ModelEstimate::toJson() const
{
    json::Out out;
    out.put(QStringLiteral("provider"), provider)
        .put(QStringLiteral("score"), score)
        .put(QStringLiteral("reasons"), reasons);
    if (breakdown)
        out.put(QStringLiteral("breakdown"), breakdown->toJson());
    out.put(QStringLiteral("model_id"), modelId)
        .put(QStringLiteral("category_fit"), rawValue(categoryFit))
        .put(QStringLiteral("estimated_input_tokens"), estimatedInputTokens)
        .put(QStringLiteral("estimated_output_tokens"), estimatedOutputTokens)
        .put(QStringLiteral("estimated_cost_usd"), estimatedCostUsd);
    return out.object();
}

ModelEstimate ModelEstimate::fromJson(const json::In &in)
{
    ModelEstimate estimate;
    estimate.provider = in[QStringLiteral("provider")].string();
    estimate.score = in[QStringLiteral("score")].number();
    estimate.reasons = in[QStringLiteral("reasons")].stringList();
    estimate.breakdown = in[QStringLiteral("breakdown")].optional([](const json::In &v) { return v.record<ScoreBreakdown>(); });
    estimate.modelId = in[QStringLiteral("model_id")].string();
    estimate.categoryFit = readCategory(in[QStringLiteral("category_fit")]);
    estimate.estimatedInputTokens = in[QStringLiteral("estimated_input_tokens")].integer();
    estimate.estimatedOutputTokens = in[QStringLiteral("estimated_output_tokens")].integer();
    estimate.estimatedCostUsd = in[QStringLiteral("estimated_cost_usd")].number();
    return estimate;
}

QJsonObject CacheInsight::toJson() const
{
    return json::Out()
        .put(QStringLiteral("eligible"), eligible)
        .put(QStringLiteral("threshold"), threshold)
        .put(QStringLiteral("estimated_input_tokens"), estimatedInputTokens)
        .put(QStringLiteral("would_hit"), wouldHit)
        .putOptional(QStringLiteral("estimated_savings_pct"), estimatedSavingsPct)
        .object();
}

CacheInsight CacheInsight::fromJson(const json::In &in)
{
    CacheInsight cache;
    cache.eligible = in[QStringLiteral("eligible")].boolean();
    cache.threshold = in[QStringLiteral("threshold")].integer();
    cache.estimatedInputTokens = in[QStringLiteral("estimated_input_tokens")].integer();
    cache.wouldHit = in[QStringLiteral("would_hit")].boolean();
    cache.estimatedSavingsPct = in[QStringLiteral("estimated_savings_pct")].optNumber();
    return cache;
}

QJsonObject UserOverrideInsight::toJson() const
{
    return json::Out()
        .put(QStringLiteral("category"), rawValue(category))
        .putOptional(QStringLiteral("model"), model)
        .putOptional(QStringLiteral("accuracy"), accuracy)
        .put(QStringLiteral("classification_id"), classificationId)
        .put(QStringLiteral("category_overridden"), categoryOverridden)
        .putOptional(QStringLiteral("prompt_snippet"), promptSnippet)
        .object();
}

UserOverrideInsight UserOverrideInsight::fromJson(const json::In &in)
{
    UserOverrideInsight insight;
    insight.category = readCategory(in[QStringLiteral("category")]);
    insight.model = in[QStringLiteral("model")].optString();
    insight.accuracy = in[QStringLiteral("accuracy")].optNumber();
    insight.classificationId = in[QStringLiteral("classification_id")].string();
    insight.categoryOverridden = in[QStringLiteral("category_overridden")].boolean();
    insight.promptSnippet = in[QStringLiteral("prompt_snippet")].optString();
    return insight;
}

QJsonObject PreviewResponse::toJson() const
{
    json::Out out;
    out.put(QStringLiteral("classification"), classification.toJson())
        .put(QStringLiteral("grade"), grade.toJson())
        .put(QStringLiteral("alternatives"), json::arrayOf(alternatives))
        .put(QStringLiteral("routes"), json::arrayOf(routes))
        .put(QStringLiteral("cache"), cache.toJson())
        .put(QStringLiteral("temperature"), temperature)
        .put(QStringLiteral("recommended_model"), recommendedModel)
        .put(QStringLiteral("route_mode"), rawValue(routeMode))
        .putOptional(QStringLiteral("alternatives_source"), alternativesSource);
    if (userOverride)
        out.put(QStringLiteral("user_override"), userOverride->toJson());
    out.putOptional(QStringLiteral("analysis_skipped"), analysisSkipped)
        .putOptional(QStringLiteral("preference_reason"), preferenceReason);
    return out.object();
}

PreviewResponse PreviewResponse::fromJson(const json::In &in)
{
    PreviewResponse response;
    response.classification = in[QStringLiteral("classification")].record<ClassificationResult>();
    response.grade = in[QStringLiteral("grade")].record<PromptGrade>();
    response.alternatives = in[QStringLiteral("alternatives")].records<PromptAlternative>();
    response.routes = in[QStringLiteral("routes")].records<ModelEstimate>();
    response.cache = in[QStringLiteral("cache")].record<CacheInsight>();
    response.temperature = in[QStringLiteral("temperature")].number();
    response.recommendedModel = in[QStringLiteral("recommended_model")].string();
    response.routeMode = in[QStringLiteral("route_mode")].enumeration(kRouteModes);
    response.alternativesSource = in[QStringLiteral("alternatives_source")].optString();
    response.userOverride =
        in[QStringLiteral("user_override")].optional([](const json::In &v) { return v.record<UserOverrideInsight>(); });
    response.analysisSkipped = in[QStringLiteral("analysis_skipped")].optBoolean();
    response.preferenceReason = in[QStringLiteral("preference_reason")].optString();
    return response;
}

} // namespace qelt
