#pragma once

#include "services/wire/JudgeWire.h"
#include "services/wire/PreviewWire.h"

#include <QMap>
#include <QString>

#include <optional>

// Texts and choices of the Judge cards and the routing-analysis sheet, kept
// apart from the widgets so they can be checked on their own.
namespace qelt::judge {

// Confidence a card shows and scores with until its slider is moved.
inline constexpr double kDefaultConfidence = 0.8;

// The sentence above the cards; "matched" without a route category. It
// always speaks of 3 models.
QString banner(std::optional<RouteCategory> routeCategory);

// "2140ms full · 610ms probe · $0.0031"; the probe only when measured.
QString latencyLine(const CompareResultDTO &result);

// "Suggested: Coding (85%)", or empty without a suggested category.
QString suggestionLine(const CompareResultDTO &result);

// The card's picker value and slider value, draft first.
RouteCategory cardCategory(const QMap<QString, RouteCategory> &draft, const CompareResultDTO &result);
double cardConfidence(const QMap<QString, double> &draft, const CompareResultDTO &result);

// "Preferred ✓", "Prefer this · best ES" or "Prefer this".
QString preferLabel(bool preferred, bool best);

// The routing-analysis sheet's editor as it opens.
struct OverrideEditor
{
    RouteCategory category = RouteCategory::general;
    double accuracy = kDefaultConfidence;
    bool hasAccuracy = false;
    bool categoryOverridden = false;

    bool operator==(const OverrideEditor &) const = default;
};
OverrideEditor prefilledEditor(const std::optional<PreviewResponse> &preview);

// A grade or breakdown value: "%.0f%%" of value x 100, unclamped.
QString metricPercent(double value);
// The bar's share: the value clamped to 0...1 (0 when not a number).
double barFraction(double value);

} // namespace qelt::judge
