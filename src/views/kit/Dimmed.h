#pragma once

#include <QtGlobal>

class QWidget;

namespace qelt {

// How far a dimmed widget shows.
inline constexpr qreal kDimmedOpacity = 0.55;

// Draws `widget` and its children at `opacity`, or as they are. The effect
// stays on the widget once made and is only switched on and off, so turning
// it back on costs no new effect.
void setDimmed(QWidget *widget, bool dimmed, qreal opacity = kDimmedOpacity);
// The opacity `widget` is drawn at: 1 unless dimmed.
qreal dimmedOpacity(const QWidget *widget);
inline bool isDimmed(const QWidget *widget) { return dimmedOpacity(widget) < 1.0; }

} // namespace qelt
