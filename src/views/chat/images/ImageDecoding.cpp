#include "views/chat/images/ImageDecoding.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QPointer>
#include <QThreadPool>

namespace qelt {

QImage decodeImage(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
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
