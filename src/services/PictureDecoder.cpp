#include "services/PictureDecoder.h"

#include "services/EndWithoutWaiting.h"
#include "services/PictureBytes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <algorithm>
#include <cstring>
#include <limits>

namespace qelt {

namespace {

// QImage::Format_ARGB32_Premultiplied, the only layout a helper answers in.
constexpr quint32 kPremultipliedArgb = 6;
constexpr quint32 kDecoded = 0;
constexpr quint32 kHeaderWords = 5;

const char *readerFormat(picturebytes::Format format)
{
    using picturebytes::Format;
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

void appendWord(QByteArray &to, quint32 word)
{
    to.append(reinterpret_cast<const char *>(&word), sizeof word);
}

quint32 wordAt(const QByteArray &bytes, qsizetype index)
{
    quint32 word = 0;
    std::memcpy(&word, bytes.constData() + index * qsizetype(sizeof word), sizeof word);
    return word;
}

// What a helper is sent for the bytes; empty when no helper should see them:
// a format nothing here decodes, a drawing the SVG rule refuses, or a
// header declaring more pixels than any picture may have.
QByteArray requestFor(const QByteArray &bytes, QSize box)
{
    const picturebytes::Format format = picturebytes::sniff(bytes);
    const char *name = readerFormat(format);
    if (!name || box.isEmpty() || bytes.size() > qsizetype(std::numeric_limits<qint32>::max()))
        return {};
    if (format == picturebytes::Format::svg) {
        if (picturebytes::checkSvg(bytes) != picturebytes::SvgVerdict::closed)
            return {};
    } else if (const std::optional<QSize> declared = picturebytes::rasterDeclaredSize(bytes);
               !declared || !picturebytes::decodedSize(*declared)) {
        return {};
    }
    QByteArray request;
    request.reserve(bytes.size() + 32);
    appendWord(request, quint32(box.width()));
    appendWord(request, quint32(box.height()));
    appendWord(request, quint32(qstrlen(name)));
    request.append(name);
    appendWord(request, quint32(bytes.size()));
    request.append(bytes);
    return request;
}

enum class Parsed { incomplete, failed, decoded, broken };

// A helper's answer to a request for `box`, once `received` holds all of it.
Parsed parseAnswer(const QByteArray &received, QSize box, DecodedPicture &picture)
{
    constexpr qsizetype word = sizeof(quint32);
    if (received.size() < word)
        return Parsed::incomplete;
    if (wordAt(received, 0) != kDecoded)
        return received.size() == word ? Parsed::failed : Parsed::broken;
    if (received.size() < word * kHeaderWords)
        return Parsed::incomplete;
    const quint32 width = wordAt(received, 1), height = wordAt(received, 2), stride = wordAt(received, 3);
    if (width == 0 || height == 0 || width > quint32(box.width()) || height > quint32(box.height())
        || wordAt(received, 4) != kPremultipliedArgb || stride != width * 4)
        return Parsed::broken;
    const qsizetype total = word * kHeaderWords + qsizetype(stride) * height;
    if (received.size() < total)
        return Parsed::incomplete;
    if (received.size() > total)
        return Parsed::broken;
    picture.size = QSize(int(width), int(height));
    picture.bytesPerLine = int(stride);
    picture.format = int(kPremultipliedArgb);
    picture.pixels = received.sliced(word * kHeaderWords);
    return Parsed::decoded;
}

QStringList helperArguments(const PictureDecoder::Limits &limits)
{
    return {QStringLiteral("--address-space"), QString::number(limits.addressSpaceBytes),
            QStringLiteral("--cpu-seconds"), QString::number(limits.cpuSeconds)};
}

QString sourceKey(const QString &source)
{
    // A reply's picture can be a data URL of megabytes: the key is its hash
    // (seeded per run) and length, not a copy.
    return QString::number(qHash(source, QHashSeed::globalSeed()), 16) + u'/' + QString::number(source.size());
}

QString cacheKey(const QString &sourceKey, QSize box)
{
    return sourceKey + u'/' + QString::number(box.width()) + u'x' + QString::number(box.height());
}

} // namespace

PictureDecoder::PictureDecoder(QObject *parent)
    : PictureDecoder(Limits{}, parent)
{
}

PictureDecoder::PictureDecoder(Limits limits, QObject *parent)
    : QObject(parent), m_limits(limits), m_pool(this)
{
    m_preparing.setMaxThreadCount(2);
    m_pool.setLaunch({&PictureDecoder::program, helperArguments(m_limits), false, false, {}, m_limits.wallLimit});
    HelperPool::Hooks hooks;
    hooks.readable = [this](HelperPool::Helper &helper) { readFrom(helper); };
    // Past its wall-clock limit a picture ends with its helper.
    hooks.pastTime = [this](HelperPool::Helper &helper) { retire(helper, true); };
    // A helper ends by a signal at its CPU limit, and aborts when memory
    // runs out under its address-space cap.
    hooks.ended = [this](const HelperPool::JobPtr &job, HelperPool::Ending why, bool) {
        fail(job, why == HelperPool::Ending::crashed);
    };
    // The cheapest picture that may start: a drawing waits while the
    // drawings hold their share, the pictures behind it do not.
    hooks.mayStart = [this](const HelperPool::Job &job) {
        return static_cast<const Job &>(job).costKnown || drawingsRunning() < drawingSlots();
    };
    hooks.wantsHelper = [this](const HelperPool::Job &job) {
        const int most = static_cast<const Job &>(job).costKnown ? std::max(m_limits.helpers, drawingsRunning() + 1)
                                                                 : m_limits.helpers;
        return m_pool.helpers().size() < most;
    };
    m_pool.setHooks(std::move(hooks));
    // Quitting does not wait on a picture.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &PictureDecoder::stopAll);
}

PictureDecoder::~PictureDecoder()
{
    // The checks are bounded; their answers must not reach a dead object.
    m_preparing.clear();
    m_preparing.waitForDone();
    stopAll();
}

QString PictureDecoder::program()
{
    const QString overridden = qEnvironmentVariable("QELT_DECODER");
    if (!overridden.isEmpty())
        return overridden;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("qelt-decode"));
}

void PictureDecoder::decode(const QString &source, const QByteArray &bytes, QSize box, QObject *context, Done done)
{
    if (!context)
        return;
    const QString sourced = sourceKey(source);
    if (m_spent.contains(sourced)) {
        QTimer::singleShot(0, context, [done = std::move(done)] { done(std::nullopt); });
        return;
    }
    const QString key = cacheKey(sourced, box);
    if (auto hit = m_cache.constFind(key); hit != m_cache.cend()) {
        m_cacheOrder.removeOne(key);
        m_cacheOrder.append(key);
        QTimer::singleShot(0, context, [done = std::move(done), picture = *hit] { done(picture); });
        return;
    }
    if (auto running = m_jobs.constFind(key); running != m_jobs.cend()) {
        (*running)->waiters.append({context, std::move(done)});
        return;
    }
    auto job = std::make_shared<Job>();
    job->key = key;
    job->source = sourced;
    job->box = box;
    job->waiters.append({context, std::move(done)});
    m_jobs.insert(key, job);
    // The SVG rule reads the whole drawing: not on this thread.
    m_preparing.start([this, job, bytes] {
        QByteArray request = requestFor(bytes, job->box);
        // A drawing is drawn at most at the box's size.
        const std::optional<QSize> declared = picturebytes::rasterDeclaredSize(bytes);
        const qint64 cost = declared ? qint64(declared->width()) * declared->height()
                                     : qint64(job->box.width()) * job->box.height();
        const bool costKnown = declared.has_value();
        QMetaObject::invokeMethod(
            this,
            [this, job, request = std::move(request), cost, costKnown]() mutable {
                enqueue(job, std::move(request), cost, costKnown);
            },
            Qt::QueuedConnection);
    });
}

void PictureDecoder::enqueue(const std::shared_ptr<Job> &job, QByteArray request, qint64 cost, bool costKnown)
{
    if (job->cancelled)
        return;
    if (request.isEmpty()) {
        finish(job, std::nullopt);
        return;
    }
    job->cost = cost;
    job->costKnown = costKnown;
    job->request = std::move(request);
    m_pool.enqueue(job);
}

QCoro::Task<PictureDecoder::Result> PictureDecoder::decode(const QString &source, const QByteArray &bytes, QSize box)
{
    // Answered in any case: stopping, and this object going, fail what waits.
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    QFuture<Result> answer = promise->future();
    decode(source, bytes, box, this, [promise](const Result &result) {
        promise->addResult(result);
        promise->finish();
    });
    co_return co_await answer;
}

PictureDecoder::Result PictureDecoder::cached(const QString &source, QSize box) const
{
    const auto hit = m_cache.constFind(cacheKey(sourceKey(source), box));
    if (hit == m_cache.cend())
        return std::nullopt;
    return *hit;
}

bool PictureDecoder::spentItsLimits(const QString &source) const
{
    return !m_spent.isEmpty() && m_spent.contains(sourceKey(source));
}

int PictureDecoder::drawingsRunning() const
{
    const QList<HelperPool::Helper *> &helpers = m_pool.helpers();
    return int(std::count_if(helpers.cbegin(), helpers.cend(), [](const HelperPool::Helper *helper) {
        return helper->job() && !static_cast<const Job &>(*helper->job()).costKnown;
    }));
}

int PictureDecoder::drawingSlots() const
{
    // A drawing can hold its helper up to the wall-clock limit: one helper
    // is always left to the pictures that declare their size.
    return std::max(1, m_limits.helpers - 1);
}

void PictureDecoder::readFrom(HelperPool::Helper &helper)
{
    DecodedPicture picture;
    switch (parseAnswer(helper.received(), static_cast<const Job &>(*helper.job()).box, picture)) {
    case Parsed::incomplete:
        return;
    case Parsed::broken:
        retire(helper);
        return;
    case Parsed::failed:
    case Parsed::decoded: {
        const bool decoded = !picture.pixels.isEmpty();
        const auto job = std::static_pointer_cast<Job>(m_pool.finishJob(helper));
        if (decoded)
            remember(job->key, picture);
        // Its CPU time adds up over its pictures: replaced while one more
        // picture at the wall-clock limit still fits, the CPU limit never
        // ends a picture that is within its own.
        if (helper.busyMs() + m_limits.wallLimit.count() > qint64(m_limits.cpuSeconds) * 1000)
            retire(helper);
        finish(job, decoded ? Result(picture) : std::nullopt);
        m_pool.pump();
        return;
    }
    }
}

void PictureDecoder::retire(HelperPool::Helper &helper, bool spent)
{
    fail(m_pool.retire(helper).job, spent);
}

void PictureDecoder::fail(const HelperPool::JobPtr &held, bool spent)
{
    if (!held)
        return;
    const auto job = std::static_pointer_cast<Job>(held);
    if (spent) {
        m_spent.insert(job->source);
        // The same picture waiting at another size fails with it.
        const QList<HelperPool::JobPtr> same = m_pool.takeQueued(
            [&](const HelperPool::JobPtr &other) { return static_cast<const Job &>(*other).source == job->source; });
        for (const HelperPool::JobPtr &other : same)
            finish(std::static_pointer_cast<Job>(other), std::nullopt);
    }
    finish(job, std::nullopt);
}

void PictureDecoder::stopAll()
{
    m_pool.stopAll();
    // Queued, and still being checked: all fail.
    const QList<std::shared_ptr<Job>> waiting = m_jobs.values();
    for (const std::shared_ptr<Job> &job : waiting) {
        job->cancelled = true;
        finish(job, std::nullopt);
    }
}

void PictureDecoder::finish(const std::shared_ptr<Job> &job, const Result &result)
{
    if (m_jobs.value(job->key) == job)
        m_jobs.remove(job->key);
    for (const Waiter &waiter : std::as_const(job->waiters)) {
        if (waiter.context)
            waiter.done(result);
    }
}

void PictureDecoder::remember(const QString &key, const DecodedPicture &picture)
{
    const qint64 size = picture.pixels.size();
    if (size > m_limits.cacheBytes)
        return;
    if (m_cache.contains(key))
        return;
    while (m_cachedBytes + size > m_limits.cacheBytes && !m_cacheOrder.isEmpty()) {
        const QString oldest = m_cacheOrder.takeFirst();
        m_cachedBytes -= m_cache.take(oldest).pixels.size();
    }
    m_cache.insert(key, picture);
    m_cacheOrder.append(key);
    m_cachedBytes += size;
}

bool PictureDecoder::decodesWithinLimits(const QByteArray &bytes, const Limits &limits)
{
    return checkWithinLimits(bytes, limits) == Check::decoded;
}

PictureDecoder::Check PictureDecoder::checkWithinLimits(const QByteArray &bytes, const Limits &limits,
                                                        QDeadlineTimer stopBy)
{
    // A small box: whether it decodes at all, not what it shows.
    const QSize box(64, 64);
    const QByteArray request = requestFor(bytes, box);
    if (request.isEmpty())
        return Check::failed;
    if (stopBy.hasExpired())
        return Check::unchecked;
    // Qt's painting on the UI thread splits large fills and scalings over the
    // global pool and waits for them: a pool thread waiting here up to the
    // wall-clock limit leaves its place to another meanwhile.
    QThreadPool *pool = QThreadPool::globalInstance();
    const bool pooled = pool && pool->contains(QThread::currentThread());
    if (pooled)
        pool->releaseThread();
    const auto takeBack = qScopeGuard([pool, pooled] {
        if (pooled)
            pool->reserveThread();
    });
    QProcess process;
    process.setProgram(program());
    process.setArguments(helperArguments(limits));
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    const QDeadlineTimer wall(limits.wallLimit);
    const QDeadlineTimer deadline = std::min(wall, stopBy);
    Parsed parsed = Parsed::incomplete;
    if (process.waitForStarted(int(std::max<qint64>(deadline.remainingTime(), 0)))) {
        process.write(request);
        process.closeWriteChannel();
        QByteArray received;
        DecodedPicture picture;
        while (parsed == Parsed::incomplete && !deadline.hasExpired()
               && process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
            received.append(process.readAllStandardOutput());
            parsed = parseAnswer(received, box, picture);
        }
    }
    const bool ended = process.state() == QProcess::NotRunning;
    const bool crashed = ended && process.exitStatus() == QProcess::CrashExit;
    process.kill();
    process.waitForFinished(1000);
    switch (parsed) {
    case Parsed::decoded:
        return Check::decoded;
    case Parsed::failed:
    case Parsed::broken:
        return Check::failed;
    case Parsed::incomplete:
        break;
    }
    // Killed by its CPU or memory limit, or still at it when its time ran out.
    if (crashed)
        return Check::spent;
    if (ended)
        return Check::failed;
    if (wall.hasExpired())
        return Check::spent;
    return stopBy.hasExpired() ? Check::unchecked : Check::failed;
}

} // namespace qelt
