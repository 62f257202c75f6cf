#pragma once

#include <QColor>
#include <QImage>

namespace qelt {

// `background` with a round glow of `accent` in the middle: `opacity` out to
// `innerRadius`, fading evenly to nothing at `outerRadius` (device-
// independent pixels). Ordered dithering keeps the faint fade free of the
// rings an 8-bit gradient shows.
QImage accentGlow(QSize size, qreal devicePixelRatio, const QColor &background, const QColor &accent, qreal opacity,
                  qreal innerRadius, qreal outerRadius);

// Rows `firstRow` to `firstRow + rowCount - 1` (device pixels) of that image,
// pixel for pixel, without making the rest of it.
QImage accentGlowRows(QSize size, qreal devicePixelRatio, const QColor &background, const QColor &accent,
                      qreal opacity, qreal innerRadius, qreal outerRadius, int firstRow, int rowCount);

} // namespace qelt
