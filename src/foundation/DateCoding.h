#pragma once

#include <QDateTime>

namespace qelt {

// Stored dates are seconds, with fraction, since 2001-01-01 00:00:00 UTC.
// Records keep that double so a stored value round-trips bit for bit.
double referenceSecondsNow();
double referenceSecondsFrom(const QDateTime &dateTime);
QDateTime dateTimeFromReferenceSeconds(double seconds);

} // namespace qelt
