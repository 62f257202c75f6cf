#include "views/kit/FractionSlider.h"

#include <algorithm>
#include <cmath>

namespace qelt {

FractionSlider::FractionSlider(int steps, QWidget *parent) : ScrollSafe<QSlider>(Qt::Horizontal, parent)
{
    setRange(0, qMax(1, steps));
    connect(this, &QSlider::valueChanged, this, [this](int step) { emit fractionChanged(double(step) / this->steps()); });
}

int FractionSlider::stepFor(double fraction) const
{
    if (!std::isfinite(fraction))
        return 0;
    return int(std::lround(std::clamp(fraction, 0.0, 1.0) * steps()));
}

void FractionSlider::setFraction(double fraction)
{
    setValue(stepFor(fraction));
}

} // namespace qelt
