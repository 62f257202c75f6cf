#pragma once

#include "models/BudgetCaps.h"
#include "services/wire/RouteMode.h"
#include "services/wire/CatalogWire.h"
#include "services/wire/PreviewWire.h"

#include <QList>
#include <QMap>

namespace qelt {

// The budget gate's verdict on a send.
struct BudgetGateResult
{
    enum class Kind { allow, confirm, block };
    Kind kind = Kind::allow;
    QString message; // the question, or why the send is blocked

    static BudgetGateResult allow() { return {}; }
    static BudgetGateResult confirm(QString text) { return {Kind::confirm, std::move(text)}; }
    static BudgetGateResult block(QString text) { return {Kind::block, std::move(text)}; }
    bool operator==(const BudgetGateResult &) const = default;
};

} // namespace qelt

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
