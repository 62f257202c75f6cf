#pragma once

#include "views/kit/ScrollSafe.h"

#include <QSlider>

namespace qelt {

// A horizontal slider over 0–1 in `steps` equal steps. A value outside the
// range is clamped; one that is not finite shows as 0. Wheel turns pass to
// the form until the slider has focus.
class FractionSlider final : public ScrollSafe<QSlider>
{
    Q_OBJECT

public:
    explicit FractionSlider(int steps, QWidget *parent = nullptr);

    int steps() const { return maximum(); }
    double fraction() const { return double(value()) / steps(); }
    // Moves the handle to the step nearest `fraction`; valueChanged and
    // fractionChanged follow as for setValue().
    void setFraction(double fraction);
    int stepFor(double fraction) const;

signals:
    void fractionChanged(double fraction);
};

} // namespace qelt
