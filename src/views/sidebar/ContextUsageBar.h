#pragma once

#include "views/kit/ThemeColor.h"

#include <QRectF>
#include <QString>

class QPainter;

namespace qelt {

// The colour of a context share, by the unrounded fraction: danger from
// 0.9, preferredHighlight from 0.75, else textMuted at 0.9.
ThemeColor contextColor(double fraction);

// How full a session's model context is, from its counted characters and
// the limit, and the thin bar that shows it.
struct ContextUsage
{
    qint64 total = 0;
    int limit = 0;

    // total / limit capped at 1; 0 for a limit below 1.
    double fraction() const;
    // The fraction in percent, halves away from zero.
    int percent() const;
    QString percentText() const { return QString::number(percent()) + u'%'; }
    ThemeColor color() const { return contextColor(fraction()); }
    // "Approx. model context used: 12,345 / 96,000 characters" in the user's locale.
    QString toolTip() const;
};

namespace ContextUsageBar {

constexpr qreal kHeight = 3;
constexpr qreal kMinimumFill = 2;

// The track over the whole of `rect` and the fill from its leading edge.
void paint(QPainter &painter, const QRectF &rect, double fraction, const QColor &fill, const QColor &track);

// Width of the fill for a bar `width` wide.
qreal fillWidth(qreal width, double fraction);

} // namespace ContextUsageBar

} // namespace qelt
