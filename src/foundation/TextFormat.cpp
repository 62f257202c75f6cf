#include "foundation/TextFormat.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace qelt::text {

QString fixed(double value, int precision)
{
    if (std::isnan(value))
        return std::signbit(value) ? QStringLiteral("-nan") : QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    std::array<char, 128> small;
    auto result = std::to_chars(small.data(), small.data() + small.size(), value,
                                std::chars_format::fixed, precision);
    if (result.ec == std::errc())
        return QString::fromLatin1(small.data(), result.ptr - small.data());

    // Up to 309 integer digits plus the requested decimals.
    std::vector<char> large(size_t(precision) + 400);
    result = std::to_chars(large.data(), large.data() + large.size(), value,
                           std::chars_format::fixed, precision);
    return QString::fromLatin1(large.data(), result.ptr - large.data());
}

double roundToStep(double value, double step)
{
    return std::round(value / step) * step;
}

} // namespace qelt::text
