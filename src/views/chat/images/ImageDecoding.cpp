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
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace qelt {

namespace {

using picturebytes::Format;

constexpr int kDecodeThreads = 2;
// Stuck workers the pool replaces at most; past that, while every thread
// holds a stuck decode, decodes are answered "no image" instead of queued.
constexpr int kMaxReplacedThreads = 8;

// Threads added for stuck workers, and workers given up on that still run;
// guarded by ledgerMutex, as are the jobs' state changes that move them.
int replacedThreads = 0;
int stuckWorkers = 0;
QMutex ledgerMutex;

enum JobState { queued, running, finished, abandoned };

struct Job
{
    std::atomic<int> state{queued};
    std::atomic<qint64> startedAtMs{0};
    bool replaced = false; // a thread was added in its place
};

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Some thread of the pool is not held by a stuck decode. Caller holds the mutex.
bool hasFreeThreadLocked()
{
    return kDecodeThreads + replacedThreads - stuckWorkers > 0;
}

bool anyStuck()
{
    const QMutexLocker lock(&ledgerMutex);
    return stuckWorkers > 0;
}

// First of what exit() runs, with the status the program chose: a decode
// still stuck must not run while the libraries it uses are torn down.
void leaveAtOnceIfStuck(int status, void *)
{
    if (anyStuck()) {
        std::fflush(nullptr);
        ::_exit(status);
    }
}

// As the application object goes, nothing is left to save, but main() has
// not yet returned its status. Registered now, the handler runs before the
// destructors of every static made earlier.
void leaveWhileDecoding()
{
    if (anyStuck())
        ::on_exit(leaveAtOnceIfStuck, nullptr);
}

QThreadPool &decodePool()
{
    // Never deleted: deleting a pool waits for its workers, stuck ones too.
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(kDecodeThreads);
        created->setObjectName(QStringLiteral("pictureDecoding"));
        qAddPostRoutine(leaveWhileDecoding);
        return created;
    }();
    return *pool;
}

// On the main thread, `wait` after a job was queued or last looked at: a
// decode past its bound is given up and answered "no image".
void watch(const std::shared_ptr<Job> &job, QThreadPool *pool, const std::function<void(const QImage &)> &answer,
           std::chrono::milliseconds bound, std::chrono::milliseconds wait)
{
    QTimer::singleShot(wait, QCoreApplication::instance(), [job, pool, answer, bound] {
        enum { done, later, givenUp } outcome = done;
        std::chrono::milliseconds again = bound;
        {
            const QMutexLocker lock(&ledgerMutex);
            int state = job->state.load();
            if (state == queued) {
                // Waiting its turn is not stuck, while a thread can still come free.
                if (hasFreeThreadLocked())
                    outcome = later;
                else if (job->state.compare_exchange_strong(state, abandoned))
                    outcome = givenUp;
                else
                    outcome = later; // it has just started
            } else if (state == running) {
                const std::chrono::milliseconds ran(nowMs() - job->startedAtMs.load());
                if (ran < bound) {
                    outcome = later;
                    again = bound - ran;
                } else if (job->state.compare_exchange_strong(state, abandoned)) {
                    outcome = givenUp;
                    ++stuckWorkers;
                    if (replacedThreads < kMaxReplacedThreads) {
                        ++replacedThreads;
                        job->replaced = true;
                        pool->setMaxThreadCount(kDecodeThreads + replacedThreads);
                    }
                }
            }
        }
        if (outcome == later)
            watch(job, pool, answer, bound, again);
        else if (outcome == givenUp)
            answer({});
    });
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
    // A small progressive JPEG can carry thousands of scans: its cost is not
    // in its size.
    if (picturebytes::sniff(bytes) == Format::jpeg)
        return false;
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
    QThreadPool *pool = &decodePool();
    const QPointer<QObject> guard(context);
    // Main thread only: the guard is read where the context lives.
    std::function<void(const QImage &)> answer = [guard, done = std::move(done)](const QImage &image) {
        if (guard)
            done(image);
    };
    bool free = false;
    {
        const QMutexLocker lock(&ledgerMutex);
        free = hasFreeThreadLocked();
    }
    if (!free) {
        // Every thread holds a decode given up on: no turn would ever come.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [answer] { answer({}); }, Qt::QueuedConnection);
        return;
    }
    auto job = std::make_shared<Job>();
    pool->start([job, pool, answer, work = std::move(work)] {
        job->startedAtMs = nowMs();
        int state = queued;
        if (!job->state.compare_exchange_strong(state, running))
            return; // answered while it waited
        const QImage image = work();
        {
            const QMutexLocker lock(&ledgerMutex);
            state = running;
            if (!job->state.compare_exchange_strong(state, finished)) {
                // Given up on: the thread added in this one's place goes again.
                --stuckWorkers;
                if (job->replaced) {
                    --replacedThreads;
                    pool->setMaxThreadCount(kDecodeThreads + replacedThreads);
                }
                return;
            }
        }
        // The application lives on past the context.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [answer, image] { answer(image); }, Qt::QueuedConnection);
    });
    watch(job, pool, answer, bound, bound);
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
