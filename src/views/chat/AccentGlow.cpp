#include "views/chat/AccentGlow.h"

#include <QtMath>

namespace qelt {

namespace {

// A 4x4 Bayer matrix: thresholds spread evenly in (-0.5, 0.5).
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

} // namespace

QImage accentGlow(QSize size, qreal devicePixelRatio, const QColor &background, const QColor &accent, qreal opacity,
                  qreal innerRadius, qreal outerRadius)
{
    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    QImage image(pixels, QImage::Format_RGB32);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(background.rgb());
    const qreal strength = opacity * accent.alphaF();
    const qreal inner = innerRadius * devicePixelRatio;
    const qreal outer = outerRadius * devicePixelRatio;
    const qreal cx = pixels.width() / 2.0;
    const qreal cy = pixels.height() / 2.0;
    const qreal from[3] = {background.redF(), background.greenF(), background.blueF()};
    const qreal to[3] = {accent.redF(), accent.greenF(), accent.blueF()};
    const int top = qMax(0, int(cy - outer));
    const int bottom = qMin(pixels.height(), int(cy + outer) + 1);
    const int left = qMax(0, int(cx - outer));
    const int right = qMin(pixels.width(), int(cx + outer) + 1);
    for (int y = top; y < bottom; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = left; x < right; ++x) {
            const qreal r = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (r >= outer)
                continue;
            const qreal a = r <= inner ? strength : strength * (outer - r) / (outer - inner);
            const qreal threshold = (kBayer[y & 3][x & 3] + 0.5) / 16.0 - 0.5;
            int channel[3];
            for (int i = 0; i < 3; ++i)
                channel[i] = qBound(0, int(std::floor((from[i] + (to[i] - from[i]) * a) * 255.0 + 0.5 + threshold)),
                                    255);
            line[x] = qRgb(channel[0], channel[1], channel[2]);
        }
    }
    return image;
}

} // namespace qelt
