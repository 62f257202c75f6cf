#include "views/chat/input/CardShadow.h"

#include <QPainter>
#include <QPainterPath>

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
    if (m_cardSize != pixels || m_color != color || m_image.devicePixelRatio() != devicePixelRatio) {
        const int blur = qRound(m_blur * devicePixelRatio);
        QImage mask(pixels + QSize(4 * blur, 4 * blur), QImage::Format_Alpha8);
        mask.fill(0);
        {
            QPainter shape(&mask);
            shape.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(QPointF(2 * blur, 2 * blur), QSizeF(pixels)), m_radius * devicePixelRatio,
                                m_radius * devicePixelRatio);
            shape.fillPath(path, Qt::black);
        }
        // Three box passes each way come close to a Gaussian of the blur radius.
        const int box = qMax(1, blur / 3);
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
    const qreal margin = 2.0 * m_blur;
    painter.drawImage(QPointF(card.x() - margin + m_offset.x(), card.y() - margin + m_offset.y()), m_image);
}

} // namespace qelt
