#pragma once

#include <QColor>
#include <QPointF>
#include <QSizeF>

#include <array>
#include <optional>

class QPainter;

namespace qelt {

// The waiting mark: an open ring ending in an arrowhead that points
// clockwise into the gap, around a hub with a dark pupil.
struct ArrowMarkGeometry
{
    qreal lineWidth = 0;
    qreal ringRadius = 0;
    QPointF centre;
    qreal hubRadius = 0;
    qreal pupilRadius = 0;
    QPointF tip;
    std::array<QPointF, 2> baseCorners;
};

// The mark for a canvas of `canvas` (sized from its shorter side, centred);
// nothing for an empty canvas.
std::optional<ArrowMarkGeometry> arrowMarkGeometry(QSizeF canvas);

// The mark's rotation in degrees, clockwise, at `seconds` on the shared
// animation clock: one turn every 1.05 s.
qreal arrowMarkAngle(double seconds);

// Draws the mark in `color` on a canvas of `canvas` at the painter's origin,
// turned `angleDegrees` clockwise about its centre.
void paintArrowMark(QPainter &painter, QSizeF canvas, const QColor &color, qreal angleDegrees);

} // namespace qelt
