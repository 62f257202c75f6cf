#include "views/shell/WindowCentring.h"

#include <algorithm>
#include <cmath>

namespace qelt {

namespace {

constexpr int kAnchorMinimumWidth = 800;
constexpr int kMargin = 12;

} // namespace

std::optional<QPoint> centredWindowOrigin(QSize size, const QList<QRect> &otherWindows,
                                          const std::optional<QRect> &screenArea)
{
    const auto anchor = std::find_if(otherWindows.begin(), otherWindows.end(),
                                     [](const QRect &frame) { return frame.width() >= kAnchorMinimumWidth; });
    QRect target;
    if (anchor != otherWindows.end())
        target = *anchor;
    else if (screenArea)
        target = *screenArea;
    else
        return std::nullopt;

    const int w = size.width();
    const int h = size.height();
    // Edges as x + width: QRect::right() and bottom() are one pixel short.
    int x = int(std::floor(target.x() + target.width() * 0.5 - w * 0.5));
    int y = int(std::floor(target.y() + target.height() * 0.5 - h * 0.5));
    if (screenArea) {
        const QRect &area = *screenArea;
        x = std::min(std::max(x, area.x() + kMargin), area.x() + area.width() - w - kMargin);
        // Downwards y: the top margin last, so a window taller than the screen
        // keeps its title bar in reach.
        y = std::max(std::min(y, area.y() + area.height() - h - kMargin), area.y() + kMargin);
    }
    return QPoint(x, y);
}

} // namespace qelt
