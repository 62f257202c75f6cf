#pragma once

#include <QString>

#include <optional>

// The price line the model catalog and the weekly popularity lists show.
namespace qelt::display {

// "$%.4f / $%.4f per 1K" of the prompt and completion prices per 1,000
// tokens, as printf writes them: 0.002 and 0.008 -> "$0.0020 / $0.0080 per 1K".
QString pricePer1kText(double promptPer1k, double completionPer1k);

// The same text, only when both prices are known.
std::optional<QString> pricePer1kText(std::optional<double> promptPer1k, std::optional<double> completionPer1k);

} // namespace qelt::display
