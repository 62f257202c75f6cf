#include "models/rules/JudgeRules.h"

#include "models/rules/DisplayText.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace qelt::judge {

QString banner(std::optional<RouteCategory> routeCategory)
{
    const QString category = routeCategory ? title(*routeCategory) : QStringLiteral("matched");
    return QStringLiteral("Judge — prompt classified as %1; comparing 3 %1 models. ES ranks them; raise Confidence "
                          "to boost ES; Prefer the highlighted winner.")
        .arg(category);
}

QString latencyLine(const CompareResultDTO &result)
{
    QStringList pieces{QString::number(result.latencyMs) + QStringLiteral("ms full")};
    if (result.probeLatencyMs)
        pieces << QString::number(*result.probeLatencyMs) + QStringLiteral("ms probe");
    pieces << display::dollars4(result.costUsd);
    return pieces.join(QStringLiteral(" · "));
}

QString suggestionLine(const CompareResultDTO &result)
{
    if (!result.suggestedCategory)
        return {};
    return QStringLiteral("Suggested: %1 (%2%)")
        .arg(title(*result.suggestedCategory), display::wholePercent(result.categoryConfidence.value_or(0)));
}

RouteCategory cardCategory(const QMap<QString, RouteCategory> &draft, const CompareResultDTO &result)
{
    const auto found = draft.constFind(result.model);
    if (found != draft.cend())
        return *found;
    return result.suggestedCategory.value_or(RouteCategory::general);
}

double cardConfidence(const QMap<QString, double> &draft, const CompareResultDTO &result)
{
    return draft.value(result.model, kDefaultConfidence);
}

QString preferLabel(bool preferred, bool best)
{
    if (preferred)
        return QStringLiteral("Preferred ✓");
    return best ? QStringLiteral("Prefer this · best ES") : QStringLiteral("Prefer this");
}

OverrideEditor prefilledEditor(const std::optional<PreviewResponse> &preview)
{
    OverrideEditor editor;
    if (!preview)
        return editor;
    const std::optional<UserOverrideInsight> &userOverride = preview->userOverride;
    editor.category = userOverride ? userOverride->category : preview->classification.primary;
    if (userOverride && userOverride->accuracy) {
        editor.hasAccuracy = true;
        editor.accuracy = *userOverride->accuracy;
    }
    editor.categoryOverridden = userOverride && userOverride->categoryOverridden;
    return editor;
}

QString metricPercent(double value)
{
    return display::fixed0(value * 100) + u'%';
}

double barFraction(double value)
{
    if (std::isnan(value))
        return 0;
    return std::clamp(value, 0.0, 1.0);
}

} // namespace qelt::judge
