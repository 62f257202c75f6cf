#pragma once

#include "foundation/Json.h"
#include "services/wire/RouteCategory.h"
#include "services/wire/RouteMode.h"
#include "services/wire/RoutingProfileWire.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace qelt {

// Body of POST /v1/preview: the draft prompt with its routing context.
struct PreviewRequest
{
    QString prompt;
    std::optional<double> temperature;
    RouteMode routeMode = RouteMode::auto_;
    std::optional<QString> preferredModel;
    std::optional<QString> sessionId; // lower-case UUID text
    std::optional<APIRoutingProfile> routingProfile;
    bool enhanceAlternatives = true;
    bool skipAnalysisOnJudgement = false;
    bool updateJudgement = false;
    std::optional<QString> systemPrompt;

    bool operator==(const PreviewRequest &) const = default;
    // Refuses a non-finite temperature (use json::encodeObject).
    QJsonObject toJson() const;
};

struct ClassificationResult
{
    RouteCategory primary = RouteCategory::general;
    QList<RouteCategory> secondary;
    double confidence = 0;

    bool operator==(const ClassificationResult &) const = default;
    QJsonObject toJson() const;
    static ClassificationResult fromJson(const json::In &in);
};

// Quality grade of the prompt itself.
struct PromptGrade
{
    double overall = 0;
    double clarity = 0;
    double constraints = 0;
    double successCriteria = 0;
    double tokenEfficiency = 0;
    QStringList notes;

    bool operator==(const PromptGrade &) const = default;
    QJsonObject toJson() const;
    static PromptGrade fromJson(const json::In &in);
};

// A suggested rewrite of the prompt.
struct PromptAlternative
{
    QString id;
    QString text;
    QString rationale;
    double estimatedGrade = 0;

    bool operator==(const PromptAlternative &) const = default;
    QJsonObject toJson() const;
    static PromptAlternative fromJson(const json::In &in);
};

struct ScoreBreakdown
{
    double categoryFit = 0;
    double cost = 0;
    double base = 0;
    double learning = 0;
    double confidenceIndex = 0;

    bool operator==(const ScoreBreakdown &) const = default;
    QJsonObject toJson() const;
    static ScoreBreakdown fromJson(const json::In &in);
};

// One candidate route; identified by its model id.
struct ModelEstimate
{
    QString modelId;
    QString provider;
    RouteCategory categoryFit = RouteCategory::general;
    qint64 estimatedInputTokens = 0;
    qint64 estimatedOutputTokens = 0;
    double estimatedCostUsd = 0;
    double score = 0;
    QStringList reasons;
    std::optional<ScoreBreakdown> breakdown;

    const QString &id() const { return modelId; }
    bool operator==(const ModelEstimate &) const = default;
    QJsonObject toJson() const;
    static ModelEstimate fromJson(const json::In &in);
};

struct CacheInsight
{
    bool eligible = false;
    qint64 estimatedInputTokens = 0;
    qint64 threshold = 0;
    bool wouldHit = false;
    std::optional<double> estimatedSavingsPct;

    bool operator==(const CacheInsight &) const = default;
    QJsonObject toJson() const;
    static CacheInsight fromJson(const json::In &in);
};

// The stored judgement that matches the prompt.
struct UserOverrideInsight
{
    QString classificationId;
    RouteCategory category = RouteCategory::general;
    std::optional<QString> model;
    std::optional<double> accuracy;
    bool categoryOverridden = false;
    std::optional<QString> promptSnippet;

    bool operator==(const UserOverrideInsight &) const = default;
    QJsonObject toJson() const;
    static UserOverrideInsight fromJson(const json::In &in);
};

// Reply of POST /v1/preview.
struct PreviewResponse
{
    ClassificationResult classification;
    PromptGrade grade;
    QList<PromptAlternative> alternatives;
    QString recommendedModel;
    QList<ModelEstimate> routes;
    CacheInsight cache;
    double temperature = 0;
    RouteMode routeMode = RouteMode::auto_;
    std::optional<QString> alternativesSource;
    std::optional<UserOverrideInsight> userOverride;
    std::optional<bool> analysisSkipped;
    std::optional<QString> preferenceReason;

    bool operator==(const PreviewResponse &) const = default;
    QJsonObject toJson() const;
    static PreviewResponse fromJson(const json::In &in);
};

} // namespace qelt
