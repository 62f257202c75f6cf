#include "models/rules/ModelPriceText.h"

#include "models/rules/DisplayText.h"

namespace qelt::display {

QString pricePer1kText(double promptPer1k, double completionPer1k)
{
    return dollars4(promptPer1k) + QStringLiteral(" / ") + dollars4(completionPer1k) + QStringLiteral(" per 1K");
}

std::optional<QString> pricePer1kText(std::optional<double> promptPer1k, std::optional<double> completionPer1k)
{
    if (!promptPer1k || !completionPer1k)
        return std::nullopt;
    return pricePer1kText(*promptPer1k, *completionPer1k);
}

} // namespace qelt::display
