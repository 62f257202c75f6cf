#pragma once

#include <QString>

namespace qelt::text {

// printf's "%.<precision>f" in the C locale: exact-value rounding (0.125 ->
// "0.12"), a point as separator whatever the process locale, "nan"/"inf" for
// non-finite values. Qt's own number formatting rounds exact halves up, and
// snprintf follows whatever locale Qt has installed.
QString fixed(double value, int precision);

// Rounds to the nearest multiple of `step`, halves away from zero.
double roundToStep(double value, double step);

} // namespace qelt::text
