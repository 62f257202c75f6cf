#include "models/rules/DisplayText.h"

#include "foundation/TextFormat.h"

#include <QStringList>

#include <cmath>

namespace qelt::display {

QString shortModelName(const QString &id)
{
    const QStringList pieces = id.split(u'/', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? id : pieces.last();
}

QString wholePercent(double fraction)
{
    const double truncated = std::trunc(fraction * 100.0);
    // 2^63 itself does not fit; checked before converting, since converting an
    // out-of-range double is undefined.
    constexpr double kLimit = 9223372036854775808.0;
    if (std::isfinite(truncated) && truncated > -kLimit && truncated < kLimit)
        return QString::number(static_cast<qint64>(truncated));
    return text::fixed(truncated, 0);
}

QString fixed0(double value)
{
    return text::fixed(value, 0);
}

QString fixed1(double value)
{
    return text::fixed(value, 1);
}

QString signedFixed0(double value)
{
    // fixed() already writes the '-' of any value with the sign bit set
    // ("-0" for -0.4, "-nan"), as printf does; "+" goes on everything else.
    const QString text = text::fixed(value, 0);
    return text.startsWith(u'-') ? text : QStringLiteral("+") + text;
}

QString dollars4(double value)
{
    return QStringLiteral("$") + text::fixed(value, 4);
}

} // namespace qelt::display
