#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace qelt {

// Where the preferences window goes: centred on the first of `otherWindows`
// (the frames of the application's other visible top-level windows, in
// order) that is at least 800 px wide, else on `screenArea` (the available
// geometry of the window's screen), and kept 12 px inside `screenArea`. The
// window keeps its `size`. With neither an anchor nor a screen it stays where
// it is (none).
std::optional<QPoint> centredWindowOrigin(QSize size, const QList<QRect> &otherWindows,
                                          const std::optional<QRect> &screenArea);

} // namespace qelt
