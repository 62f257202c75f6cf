#pragma once

#include "services/HelperPool.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qelt {

// A picture as the decoder program wrote it back: QImage's own layout
// (`format` is a QImage::Format), at most the size that was asked for.
struct DecodedPicture
{
    QSize size;
    int bytesPerLine = 0;
    int format = 0;
    QByteArray pixels;
};

// What one helper may use: its address space and CPU time, and the wall-clock
// time of one picture; how many helpers run at once (with one, a second may
// start beside a drawing for a picture that declares its size); how many
// bytes of decoded pictures stay cached.
struct PictureDecoderLimits
{
    int helpers = 3;
    qint64 addressSpaceBytes = 512ll * 1024 * 1024;
    int cpuSeconds = 30;
    std::chrono::milliseconds wallLimit{10'000};
    qint64 cacheBytes = 48ll * 1024 * 1024;
};

// Decodes pictures from outside (reply pictures, generated images, remote
// pictures and drawings) in child processes of the decoder program, never in
// this one: each runs with a capped address space and CPU time, no inherited
// descriptors and no network, and is killed once a picture takes it past the
// wall-clock limit. A few helpers serve a queue; each serves picture after
// picture until it fails or is killed, and is then replaced; the queue
// serves pictures declaring fewer pixels first, so the cheap pictures of a
// reply are not held up behind its costly ones. A drawing's cost shows in no
// header: drawings never hold every helper, one is always left to the
// pictures that declare their size. A picture that took its helper to a
// limit is not decoded again in the run. Quitting kills them at once.
// Decoded pictures stay in a bounded cache by source and size, so a view
// made again for a picture shows it without a decode.
class PictureDecoder final : public QObject
{
    Q_OBJECT

public:
    using Limits = PictureDecoderLimits;
    using Result = std::optional<DecodedPicture>;
    using Done = std::function<void(const Result &)>;

    explicit PictureDecoder(QObject *parent = nullptr);
    PictureDecoder(Limits limits, QObject *parent = nullptr);
    ~PictureDecoder() override;

    // The program started for each helper: `qelt-decode` beside this program,
    // unless $QELT_DECODER names another (the build's tests and benchmarks).
    static QString program();

    // Decodes `bytes` (a PNG, JPEG, GIF, WebP or an SVG drawing that passes
    // `picturebytes::checkSvg`) to at most `box`, keeping its aspect ratio.
    // `done` runs on this object's thread, never from inside this call, and
    // not at all once `context` is gone; it gets nothing when the bytes are no
    // such picture or their decode fails or runs past its limits. `source`
    // names the bytes for the cache (a URL); equal requests share one decode.
    void decode(const QString &source, const QByteArray &bytes, QSize box, QObject *context, Done done);
    QCoro::Task<Result> decode(const QString &source, const QByteArray &bytes, QSize box);
    // A decode of `source` at `box` still in the cache.
    Result cached(const QString &source, QSize box) const;
    // `source` took its helper to the wall-clock, CPU or memory limit once:
    // `decode` fails it at once for the rest of the run.
    bool spentItsLimits(const QString &source) const;

    // Blocking, for a worker thread: whether the bytes decode within the
    // limits, in a helper of their own. A thread of the global pool gives
    // its place up while it waits: Qt's painting on the UI thread fans out
    // to that pool and waits for it.
    static bool decodesWithinLimits(const QByteArray &bytes, const Limits &limits = {});
    // The same, telling a failed decode from one that took its helper to a
    // limit (killed, or out of wall-clock time), and waiting at most until
    // `stopBy`: a check cut short by it is `unchecked`.
    enum class Check { decoded, failed, spent, unchecked };
    static Check checkWithinLimits(const QByteArray &bytes, const Limits &limits = {},
                                   QDeadlineTimer stopBy = QDeadlineTimer(QDeadlineTimer::Forever));

    // Helpers started so far, and decodes handed to one (for tests).
    quint64 helpersStarted() const { return m_pool.started(); }
    quint64 decodesStarted() const { return m_pool.jobsGiven(); }
    int runningHelpers() const { return int(m_pool.helpers().size()); }
    QList<qint64> helperProcessIds() const { return m_pool.processIds(); }
    // Kills every helper at once; their pictures fail. The decoder takes
    // requests again afterwards (new helpers start for them).
    void stopAll();

private:
    struct Waiter
    {
        QPointer<QObject> context;
        Done done;
    };
    // `cost`: the pixels it declares, at most the box's.
    struct Job : HelperPool::Job
    {
        QString key;
        QString source; // the source's part of the key
        QSize box;
        bool costKnown = true; // false for a drawing: no header tells
        QList<Waiter> waiters;
        bool cancelled = false; // stopped while it was being checked
    };

    void enqueue(const std::shared_ptr<Job> &job, QByteArray request, qint64 cost, bool costKnown);
    int drawingsRunning() const;
    int drawingSlots() const;
    void readFrom(HelperPool::Helper &helper);
    // `spent`: the helper ended at a limit while its picture was decoding.
    void retire(HelperPool::Helper &helper, bool spent = false);
    void fail(const HelperPool::JobPtr &job, bool spent);
    void finish(const std::shared_ptr<Job> &job, const Result &result);
    void remember(const QString &key, const DecodedPicture &picture);

    Limits m_limits;
    QThreadPool m_preparing;
    HelperPool m_pool;
    QHash<QString, std::shared_ptr<Job>> m_jobs; // queued or running, by key
    QHash<QString, DecodedPicture> m_cache;
    QSet<QString> m_spent; // sources that took a helper to a limit
    QList<QString> m_cacheOrder; // least recently used first
    qint64 m_cachedBytes = 0;
};

} // namespace qelt
