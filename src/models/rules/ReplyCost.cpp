#include "models/rules/ReplyCost.h"

#include <algorithm>
#include <cmath>

namespace qelt::replycost {

std::optional<double> estimate(const ModelPricingDTO *price, std::optional<qint64> inputTokens,
                               std::optional<qint64> outputTokens, bool webSearch)
{
    const qint64 input = std::max<qint64>(inputTokens.value_or(0), 0);
    const qint64 output = std::max<qint64>(outputTokens.value_or(0), 0);
    if (!price || (input == 0 && output == 0))
        return std::nullopt;
    double cost = double(input) / 1000 * price->promptPer1k + double(output) / 1000 * price->completionPer1k;
    if (webSearch) {
        const double perRequest = price->webSearchPerRequest.value_or(0);
        cost += perRequest > 0 ? perRequest : kDefaultWebSearchPerRequest;
    }
    return std::round(cost * 1'000'000) / 1'000'000;
}

double ceilingUsd(std::optional<double> estimate)
{
    if (!estimate || !std::isfinite(*estimate) || *estimate < 0)
        return kCeilingUsd;
    return std::min(kCeilingUsd, *estimate * kEstimateFactor + kEstimateAllowanceUsd);
}

std::optional<double> plausibleReportedCost(std::optional<double> reported, double ceiling)
{
    if (!reported || !std::isfinite(*reported) || *reported < 0 || *reported > ceiling)
        return std::nullopt;
    return reported;
}

double resolve(const ModelPricingDTO *price, std::optional<double> reported, std::optional<qint64> inputTokens,
               std::optional<qint64> outputTokens, bool webSearch)
{
    const auto estimated = estimate(price, inputTokens, outputTokens, webSearch);
    const auto believed = plausibleReportedCost(reported, ceilingUsd(estimated));
    if (believed && *believed > 0)
        return *believed;
    // Token counts are the gateway's word too: an absurd count prices nothing.
    if (estimated && std::isfinite(*estimated) && *estimated <= kCeilingUsd)
        return *estimated;
    return 0;
}

} // namespace qelt::replycost
