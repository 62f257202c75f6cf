#include "models/rules/BudgetRules.h"

#include "foundation/TextFormat.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace qelt::budget {

namespace {

constexpr double kDefaultWebSearchPrice = 0.005;
constexpr double kUnknownJudgeRun = 0.06; // three models

QString money(double value, int decimals)
{
    return QLatin1Char('$') + text::fixed(value, decimals);
}

} // namespace

double estimateOutgoingCost(RouteMode mode, const QList<ModelEstimate> &routes, bool webSearch,
                            const QMap<QString, ModelPricingDTO> &prices)
{
    // A route the analysis could not price (negative, not a number) counts at
    // the fixed estimate of an unknown request: it never lowers the sum.
    const auto known = [](const ModelEstimate &route) {
        return std::isfinite(route.estimatedCostUsd) && route.estimatedCostUsd >= 0;
    };
    if (mode == RouteMode::compare) {
        if (routes.isEmpty())
            return kUnknownJudgeRun;
        double sum = 0;
        for (qsizetype i = 0; i < std::min<qsizetype>(3, routes.size()); ++i)
            sum += known(routes.at(i)) ? routes.at(i).estimatedCostUsd : kUnknownJudgeRun / 3;
        return sum;
    }
    if (routes.isEmpty() || !known(routes.first()))
        return webSearch ? 0.015 : 0.01;
    const double e = routes.first().estimatedCostUsd;
    if (!webSearch)
        return e;
    double w = kDefaultWebSearchPrice;
    const auto price = prices.constFind(routes.first().modelId);
    if (price != prices.cend() && price->webSearchPerRequest && std::isfinite(*price->webSearchPerRequest)
        && *price->webSearchPerRequest > 0)
        w = *price->webSearchPerRequest;
    return e < w ? e + w : e;
}

bool looksLikeImageGenModel(const QString &modelId, const QList<OpenRouterCatalogModelDTO> &catalog)
{
    for (const auto &model : catalog) {
        if (model.id == modelId) {
            if (model.emitsImageOutput().value_or(false))
                return true;
            break; // only the first entry of that id counts
        }
    }
    const QString id = modelId.toLower();
    for (const char *word : {"image", "dall-e", "flux", "gpt-image", "imagen"}) {
        if (id.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

BudgetGateResult evaluate(const Situation &situation)
{
    const BudgetCaps &caps = situation.caps;
    const double s = situation.sessionSpend, d = situation.dailySpend, e = situation.estimate;
    const QString sessionNow = QStringLiteral(" (now ") + money(s, 4) + QStringLiteral(" + est. ") + money(e, 4);
    const QString dailyNow = QStringLiteral(" (today ") + money(d, 4) + QStringLiteral(" + est. ") + money(e, 4);

    // Strict comparisons: a total that exactly meets a cap passes.
    if (caps.sessionHardUsd > 0 && caps.sessionHardUsd < s + e)
        return BudgetGateResult::block(QStringLiteral("Session hard budget ") + money(caps.sessionHardUsd, 2)
                                       + QStringLiteral(" would be exceeded") + sessionNow
                                       + QStringLiteral("). Send blocked."));
    if (caps.dailyHardUsd > 0 && caps.dailyHardUsd < d + e)
        return BudgetGateResult::block(QStringLiteral("Daily hard budget ") + money(caps.dailyHardUsd, 2)
                                       + QStringLiteral(" would be exceeded") + dailyNow
                                       + QStringLiteral("). Send blocked."));

    QStringList reasons;
    if (caps.sessionSoftUsd > 0 && caps.sessionSoftUsd < s + e) {
        const QString crossed = s > caps.sessionSoftUsd ? QStringLiteral(" already crossed") : QString();
        reasons.append(QStringLiteral("session soft ") + money(caps.sessionSoftUsd, 2) + crossed + sessionNow
                       + u')');
    }
    if (caps.dailySoftUsd > 0 && caps.dailySoftUsd < d + e)
        reasons.append(QStringLiteral("daily soft ") + money(caps.dailySoftUsd, 2) + dailyNow + u')');
    if (caps.sessionSoftUsd > 0 || caps.dailySoftUsd > 0) {
        if (situation.judgeRun)
            reasons.append(QStringLiteral("Judge runs ~3 models"));
        if (situation.webSearch)
            reasons.append(QStringLiteral("web search is on"));
        if (situation.imageModel)
            reasons.append(QStringLiteral("image generation model"));
    }
    if (reasons.isEmpty())
        return BudgetGateResult::allow();
    return BudgetGateResult::confirm(QStringLiteral("Budget check: ") + reasons.join(QStringLiteral("; "))
                                     + QStringLiteral(". Send anyway?"));
}

} // namespace qelt::budget
