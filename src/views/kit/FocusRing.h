#pragma once

#include <QRect>

class QPainter;
class QPalette;

namespace qelt {

// The ring a scrolling view shows inside its edge while it has the focus:
// the accent, 2 px, rounded.
void paintFocusRing(QPainter &painter, const QRect &area, const QPalette &palette);

} // namespace qelt
