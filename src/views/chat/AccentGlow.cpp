#include "views/chat/AccentGlow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace qelt {

namespace {

// A 4x4 Bayer matrix: sixteen thresholds spread evenly over one step.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Rows [firstRow, firstRow + image height) of the glow of a `pixels`-sized
// image, written into `image` from its top.
void fillGlowRows(QImage &image, QSize pixels, qreal devicePixelRatio, const QColor &background, const QColor &accent,
                  qreal opacity, qreal innerRadius, qreal outerRadius, int firstRow)
{
    const int width = pixels.width();
    const int height = pixels.height();
    const int lastRow = firstRow + image.height(); // past the end
    const size_t lineLength = size_t(width);

    const float inner = float(innerRadius * devicePixelRatio);
    const float outer = float(outerRadius * devicePixelRatio);
    const float fadeWidth = std::max(outer - inner, 1e-3f);
    const float strength = float(opacity * accent.alphaF());
    // A channel is floor(v + 0.5 + (k + 0.5) / 16 - 0.5) for the blended
    // colour v in 0-255 steps and the pixel's Bayer entry k, which equals
    // (floor(16 v + 0.5) + k) >> 4: the blend is worked out once per column
    // of a row pair in sixteenths, and each pixel takes integer steps only.
    // Blending from the 8-bit background makes a zero fraction (outside the
    // glow) exactly the background, with no seam at the glow's edge.
    const auto channels = [](const QColor &c) { return std::array<int, 3>{c.red(), c.green(), c.blue()}; };
    const std::array<int, 3> from = channels(background);
    const std::array<int, 3> to = channels(accent);
    float base[3];
    float span[3];
    for (int i = 0; i < 3; ++i) {
        base[i] = float(from[i] * 16) + 0.5f;
        span[i] = float((to[i] - from[i]) * 16) * strength;
    }

    // The Bayer entries of each row phase along a whole line.
    std::vector<int> thresholds(4 * lineLength);
    for (int phase = 0; phase < 4; ++phase) {
        for (int x = 0; x < width; ++x)
            thresholds[size_t(phase) * lineLength + size_t(x)] = kBayer[phase][x & 3];
    }
    std::vector<int> levels(3 * lineLength);
    int *red = levels.data();
    int *green = red + width;
    int *blue = green + width;
    std::vector<float> fractions(size_t(width) / 2 + 1);

    // The glow is symmetric about the middle: one row of blends serves the
    // mirrored row below, and one distance the mirrored column. Each loop
    // below does one simple thing per element, so the compiler can run it
    // several pixels at a time.
    const int halfWidth = (width + 1) / 2;
    for (int y = 0; y < (height + 1) / 2; ++y) {
        const int mirrored = height - 1 - y;
        const bool wantTop = y >= firstRow && y < lastRow;
        const bool wantBottom = mirrored != y && mirrored >= firstRow && mirrored < lastRow;
        if (!wantTop && !wantBottom)
            continue;
        const float dy = float(height) / 2 - float(y) - 0.5f;
        const float dy2 = dy * dy;
        float *fraction = fractions.data();
        for (int x = 0; x < halfWidth; ++x) {
            const float dx = float(width) / 2 - float(x) - 0.5f;
            fraction[x] = std::clamp((outer - std::sqrt(dx * dx + dy2)) / fadeWidth, 0.0f, 1.0f);
        }
        // A blend of two valid colours lies within 0 to 255 * 16 + 0.5, so
        // truncation is the floor and a level plus a threshold (at most 15)
        // stays within a byte after the shift.
        for (int x = 0; x < halfWidth; ++x) {
            red[x] = int(base[0] + span[0] * fraction[x]);
            green[x] = int(base[1] + span[1] * fraction[x]);
            blue[x] = int(base[2] + span[2] * fraction[x]);
        }
        for (int x = halfWidth; x < width; ++x) {
            red[x] = red[width - 1 - x];
            green[x] = green[width - 1 - x];
            blue[x] = blue[width - 1 - x];
        }
        for (const int row : {y, mirrored}) {
            if (row == y ? !wantTop : !wantBottom)
                continue;
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(row - firstRow));
            const int *k = thresholds.data() + size_t(row & 3) * lineLength;
            for (int x = 0; x < width; ++x) {
                line[x] = 0xff000000u | uint((red[x] + k[x]) >> 4) << 16 | uint((green[x] + k[x]) >> 4) << 8
                          | uint((blue[x] + k[x]) >> 4);
            }
        }
    }
}

} // namespace

QImage accentGlow(QSize size, qreal devicePixelRatio, const QColor &background, const QColor &accent, qreal opacity,
                  qreal innerRadius, qreal outerRadius)
{
    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    return accentGlowRows(size, devicePixelRatio, background, accent, opacity, innerRadius, outerRadius, 0,
                          pixels.height());
}

QImage accentGlowRows(QSize size, qreal devicePixelRatio, const QColor &background, const QColor &accent,
                      qreal opacity, qreal innerRadius, qreal outerRadius, int firstRow, int rowCount)
{
    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    firstRow = std::clamp(firstRow, 0, std::max(pixels.height(), 0));
    rowCount = std::clamp(rowCount, 0, std::max(pixels.height() - firstRow, 0));
    QImage image(pixels.width(), rowCount, QImage::Format_RGB32);
    image.setDevicePixelRatio(devicePixelRatio);
    if (!image.isNull())
        fillGlowRows(image, pixels, devicePixelRatio, background, accent, opacity, innerRadius, outerRadius, firstRow);
    return image;
}

} // namespace qelt
