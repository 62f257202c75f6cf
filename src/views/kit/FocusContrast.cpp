#include "views/kit/FocusContrast.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qelt::focuscontrast {

namespace {

double luminance(const QColor &color)
{
    const auto channel = [](float value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double leastContrast(const QColor &ring, std::initializer_list<QColor> beside)
{
    double least = std::numeric_limits<double>::max();
    for (const QColor &colour : beside)
        least = std::min(least, contrast(ring, colour));
    return least;
}

} // namespace

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor colourBeside(const QColor &preferred, std::initializer_list<QColor> beside)
{
    constexpr double kClearContrast = 4.5;
    if (leastContrast(preferred, beside) >= kClearContrast)
        return preferred;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return leastContrast(black, beside) >= leastContrast(white, beside) ? black : white;
}

} // namespace qelt::focuscontrast
