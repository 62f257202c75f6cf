#include "views/sidebar/ContextUsageBar.h"

#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace qelt {

double ContextUsage::fraction() const
{
    if (limit < 1)
        return 0;
    return std::min(double(total) / double(limit), 1.0);
}

int ContextUsage::percent() const
{
    if (limit < 1)
        return 0;
    // Multiplying first keeps exact halves exact (745 of 1,000 is 74.5, so 75).
    return int(std::round(std::min(double(total) * 100.0 / double(limit), 100.0)));
}

ThemeColor contextColor(double f)
{
    if (f >= 0.9)
        return {&ThemePalette::danger};
    if (f >= 0.75)
        return {&ThemePalette::preferredHighlight};
    return {&ThemePalette::textMuted, 0.9};
}

QString ContextUsage::toolTip() const
{
    const QLocale locale;
    return QStringLiteral("Approx. model context used: ") + locale.toString(total) + QStringLiteral(" / ")
           + locale.toString(limit) + QStringLiteral(" characters");
}

namespace ContextUsageBar {

qreal fillWidth(qreal width, double fraction)
{
    return std::max(width * std::clamp(fraction, 0.0, 1.0), kMinimumFill);
}

void paint(QPainter &painter, const QRectF &rect, double fraction, const QColor &fill, const QColor &track)
{
    const qreal radius = rect.height() / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(rect, radius, radius);
    QRectF filled = rect;
    filled.setWidth(fillWidth(rect.width(), fraction));
    painter.setBrush(fill);
    painter.drawRoundedRect(filled, radius, radius);
    painter.restore();
}

} // namespace ContextUsageBar

} // namespace qelt
