#pragma once

#include "services/wire/JudgeWire.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <array>

namespace qelt {

// One Judge answer's score in points, part by part.
struct EquivalenceBreakdown
{
    double cost = 0;       // cheapest successful answer of the run = 100
    double latency = 0;    // fastest = 100
    double tokens = 0;     // fewest input + output tokens = 100
    double category = 0;   // the model's category confidence x 100; 50 without one
    double cache = 0;      // 25 when answered from the gateway's cache
    double confidence = 0; // the user's confidence x 100

    struct Part
    {
        QString label;
        double value = 0;
    };

    // The Equivalence Score: the six parts added in the order above.
    double total() const;
    // The six parts with their labels, in the order above.
    std::array<Part, 6> parts() const;

    bool operator==(const EquivalenceBreakdown &) const = default;
};

// The client's own ranking of the answers of one Judge run. Pure; the cards
// recompute it on every draw.
namespace EquivalenceScore {

// One breakdown per model id that occurs in the results, failed ones (all
// zeros) included. A missing confidence entry counts as 0.8. A part that
// comes out not finite counts 0.
QMap<QString, EquivalenceBreakdown> compute(const QList<CompareResultDTO> &results,
                                            const QMap<QString, double> &confidenceByModel);

// The model ids whose positive total lies within 0.001 of the highest; empty
// when no total is positive.
QSet<QString> bestModels(const QMap<QString, EquivalenceBreakdown> &scores);

} // namespace EquivalenceScore

} // namespace qelt
