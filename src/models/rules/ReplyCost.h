#pragma once

#include "services/wire/CatalogWire.h"

#include <optional>

// The cost of one reply: what the gateway reported, when that is believable,
// else the estimate from the token counts and the local price.
namespace qelt::replycost {

// More than one reply costs at the dearest listed prices: a reported cost
// with nothing to weigh it against is believed up to here.
inline constexpr double kCeilingUsd = 50.0;
// A reported cost may pass the token estimate (tool calls, search, images
// billed per item), but not by more than this factor and allowance.
inline constexpr double kEstimateFactor = 10.0;
inline constexpr double kEstimateAllowanceUsd = 1.0;
// Added for web search when the model's price names none.
inline constexpr double kDefaultWebSearchPerRequest = 0.005;

// Input and output tokens at `price` (plus a web search when on), rounded to
// six places; none without a price or without tokens. Negative counts count
// as 0.
std::optional<double> estimate(const ModelPricingDTO *price, std::optional<qint64> inputTokens,
                               std::optional<qint64> outputTokens, bool webSearch);

// The most one reply may plausibly cost: from the estimate when there is
// one, never above kCeilingUsd.
double ceilingUsd(std::optional<double> estimate);

// The reported cost when it is plausible (finite, not negative, not above
// the ceiling); otherwise none, as if the gateway had not said.
std::optional<double> plausibleReportedCost(std::optional<double> reported, double ceiling);

// The reply's cost: a plausible reported cost above 0, else the estimate
// when it is plausible, else 0. Never negative, never above kCeilingUsd.
double resolve(const ModelPricingDTO *price, std::optional<double> reported, std::optional<qint64> inputTokens,
               std::optional<qint64> outputTokens, bool webSearch);

} // namespace qelt::replycost
