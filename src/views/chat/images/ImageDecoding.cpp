#include "views/chat/images/ImageDecoding.h"

#include "views/chat/images/RoundedImage.h"

#include <QBuffer>
#include <QImageWriter>

#include <cmath>

namespace qelt {

QSize displayBox(qreal devicePixelRatio)
{
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const int width = int(std::ceil(RoundedImage::kMaxWidth * ratio));
    return {width, width * RoundedImage::kMaxHeightPerWidth};
}

QImage toImage(const DecodedPicture &picture)
{
    if (picture.format != QImage::Format_ARGB32_Premultiplied || picture.size.isEmpty()
        || picture.pixels.size() < qsizetype(picture.bytesPerLine) * picture.size.height()
        || picture.bytesPerLine < picture.size.width() * 4)
        return {};
    // Read-only over the helper's bytes: a change would copy them first.
    auto *kept = new QByteArray(picture.pixels);
    return QImage(reinterpret_cast<const uchar *>(kept->constData()), picture.size.width(), picture.size.height(),
                  picture.bytesPerLine, QImage::Format_ARGB32_Premultiplied,
                  [](void *bytes) { delete static_cast<QByteArray *>(bytes); }, kept);
}

QByteArray encodePng(const QImage &image)
{
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return {};
    return png;
}

bool startsWithPngSignature(const QByteArray &bytes)
{
    return bytes.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n"));
}

} // namespace qelt
