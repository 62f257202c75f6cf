#include "views/chat/images/ImageDecoding.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace qelt {

namespace {

using picturebytes::Format;

constexpr int kDecodeThreads = 2;
// Stuck workers the pool replaces at most; past that later decodes wait.
constexpr int kMaxReplacedThreads = 8;
// Workers given up on and still running; the pool's size follows it.
int replacedThreads = 0;
QMutex replacedMutex;

// Gives a worker up (when `giveUp` agrees) or takes back the thread added
// for one that ended late.
bool replaceThread(QThreadPool *pool, int change, const std::function<bool()> &giveUp = {})
{
    const QMutexLocker lock(&replacedMutex);
    if (change > 0 && (replacedThreads >= kMaxReplacedThreads || !giveUp()))
        return false;
    replacedThreads += change;
    pool->setMaxThreadCount(kDecodeThreads + replacedThreads);
    return true;
}

QThreadPool &decodePool()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool(QCoreApplication::instance());
        created->setMaxThreadCount(kDecodeThreads);
        created->setObjectName(QStringLiteral("pictureDecoding"));
        return created;
    }();
    return *pool;
}

const char *readerFormat(Format format)
{
    switch (format) {
    case Format::png:
        return "png";
    case Format::jpeg:
        return "jpeg";
    case Format::gif:
        return "gif";
    case Format::webp:
        return "webp";
    case Format::svg:
        return "svg";
    case Format::unknown:
        break;
    }
    return nullptr;
}

} // namespace

QImage decodeImage(const QByteArray &bytes)
{
    // The format the bytes show, and only its reader: Qt's own sniffing
    // would hand markup hidden behind any signature to the SVG reader.
    const Format format = picturebytes::sniff(bytes);
    const char *name = readerFormat(format);
    if (!name)
        return {};
    if (format == Format::svg && picturebytes::checkSvg(bytes) != picturebytes::SvgVerdict::closed)
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, name);
    reader.setAutoDetectImageFormat(false);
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

bool decodesAtOnce(const QByteArray &bytes)
{
    const std::optional<QSize> declared = picturebytes::rasterDeclaredSize(bytes);
    return declared && qint64(declared->width()) * declared->height() <= kDecodeAtOncePixels;
}

void decodeImageInBackground(const QByteArray &bytes, QObject *context, std::function<void(const QImage &)> done)
{
    runBoundedDecode([bytes] { return decodeImage(bytes); }, context, std::move(done));
}

void runBoundedDecode(std::function<QImage()> work, QObject *context, std::function<void(const QImage &)> done,
                      std::chrono::milliseconds bound)
{
    enum State { running, finished, abandoned };
    auto state = std::make_shared<std::atomic<int>>(running);
    QThreadPool *pool = &decodePool();
    const QPointer<QObject> guard(context);
    // The bound counts from the start: a decode waiting its turn is not stuck.
    auto giveUp = [state, pool, guard, done] {
        const bool givenUp = replaceThread(pool, +1, [&state] {
            int expected = running;
            return state->compare_exchange_strong(expected, abandoned);
        });
        if (!givenUp)
            return;
        if (guard)
            done({});
    };
    pool->start([state, pool, guard, done, bound, giveUp, work = std::move(work)] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [bound, giveUp] { QTimer::singleShot(bound, QCoreApplication::instance(), giveUp); },
            Qt::QueuedConnection);
        const QImage image = work();
        int expected = running;
        if (state->compare_exchange_strong(expected, finished)) {
            // The context may go while this runs; the application lives on,
            // and the guard is checked on its thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, done, image] {
                    if (guard)
                        done(image);
                },
                Qt::QueuedConnection);
            return;
        }
        // Given up on: the thread added in this one's place goes again.
        replaceThread(pool, -1);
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
