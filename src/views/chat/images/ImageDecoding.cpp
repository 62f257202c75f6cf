#include "views/chat/images/ImageDecoding.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace qelt {

std::optional<QSize> decodedSize(QSize declared)
{
    if (qint64(declared.width()) * declared.height() > kMaxDeclaredPixels)
        return std::nullopt;
    if (std::max(declared.width(), declared.height()) <= kMaxDecodedSide)
        return declared;
    const QSize scaled = declared.scaled(kMaxDecodedSide, kMaxDecodedSide, Qt::KeepAspectRatio);
    return QSize(std::max(scaled.width(), 1), std::max(scaled.height(), 1));
}

QImage decodeImage(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The header's word first: nothing is allocated for a picture too large.
    const QSize declared = reader.size();
    if (declared.isValid()) {
        const std::optional<QSize> size = decodedSize(declared);
        if (!size)
            return {};
        if (*size != declared)
            reader.setScaledSize(*size);
    }
    QImage image = reader.read();
    // A format that declares no size is held to the reader's allocation limit,
    // and shown no larger than the others.
    if (!declared.isValid() && !image.isNull() && std::max(image.width(), image.height()) > kMaxDecodedSide)
        image = image.scaled(kMaxDecodedSide, kMaxDecodedSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

void decodeImageInBackground(const QByteArray &bytes, QObject *context, std::function<void(const QImage &)> done)
{
    QThreadPool::globalInstance()->start([bytes, guard = QPointer<QObject>(context), done = std::move(done)] {
        const QImage image = decodeImage(bytes);
        // The context may go while this runs; the application lives on, and
        // the guard is checked on its thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, image] {
                if (guard)
                    done(image);
            },
            Qt::QueuedConnection);
    });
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
