#pragma once

#include <QColor>
#include <QImage>

#include <cstdlib>

namespace qelt::test {

// The lowest row of `picture` (in logical pixels) holding anything but
// `background`; -1 for none. Where a drawn diagram really ends.
inline double lastDrawnRow(const QImage &picture, const QColor &background)
{
    for (int y = picture.height() - 1; y >= 0; --y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c(picture.pixel(x, y));
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                    + std::abs(c.blue() - background.blue()) > 24)
                return y / picture.devicePixelRatio();
        }
    }
    return -1;
}

} // namespace qelt::test
