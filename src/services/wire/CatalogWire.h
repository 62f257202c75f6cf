#pragma once

#include "foundation/Json.h"

#include <QStringList>

#include <optional>

namespace qelt {

// The price of one model; also built by the client for its fallback table.
struct ModelPricingDTO
{
    QString id; // model id
    QString source; // "openrouter", "fallback", ...
    double promptPer1k = 0;     // US dollars per 1,000 input tokens
    double completionPer1k = 0; // US dollars per 1,000 output tokens
    std::optional<double> webSearchPerRequest;

    bool operator==(const ModelPricingDTO &) const = default;
    QJsonObject toJson() const;
    static ModelPricingDTO fromJson(const json::In &in);
};

// Reply of GET /v1/models/pricing.
struct ModelPricingResponseDTO
{
    QList<ModelPricingDTO> models;
    std::optional<bool> refreshed;

    bool operator==(const ModelPricingResponseDTO &) const = default;
    QJsonObject toJson() const;
    static ModelPricingResponseDTO fromJson(const json::In &in);
};

// One model of the OpenRouter catalog.
struct OpenRouterCatalogModelDTO
{
    QString id;
    QString name;
    double promptPer1k = 0;
    double completionPer1k = 0;
    std::optional<double> webSearchPerRequest;
    std::optional<qint64> contextLength;
    std::optional<QStringList> inputModalities;
    std::optional<QStringList> outputModalities;

    // Whether "image" (any letter case) is among the modalities; absent when
    // the list is absent or empty.
    std::optional<bool> acceptsImageInput() const;
    std::optional<bool> emitsImageOutput() const;

    bool operator==(const OpenRouterCatalogModelDTO &) const = default;
    QJsonObject toJson() const;
    static OpenRouterCatalogModelDTO fromJson(const json::In &in);
};

// Reply of GET /v1/models/catalog.
struct OpenRouterCatalogResponseDTO
{
    QList<OpenRouterCatalogModelDTO> models;
    qint64 count = 0;
    std::optional<bool> refreshed;

    bool operator==(const OpenRouterCatalogResponseDTO &) const = default;
    QJsonObject toJson() const;
    static OpenRouterCatalogResponseDTO fromJson(const json::In &in);
};

// One entry of the weekly popularity ranking; prices are optional here.
struct OpenRouterWeeklyRankingDTO
{
    qint64 rank = 0;
    QString id;
    QString name;
    std::optional<double> promptPer1k;
    std::optional<double> completionPer1k;

    bool operator==(const OpenRouterWeeklyRankingDTO &) const = default;
    QJsonObject toJson() const;
    static OpenRouterWeeklyRankingDTO fromJson(const json::In &in);
};

// Reply of GET /v1/models/rankings/weekly.
struct OpenRouterWeeklyRankingsResponseDTO
{
    QList<OpenRouterWeeklyRankingDTO> models;
    qint64 count = 0;
    std::optional<QString> period;
    std::optional<bool> refreshed;
    std::optional<QString> source;

    bool operator==(const OpenRouterWeeklyRankingsResponseDTO &) const = default;
    QJsonObject toJson() const;
    static OpenRouterWeeklyRankingsResponseDTO fromJson(const json::In &in);
};

size_t qHash(const OpenRouterCatalogModelDTO &model, size_t seed = 0);
size_t qHash(const OpenRouterWeeklyRankingDTO &entry, size_t seed = 0);

} // namespace qelt
