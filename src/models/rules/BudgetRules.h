#pragma once

#include "models/BudgetCaps.h"
#include "models/RouteMode.h"
#include "models/appstate/StateTypes.h"
#include "services/wire/CatalogWire.h"
#include "services/wire/PreviewWire.h"

#include <QList>
#include <QMap>

// The budget gate's arithmetic: what the next send may cost and whether the
// caps let it go, ask first or stop it.
namespace qelt::budget {

// US dollars the next request is expected to cost, from the analysis routes.
double estimateOutgoingCost(RouteMode mode, const QList<ModelEstimate> &routes, bool webSearch,
                            const QMap<QString, ModelPricingDTO> &prices);

// By the catalog's output kinds, else by the model's name.
bool looksLikeImageGenModel(const QString &modelId, const QList<OpenRouterCatalogModelDTO> &catalog);

struct Situation
{
    BudgetCaps caps;
    double sessionSpend = 0;
    double dailySpend = 0;
    double estimate = 0;
    bool judgeRun = false;
    bool webSearch = false;
    bool imageModel = false;
};

// A hard cap that would be passed blocks; a soft cap asks, and while any
// soft cap is set the costly extras are named in the same question.
BudgetGateResult evaluate(const Situation &situation);

} // namespace qelt::budget
