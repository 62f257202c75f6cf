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
    : QObject(parent), m_limits(limits)
{
    m_preparing.setMaxThreadCount(2);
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
    // Killed already: each is reaped here rather than left behind.
    for (QProcess *process : findChildren<QProcess *>(Qt::FindDirectChildrenOnly))
        process->waitForFinished(1000);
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
    // After every queued picture of at most its cost: first come, first
    // served among equals.
    const auto at = std::upper_bound(m_queue.begin(), m_queue.end(), job->cost,
                                     [](qint64 cost, const std::shared_ptr<Job> &queued) { return cost < queued->cost; });
    m_queue.insert(at, job);
    pump();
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

QList<qint64> PictureDecoder::helperProcessIds() const
{
    QList<qint64> ids;
    for (const Helper *helper : m_helpers) {
        if (const qint64 id = helper->process->processId())
            ids.append(id);
    }
    return ids;
}

int PictureDecoder::drawingsRunning() const
{
    return int(std::count_if(m_helpers.cbegin(), m_helpers.cend(),
                             [](const Helper *helper) { return helper->job && !helper->job->costKnown; }));
}

int PictureDecoder::drawingSlots() const
{
    // A drawing can hold its helper up to the wall-clock limit: one helper
    // is always left to the pictures that declare their size.
    return std::max(1, m_limits.helpers - 1);
}

void PictureDecoder::pump()
{
    while (!m_queue.isEmpty()) {
        // The cheapest picture that may start: a drawing waits while the
        // drawings hold their share, the pictures behind it do not.
        const int drawings = drawingsRunning();
        const auto next = std::find_if(m_queue.cbegin(), m_queue.cend(), [&](const std::shared_ptr<Job> &job) {
            return job->costKnown || drawings < drawingSlots();
        });
        if (next == m_queue.cend())
            return;
        const qsizetype index = next - m_queue.cbegin();
        Helper *idle = nullptr;
        for (Helper *helper : std::as_const(m_helpers)) {
            if (!helper->job) {
                idle = helper;
                break;
            }
        }
        const int most = (*next)->costKnown ? std::max(m_limits.helpers, drawings + 1) : m_limits.helpers;
        if (!idle && m_helpers.size() < most) {
            idle = startHelper();
            // Qt failed the start within start() and it was retired there:
            // the picture fails rather than wait for a helper that may never come.
            if (!idle) {
                finish(m_queue.takeAt(index), std::nullopt);
                continue;
            }
        }
        if (!idle)
            return;
        give(idle, m_queue.takeAt(index));
    }
}

PictureDecoder::Helper *PictureDecoder::startHelper()
{
    auto *helper = new Helper;
    helper->process = new QProcess(this);
    helper->deadline = new QTimer(helper->process);
    helper->deadline->setSingleShot(true);
    QProcess *process = helper->process;
    process->setProgram(program());
    process->setArguments(helperArguments(m_limits));
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this, [this, helper] { readFrom(helper); });
    // A helper ends by a signal at its CPU limit, and aborts when memory
    // runs out under its address-space cap.
    connect(process, &QProcess::finished, this,
            [this, helper](int, QProcess::ExitStatus status) { retire(helper, status == QProcess::CrashExit); });
    connect(process, &QProcess::errorOccurred, this, [this, helper](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart || error == QProcess::Crashed || error == QProcess::WriteError)
            retire(helper, error == QProcess::Crashed);
    });
    // Past its wall-clock limit a picture ends with its helper.
    connect(helper->deadline, &QTimer::timeout, this, [this, helper] { retire(helper, true); });
    m_helpers.append(helper);
    ++m_helpersStarted;
    const qsizetype held = m_helpers.size();
    process->start(QIODevice::ReadWrite | QIODevice::Unbuffered);
    // Some failures (no descriptor left for a pipe) are reported inside
    // start(), and retire() has deleted the helper by now.
    if (m_helpers.size() < held)
        return nullptr;
    return helper;
}

void PictureDecoder::give(Helper *helper, std::shared_ptr<Job> job)
{
    ++m_decodesStarted;
    helper->received.clear();
    helper->job = std::move(job);
    helper->deadline->start(m_limits.wallLimit);
    helper->clock.start();
    helper->process->write(helper->job->request);
}

void PictureDecoder::readFrom(Helper *helper)
{
    helper->received.append(helper->process->readAllStandardOutput());
    if (!helper->job) {
        if (!helper->received.isEmpty())
            retire(helper); // an answer to nothing
        return;
    }
    DecodedPicture picture;
    switch (parseAnswer(helper->received, helper->job->box, picture)) {
    case Parsed::incomplete:
        return;
    case Parsed::broken:
        retire(helper);
        return;
    case Parsed::failed:
    case Parsed::decoded: {
        const bool decoded = !picture.pixels.isEmpty();
        helper->deadline->stop();
        helper->received.clear();
        const std::shared_ptr<Job> job = std::move(helper->job);
        helper->job.reset();
        if (decoded)
            remember(job->key, picture);
        // Its CPU time adds up over its pictures: replaced while one more
        // picture at the wall-clock limit still fits, the CPU limit never
        // ends a picture that is within its own.
        helper->busyMs += helper->clock.elapsed();
        if (helper->busyMs + m_limits.wallLimit.count() > qint64(m_limits.cpuSeconds) * 1000)
            retire(helper);
        finish(job, decoded ? Result(picture) : std::nullopt);
        pump();
        return;
    }
    }
}

void PictureDecoder::retire(Helper *helper, bool spent)
{
    const qsizetype index = m_helpers.indexOf(helper);
    if (index < 0)
        return;
    m_helpers.removeAt(index);
    QProcess *process = helper->process;
    process->disconnect(this);
    helper->deadline->disconnect(this);
    helper->deadline->stop();
    const std::shared_ptr<Job> job = std::move(helper->job);
    delete helper;
    endWithoutWaiting(process);
    if (job) {
        if (spent) {
            m_spent.insert(job->source);
            // The same picture waiting at another size fails with it.
            const QList<std::shared_ptr<Job>> queued = m_queue;
            for (const std::shared_ptr<Job> &other : queued) {
                if (other->source == job->source) {
                    m_queue.removeOne(other);
                    finish(other, std::nullopt);
                }
            }
        }
        finish(job, std::nullopt);
    }
    // A replacement starts for the next picture in the queue, if any.
    QTimer::singleShot(0, this, &PictureDecoder::pump);
}

void PictureDecoder::stopAll()
{
    m_queue.clear();
    while (!m_helpers.isEmpty())
        retire(m_helpers.first());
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
