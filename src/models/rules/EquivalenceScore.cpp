#include "models/rules/EquivalenceScore.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qelt {

namespace {

constexpr double kDefaultUserConfidence = 0.8;
constexpr double kNoCategoryPoints = 50;
constexpr double kCachePoints = 25;
constexpr double kBestTolerance = 0.001;

double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0;
}

// Lowest value -> 100, highest -> 0, linear between; all equal -> 100.
// Values that are not finite take no part in the range and score 0.
QList<double> inverseRelative(const QList<double> &values)
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (double v : values) {
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    QList<double> scaled;
    scaled.reserve(values.size());
    const bool allEqual = std::abs(hi - lo) < 1e-12;
    // Halved, the span of two finite doubles is always finite.
    const double span = hi * 0.5 - lo * 0.5;
    for (double v : values) {
        if (!std::isfinite(v))
            scaled.append(0);
        else if (allEqual)
            scaled.append(100);
        else
            scaled.append((hi * 0.5 - v * 0.5) / span * 100);
    }
    return scaled;
}

} // namespace

double EquivalenceBreakdown::total() const
{
    return cost + latency + tokens + category + cache + confidence;
}

std::array<EquivalenceBreakdown::Part, 6> EquivalenceBreakdown::parts() const
{
    return {{
        {QStringLiteral("Cost (lower better)"), cost},
        {QStringLiteral("Latency (lower better)"), latency},
        {QStringLiteral("Tokens (leaner better)"), tokens},
        {QStringLiteral("Category fit"), category},
        {QStringLiteral("Cache"), cache},
        {QStringLiteral("Confidence (you)"), confidence},
    }};
}

namespace EquivalenceScore {

QMap<QString, EquivalenceBreakdown> compute(const QList<CompareResultDTO> &results,
                                            const QMap<QString, double> &confidenceByModel)
{
    QList<const CompareResultDTO *> ok;
    for (const CompareResultDTO &result : results) {
        if (!result.error)
            ok.append(&result);
    }

    QList<double> costs, latencies, tokens;
    for (const CompareResultDTO *result : ok) {
        costs.append(result->costUsd);
        latencies.append(static_cast<double>(result->latencyMs));
        // Added as doubles: two huge counts must not overflow.
        tokens.append(static_cast<double>(result->inputTokens) + static_cast<double>(result->outputTokens));
    }
    const QList<double> costPoints = inverseRelative(costs);
    const QList<double> latencyPoints = inverseRelative(latencies);
    const QList<double> tokenPoints = inverseRelative(tokens);

    QMap<QString, EquivalenceBreakdown> scores;
    for (qsizetype i = 0; i < ok.size(); ++i) {
        const CompareResultDTO &result = *ok[i];
        EquivalenceBreakdown breakdown;
        breakdown.cost = costPoints[i];
        breakdown.latency = latencyPoints[i];
        breakdown.tokens = tokenPoints[i];
        breakdown.category = result.categoryConfidence ? finiteOrZero(*result.categoryConfidence * 100)
                                                       : kNoCategoryPoints;
        breakdown.cache = result.cached ? kCachePoints : 0;
        breakdown.confidence =
            finiteOrZero(confidenceByModel.value(result.model, kDefaultUserConfidence) * 100);
        scores.insert(result.model, breakdown);
    }
    // A failure of a model outweighs any success reported under its id.
    for (const CompareResultDTO &result : results) {
        if (result.error)
            scores.insert(result.model, EquivalenceBreakdown{});
    }
    return scores;
}

QSet<QString> bestModels(const QMap<QString, EquivalenceBreakdown> &scores)
{
    // A total can still overflow to infinity from finite parts; it never counts.
    const auto counts = [](double total) { return std::isfinite(total) && total > 0; };
    double top = -std::numeric_limits<double>::infinity();
    for (const EquivalenceBreakdown &breakdown : scores) {
        const double total = breakdown.total();
        if (counts(total))
            top = std::max(top, total);
    }
    QSet<QString> best;
    for (auto it = scores.cbegin(); it != scores.cend(); ++it) {
        const double total = it.value().total();
        if (counts(total) && total >= top - kBestTolerance)
            best.insert(it.key());
    }
    return best;
}

} // namespace EquivalenceScore

} // namespace qelt
