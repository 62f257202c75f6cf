#include "views/chat/input/CardShadow.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <array>
#include <utility>

namespace qelt {

namespace {

// One horizontal box-blur pass over the alpha channel, written transposed so
// the next pass blurs the other direction.
QImage boxBlurTransposed(const QImage &source, int radius)
{
    const int width = source.width();
    const int height = source.height();
    QImage out(height, width, QImage::Format_Alpha8);
    const int span = 2 * radius + 1;
    // Raw lines: QImage::scanLine() checks for a detach on every call.
    uchar *outBits = out.bits();
    const qsizetype outLine = out.bytesPerLine();
    for (int y = 0; y < height; ++y) {
        const uchar *in = source.constScanLine(y);
        // Running sum over a window clamped at the edges to transparent.
        int sum = 0;
        for (int x = -radius; x <= radius; ++x)
            sum += (x >= 0 && x < width) ? in[x] : 0;
        for (int x = 0; x < width; ++x) {
            outBits[x * outLine + y] = uchar(sum / span);
            const int leaving = x - radius;
            const int entering = x + radius + 1;
            sum += (entering < width ? in[entering] : 0) - (leaving >= 0 ? in[leaving] : 0);
        }
    }
    return out;
}

} // namespace

void CardShadow::paint(QPainter &painter, const QRect &card, const QColor &color, qreal devicePixelRatio)
{
    if (card.isEmpty())
        return;
    const QSize pixels = (QSizeF(card.size()) * devicePixelRatio).toSize();
    const int blur = qRound(m_blur * devicePixelRatio);
    // Three box passes each way come close to a Gaussian of the blur radius.
    const int box = qMax(1, blur / 3);
    // Along its straight edges the shadow is the same everywhere: blur a card
    // only long enough for its middle row and column to be clear of the
    // corners and the blur's reach, then stretch that middle.
    const int reach = qCeil(m_radius * devicePixelRatio) + 3 * box + 2;
    const QSize compact(qMin(pixels.width(), 2 * reach + 1), qMin(pixels.height(), 2 * reach + 1));
    if (m_cardSize != pixels || m_color != color || m_image.devicePixelRatio() != devicePixelRatio) {
        QImage mask(compact + QSize(4 * blur, 4 * blur), QImage::Format_Alpha8);
        mask.fill(0);
        {
            QPainter shape(&mask);
            shape.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(QPointF(2 * blur, 2 * blur), QSizeF(compact)), m_radius * devicePixelRatio,
                                m_radius * devicePixelRatio);
            shape.fillPath(path, Qt::black);
        }
        QImage blurred = mask;
        for (int pass = 0; pass < 6; ++pass)
            blurred = boxBlurTransposed(blurred, box);
        m_image = QImage(blurred.size(), QImage::Format_ARGB32_Premultiplied);
        m_image.fill(color);
        QPainter tint(&m_image);
        tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        tint.drawImage(0, 0, blurred);
        tint.end();
        m_image.setDevicePixelRatio(devicePixelRatio);
        m_cardSize = pixels;
        m_color = color;
    }

    // Nine slices in image pixels: the middle row and column take up the
    // difference between the card and the compact one.
    const auto cuts = [blur](int compactLength, int fullLength) {
        const int middle = 2 * blur + compactLength / 2;
        const int image = compactLength + 4 * blur;
        return std::array<std::pair<int, int>, 3>{{{0, middle},
                                                   {middle, 1 + fullLength - compactLength},
                                                   {middle + 1, image - middle - 1}}};
    };
    const auto columns = cuts(compact.width(), pixels.width());
    const auto rows = cuts(compact.height(), pixels.height());
    const QPointF origin(card.x() - 2.0 * m_blur + m_offset.x(), card.y() - 2.0 * m_blur + m_offset.y());
    qreal y = origin.y();
    for (int row = 0; row < 3; ++row) {
        const qreal height = rows[row].second / devicePixelRatio;
        const int sourceHeight = row == 1 ? 1 : rows[row].second;
        qreal x = origin.x();
        for (int column = 0; column < 3; ++column) {
            const qreal width = columns[column].second / devicePixelRatio;
            const int sourceWidth = column == 1 ? 1 : columns[column].second;
            if (width > 0 && height > 0)
                painter.drawImage(QRectF(x, y, width, height), m_image,
                                  QRectF(columns[column].first, rows[row].first, sourceWidth, sourceHeight));
            x += width;
        }
        y += height;
    }
}

} // namespace qelt
