#include "foundation/DateCoding.h"

namespace qelt {

namespace {
constexpr qint64 kReferenceEpochMs = 978307200000LL; // 2001-01-01T00:00:00Z in Unix milliseconds
}

double referenceSecondsNow()
{
    return referenceSecondsFrom(QDateTime::currentDateTimeUtc());
}

double referenceSecondsFrom(const QDateTime &dateTime)
{
    return double(dateTime.toMSecsSinceEpoch() - kReferenceEpochMs) / 1000.0;
}

QDateTime dateTimeFromReferenceSeconds(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(kReferenceEpochMs + qint64(seconds * 1000.0), Qt::UTC);
}

} // namespace qelt
