#include "views/chat/AccentGlow.h"

#include <algorithm>
#include <cmath>

namespace qelt {

namespace {

// A 4x4 Bayer matrix: sixteen thresholds spread evenly over one step.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

} // namespace

QImage accentGlow(QSize size, qreal devicePixelRatio, const QColor &background, const QColor &accent, qreal opacity,
                  qreal innerRadius, qreal outerRadius)
{
    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    QImage image(pixels, QImage::Format_RGB32);
    image.setDevicePixelRatio(devicePixelRatio);
    const int width = pixels.width();
    const int height = pixels.height();
    if (image.isNull())
        return image;

    const float inner = float(innerRadius * devicePixelRatio);
    const float outer = float(outerRadius * devicePixelRatio);
    const float outerSquared = outer * outer;
    const float fadeWidth = std::max(outer - inner, 1e-3f);
    const float strength = float(opacity * accent.alphaF());
    // A channel is floor(v + 0.5 + (k + 0.5) / 16 - 0.5) for the blended
    // colour v in 0-255 steps and the pixel's Bayer entry k, which equals
    // (floor(16 v + 0.5) + k) >> 4: one conversion per distance, integer
    // steps per pixel.
    const float base[3] = {float(background.redF() * 4080 + 0.5), float(background.greenF() * 4080 + 0.5),
                           float(background.blueF() * 4080 + 0.5)};
    const float span[3] = {float((accent.redF() - background.redF()) * 4080) * strength,
                           float((accent.greenF() - background.greenF()) * 4080) * strength,
                           float((accent.blueF() - background.blueF()) * 4080) * strength};
    const QRgb plain = background.rgb();

    // The glow is symmetric about the middle: one distance serves the four
    // mirrored pixels, and every pixel is written once.
    const int halfWidth = (width + 1) / 2;
    const int halfHeight = (height + 1) / 2;
    for (int y = 0; y < halfHeight; ++y) {
        const float dy = float(height) / 2 - float(y) - 0.5f;
        const int rows[2] = {y, height - 1 - y};
        QRgb *lines[2] = {reinterpret_cast<QRgb *>(image.scanLine(rows[0])),
                          reinterpret_cast<QRgb *>(image.scanLine(rows[1]))};
        for (int x = 0; x < halfWidth; ++x) {
            const int columns[2] = {x, width - 1 - x};
            const float dx = float(width) / 2 - float(x) - 0.5f;
            const float squared = dx * dx + dy * dy;
            if (squared >= outerSquared) {
                for (QRgb *line : lines)
                    line[columns[0]] = line[columns[1]] = plain;
                continue;
            }
            const float r = std::sqrt(squared);
            const float fraction = r <= inner ? 1.0f : (outer - r) / fadeWidth;
            // A blend of two valid colours is never below zero, so
            // truncation is the floor.
            const int level[3] = {int(base[0] + span[0] * fraction), int(base[1] + span[1] * fraction),
                                  int(base[2] + span[2] * fraction)};
            for (int row = 0; row < 2; ++row) {
                for (const int column : columns) {
                    const int k = kBayer[rows[row] & 3][column & 3];
                    lines[row][column] = qRgb(std::min(255, (level[0] + k) >> 4), std::min(255, (level[1] + k) >> 4),
                                              std::min(255, (level[2] + k) >> 4));
                }
            }
        }
    }
    return image;
}

} // namespace qelt
