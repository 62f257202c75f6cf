#include "services/wire/PreviewWire.h"

namespace qelt {

namespace {

RouteCategory readCategory(const json::In &in) { return in.enumeration(kRouteCategories); }

} // namespace

QJsonObject PreviewRequest::toJson() const
{
    json::Out out;
    out.put(u"prompt"_qs, prompt)
        .putOptional(u"temperature"_qs, temperature)
        .put(u"route_mode"_qs, rawValue(routeMode))
        .putOptional(u"preferred_model"_qs, preferredModel)
        .putOptional(u"session_id"_qs, sessionId);
    if (routingProfile)
        out.put(u"routing_profile"_qs, routingProfile->toJson());
    out.put(u"enhance_alternatives"_qs, enhanceAlternatives)
        .put(u"skip_analysis_on_judgement"_qs, skipAnalysisOnJudgement)
        .put(u"update_judgement"_qs, updateJudgement)
        .putOptional(u"system_prompt"_qs, systemPrompt);
    return out.object();
}

QJsonObject ClassificationResult::toJson() const
{
    QJsonArray others;
    for (RouteCategory category : secondary)
        others.append(rawValue(category));
    return json::Out()
        .put(u"primary"_qs, rawValue(primary))
        .put(u"secondary"_qs, others)
        .put(u"confidence"_qs, confidence)
        .object();
}

ClassificationResult ClassificationResult::fromJson(const json::In &in)
{
    return ClassificationResult{
        readCategory(in[u"primary"_qs]),
        in[u"secondary"_qs].list(readCategory),
        in[u"confidence"_qs].number(),
    };
}

QJsonObject PromptGrade::toJson() const
{
    return json::Out()
        .put(u"overall"_qs, overall)
        .put(u"clarity"_qs, clarity)
        .put(u"constraints"_qs, constraints)
        .put(u"notes"_qs, notes)
        .put(u"success_criteria"_qs, successCriteria)
        .put(u"token_efficiency"_qs, tokenEfficiency)
        .object();
}

PromptGrade PromptGrade::fromJson(const json::In &in)
{
    PromptGrade grade;
    grade.overall = in[u"overall"_qs].number();
    grade.clarity = in[u"clarity"_qs].number();
    grade.constraints = in[u"constraints"_qs].number();
    grade.notes = in[u"notes"_qs].stringList();
    grade.successCriteria = in[u"success_criteria"_qs].number();
    grade.tokenEfficiency = in[u"token_efficiency"_qs].number();
    return grade;
}

QJsonObject PromptAlternative::toJson() const
{
    return json::Out()
        .put(u"id"_qs, id)
        .put(u"text"_qs, text)
        .put(u"rationale"_qs, rationale)
        .put(u"estimated_grade"_qs, estimatedGrade)
        .object();
}

PromptAlternative PromptAlternative::fromJson(const json::In &in)
{
    return PromptAlternative{
        in[u"id"_qs].string(),
        in[u"text"_qs].string(),
        in[u"rationale"_qs].string(),
        in[u"estimated_grade"_qs].number(),
    };
}

QJsonObject ScoreBreakdown::toJson() const
{
    return json::Out()
        .put(u"cost"_qs, cost)
        .put(u"base"_qs, base)
        .put(u"learning"_qs, learning)
        .put(u"category_fit"_qs, categoryFit)
        .put(u"confidence_index"_qs, confidenceIndex)
        .object();
}

ScoreBreakdown ScoreBreakdown::fromJson(const json::In &in)
{
    ScoreBreakdown breakdown;
    breakdown.cost = in[u"cost"_qs].number();
    breakdown.base = in[u"base"_qs].number();
    breakdown.learning = in[u"learning"_qs].number();
    breakdown.categoryFit = in[u"category_fit"_qs].number();
    breakdown.confidenceIndex = in[u"confidence_index"_qs].number();
    return breakdown;
}

QJsonObject ModelEstimate::toJson() const
{
    json::Out out;
    out.put(u"provider"_qs, provider)
        .put(u"score"_qs, score)
        .put(u"reasons"_qs, reasons);
    if (breakdown)
        out.put(u"breakdown"_qs, breakdown->toJson());
    out.put(u"model_id"_qs, modelId)
        .put(u"category_fit"_qs, rawValue(categoryFit))
        .put(u"estimated_input_tokens"_qs, estimatedInputTokens)
        .put(u"estimated_output_tokens"_qs, estimatedOutputTokens)
        .put(u"estimated_cost_usd"_qs, estimatedCostUsd);
    return out.object();
}

ModelEstimate ModelEstimate::fromJson(const json::In &in)
{
    ModelEstimate estimate;
    estimate.provider = in[u"provider"_qs].string();
    estimate.score = in[u"score"_qs].number();
    estimate.reasons = in[u"reasons"_qs].stringList();
    estimate.breakdown = in[u"breakdown"_qs].optional([](const json::In &v) { return v.record<ScoreBreakdown>(); });
    estimate.modelId = in[u"model_id"_qs].string();
    estimate.categoryFit = readCategory(in[u"category_fit"_qs]);
    estimate.estimatedInputTokens = in[u"estimated_input_tokens"_qs].integer();
    estimate.estimatedOutputTokens = in[u"estimated_output_tokens"_qs].integer();
    estimate.estimatedCostUsd = in[u"estimated_cost_usd"_qs].number();
    return estimate;
}

QJsonObject CacheInsight::toJson() const
{
    return json::Out()
        .put(u"eligible"_qs, eligible)
        .put(u"threshold"_qs, threshold)
        .put(u"estimated_input_tokens"_qs, estimatedInputTokens)
        .put(u"would_hit"_qs, wouldHit)
        .putOptional(u"estimated_savings_pct"_qs, estimatedSavingsPct)
        .object();
}

CacheInsight CacheInsight::fromJson(const json::In &in)
{
    CacheInsight cache;
    cache.eligible = in[u"eligible"_qs].boolean();
    cache.threshold = in[u"threshold"_qs].integer();
    cache.estimatedInputTokens = in[u"estimated_input_tokens"_qs].integer();
    cache.wouldHit = in[u"would_hit"_qs].boolean();
    cache.estimatedSavingsPct = in[u"estimated_savings_pct"_qs].optNumber();
    return cache;
}

QJsonObject UserOverrideInsight::toJson() const
{
    return json::Out()
        .put(u"category"_qs, rawValue(category))
        .putOptional(u"model"_qs, model)
        .putOptional(u"accuracy"_qs, accuracy)
        .put(u"classification_id"_qs, classificationId)
        .put(u"category_overridden"_qs, categoryOverridden)
        .putOptional(u"prompt_snippet"_qs, promptSnippet)
        .object();
}

UserOverrideInsight UserOverrideInsight::fromJson(const json::In &in)
{
    UserOverrideInsight insight;
    insight.category = readCategory(in[u"category"_qs]);
    insight.model = in[u"model"_qs].optString();
    insight.accuracy = in[u"accuracy"_qs].optNumber();
    insight.classificationId = in[u"classification_id"_qs].string();
    insight.categoryOverridden = in[u"category_overridden"_qs].boolean();
    insight.promptSnippet = in[u"prompt_snippet"_qs].optString();
    return insight;
}

QJsonObject PreviewResponse::toJson() const
{
    json::Out out;
    out.put(u"classification"_qs, classification.toJson())
        .put(u"grade"_qs, grade.toJson())
        .put(u"alternatives"_qs, json::arrayOf(alternatives))
        .put(u"routes"_qs, json::arrayOf(routes))
        .put(u"cache"_qs, cache.toJson())
        .put(u"temperature"_qs, temperature)
        .put(u"recommended_model"_qs, recommendedModel)
        .put(u"route_mode"_qs, rawValue(routeMode))
        .putOptional(u"alternatives_source"_qs, alternativesSource);
    if (userOverride)
        out.put(u"user_override"_qs, userOverride->toJson());
    out.putOptional(u"analysis_skipped"_qs, analysisSkipped)
        .putOptional(u"preference_reason"_qs, preferenceReason);
    return out.object();
}

PreviewResponse PreviewResponse::fromJson(const json::In &in)
{
    PreviewResponse response;
    response.classification = in[u"classification"_qs].record<ClassificationResult>();
    response.grade = in[u"grade"_qs].record<PromptGrade>();
    response.alternatives = in[u"alternatives"_qs].records<PromptAlternative>();
    response.routes = in[u"routes"_qs].records<ModelEstimate>();
    response.cache = in[u"cache"_qs].record<CacheInsight>();
    response.temperature = in[u"temperature"_qs].number();
    response.recommendedModel = in[u"recommended_model"_qs].string();
    response.routeMode = in[u"route_mode"_qs].enumeration(kRouteModes);
    response.alternativesSource = in[u"alternatives_source"_qs].optString();
    response.userOverride =
        in[u"user_override"_qs].optional([](const json::In &v) { return v.record<UserOverrideInsight>(); });
    response.analysisSkipped = in[u"analysis_skipped"_qs].optBoolean();
    response.preferenceReason = in[u"preference_reason"_qs].optString();
    return response;
}

} // namespace qelt
