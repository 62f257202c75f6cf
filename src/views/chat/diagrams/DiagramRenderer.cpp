#include "views/chat/diagrams/DiagramRenderer.h"

#include "foundation/ProcessCpu.h"
#include "services/DiagramStaging.h"
#include "webdiagram/DiagramRenderProtocol.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qelt {

namespace {

constexpr qsizetype kWord = sizeof(quint32);
// Two helpers that die before they are ready, one after the other: the
// program cannot run here, and waiting pages fail instead of looping.
constexpr int kMaxFailedStarts = 2;
constexpr double kMaximumHeight = 900;
// A helper not ready by then (its engine, or the library it warms, stuck) is ended.
constexpr std::chrono::seconds kStartTime{60};
// A page is charged the processor time its helper's processes use, so a
// busy machine does not make an ordinary page too complex. A quiet page is
// answered by its helper at its page time; a helper that has neither
// answered nor spent its processor time after this many page times on the
// clock (stuck, or starved on a crowded machine) is ended, its page left
// blank rather than called too complex.
constexpr int kPageTimesOnTheClock = 6;
// Not read more often than this while a page runs past its time.
constexpr std::chrono::milliseconds kMinimumRecheck{250};

quint32 wordAt(const QByteArray &bytes, qsizetype offset)
{
    quint32 word = 0;
    std::memcpy(&word, bytes.constData() + offset, sizeof word);
    return word;
}

void appendWord(QByteArray &to, quint32 word)
{
    to.append(reinterpret_cast<const char *>(&word), sizeof word);
}

QByteArray pageDigest(bool mermaid, const QString &source)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(mermaid ? QByteArrayView("mermaid\n") : QByteArrayView("svg\n"));
    hash.addData(source.toUtf8());
    return hash.result();
}

int scaleOf(const DiagramRenderRequest &request)
{
    return std::clamp(int(std::lround(request.devicePixelRatio * 100)), diagramrender::kMinScale,
                      diagramrender::kMaxScale);
}

int widthOf(const DiagramRenderRequest &request)
{
    return std::clamp(request.width, 1, diagramrender::kMaxWidth);
}

// A picture is kept for exactly what it shows: the page, its colours, its
// width and pixel ratio.
QByteArray keptKey(const DiagramRenderRequest &request)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(pageDigest(request.mermaid, request.source));
    const quint32 look[] = {request.dark ? 1u : 0u, quint32(widthOf(request)), quint32(scaleOf(request))};
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(look), sizeof look));
    return hash.result();
}

enum class Parsed { incomplete, complete, broken };

// A helper's answer to `request`, once `received` holds all of it.
Parsed parseAnswer(const QByteArray &received, const DiagramRenderRequest &request, DiagramRenderResult &result)
{
    if (received.size() < 4 * kWord)
        return Parsed::incomplete;
    const quint32 outcome = wordAt(received, kWord);
    const quint32 height = wordAt(received, 2 * kWord);
    const quint32 errorLength = wordAt(received, 3 * kWord);
    if (wordAt(received, 0) != diagramrender::kDrawn || outcome > quint32(diagramrender::Outcome::unanswered)
        || height > quint32(kMaximumHeight * 100) || errorLength > diagramrender::kMaxErrorBytes)
        return Parsed::broken;
    const qsizetype sizeAt = 4 * kWord + qsizetype(errorLength);
    if (received.size() < sizeAt + 2 * kWord)
        return Parsed::incomplete;
    const quint32 width = wordAt(received, sizeAt), rows = wordAt(received, sizeAt + kWord);
    // No larger than the page drawn at its largest height.
    const double scale = scaleOf(request) / 100.0;
    const quint32 maxWidth = quint32(std::ceil(std::min(request.width, diagramrender::kMaxWidth) * scale)) + 1;
    const quint32 maxRows = quint32(std::ceil(kMaximumHeight * scale)) + 1;
    if (width > maxWidth || rows > maxRows || (width == 0) != (rows == 0))
        return Parsed::broken;
    const qsizetype total = sizeAt + 2 * kWord + qsizetype(width) * rows * 4;
    if (received.size() < total)
        return Parsed::incomplete;
    if (received.size() > total)
        return Parsed::broken;
    result.outcome = DiagramRenderResult::Outcome(outcome);
    result.height = height / 100.0;
    result.errorText = QString::fromUtf8(received.constData() + 4 * kWord, qsizetype(errorLength));
    if (width > 0) {
        QImage image(int(width), int(rows), QImage::Format_ARGB32_Premultiplied);
        std::memcpy(image.bits(), received.constData() + sizeAt + 2 * kWord, size_t(width) * rows * 4);
        image.setDevicePixelRatio(scale);
        result.image = std::move(image);
    }
    return Parsed::complete;
}

} // namespace

DiagramRenderer::DiagramRenderer(QObject *parent) : QObject(parent), m_pool(this)
{
    setLimits(m_limits);
    using Outcome = DiagramRenderResult::Outcome;
    HelperPool::Hooks hooks;
    hooks.readable = [this](HelperPool::Helper &helper) { readFrom(helper); };
    hooks.pastTime = [this](HelperPool::Helper &helper) { pastTime(helper); };
    hooks.ended = [this](const HelperPool::JobPtr &job, HelperPool::Ending why, bool wasReady) {
        switch (why) {
        case HelperPool::Ending::stopped:
            return; // nothing is answered
        case HelperPool::Ending::failedToStart:
            m_failedStarts = kMaxFailedStarts;
            ended(job, wasReady, Outcome::loadFailed);
            return;
        default:
            ended(job, wasReady, Outcome::rendererStopped);
        }
    };
    hooks.wantsHelper = [this](const HelperPool::Job &) { return wantsAnotherHelper(); };
    hooks.given = [](HelperPool::Helper &helper) {
        static_cast<Job &>(*helper.job()).cpuAtStart =
            treeCpuTime(helper.processId()).value_or(std::chrono::milliseconds(0));
    };
    // The queue waits on busy helpers: a second one may be wanted soon.
    hooks.stillQueued = [this] {
        if (!m_pool.anyStarting() && m_pool.helpers().size() < m_limits.helpers)
            m_recheck.start(m_limits.secondHelperAfter);
    };
    // Its page folders: at once, and again once it is reaped, when no page
    // it was making can land after the first sweep.
    hooks.gone = [](qint64 id) { diagramstaging::removeFoldersOf(id); };
    m_pool.setHooks(std::move(hooks));
}

DiagramRenderer &DiagramRenderer::shared()
{
    static DiagramRenderer *renderer = [] {
        auto *made = new DiagramRenderer;
        made->m_recheck.setSingleShot(true);
        connect(&made->m_recheck, &QTimer::timeout, &made->m_pool, &HelperPool::pump);
        // Quitting does not wait on a drawing.
        if (QCoreApplication *app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, made, &DiagramRenderer::stopAll);
        return made;
    }();
    return *renderer;
}

QString DiagramRenderer::program()
{
    const QString overridden = qEnvironmentVariable("QELT_DIAGRAM_HELPER");
    if (!overridden.isEmpty())
        return overridden;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("qelt-diagram"));
}

void DiagramRenderer::setLimits(const Limits &limits)
{
    m_limits = limits;
    m_kept.setMaxCost(limits.keptPictureBytes);
    HelperPool::Launch launch;
    launch.program = &DiagramRenderer::program;
    launch.arguments = {QStringLiteral("--renderer-memory"), QString::number(limits.rendererMemory),
                        QStringLiteral("--page-time"), QString::number(limits.pageTime.count())};
    // Ending its group ends the engine's processes with it.
    launch.ownGroup = true;
    launch.announcesReady = true;
    // The first page it is started for is its warm-up page too.
    launch.takesJobAtStart = true;
    launch.startTime = kStartTime;
    launch.jobTime = limits.pageTime;
    m_pool.setLaunch(launch);
    retireExtraHelpers();
}

void DiagramRenderer::retireExtraHelpers()
{
    // Fewer helpers allowed now: the free ones beyond go at once, a busy
    // one once its page is answered.
    const QList<HelperPool::Helper *> helpers = m_pool.helpers();
    qsizetype running = helpers.size();
    for (HelperPool::Helper *helper : helpers) {
        if (running <= m_limits.helpers)
            return;
        if (!helper->job()) {
            m_pool.retire(*helper);
            --running;
        }
    }
}

std::optional<DiagramRenderResult> DiagramRenderer::kept(const DiagramRenderRequest &request) const
{
    if (m_kept.isEmpty())
        return std::nullopt;
    if (const DiagramRenderResult *result = m_kept.object(keptKey(request)))
        return *result;
    return std::nullopt;
}

void DiagramRenderer::warm()
{
    // After a helper that never became ready, only a page asked for starts one.
    if (m_pool.helpers().isEmpty() && !m_startFailed)
        m_pool.start();
}

void DiagramRenderer::request(QObject *owner, const DiagramRenderRequest &request, Done done)
{
    cancel(owner);
    auto job = std::make_shared<Job>();
    job->owner = owner;
    job->page = request;
    job->done = std::move(done);
    const QByteArray source = request.source.toUtf8();
    if (refused(request.mermaid, request.source) || source.size() > qsizetype(diagramrender::kMaxSourceBytes)) {
        QMetaObject::invokeMethod(
            this, [this, job] { finish(job, {DiagramRenderResult::Outcome::tooComplex, 0, {}, {}}); },
            Qt::QueuedConnection);
        return;
    }
    job->request.reserve(source.size() + 5 * kWord);
    appendWord(job->request, request.mermaid ? 0 : 1);
    appendWord(job->request, request.dark ? 1 : 0);
    appendWord(job->request, quint32(widthOf(request)));
    appendWord(job->request, quint32(scaleOf(request)));
    appendWord(job->request, quint32(source.size()));
    job->request.append(source);
    m_pool.enqueue(job);
}

void DiagramRenderer::cancel(QObject *owner)
{
    m_pool.takeQueued([owner](const HelperPool::JobPtr &job) {
        const auto &page = static_cast<const Job &>(*job);
        return page.owner == owner || !page.owner;
    });
    for (HelperPool::Helper *helper : m_pool.helpers()) {
        if (helper->job() && static_cast<const Job &>(*helper->job()).owner == owner)
            static_cast<Job &>(*helper->job()).dropped = true;
    }
}

bool DiagramRenderer::refused(bool mermaid, const QString &source) const
{
    return !m_refused.isEmpty() && m_refused.contains(pageDigest(mermaid, source));
}

int DiagramRenderer::pending() const
{
    return int(m_pool.queued().size()) + drawing();
}

int DiagramRenderer::drawing() const
{
    const QList<HelperPool::Helper *> &helpers = m_pool.helpers();
    return int(std::count_if(helpers.begin(), helpers.end(), [](const HelperPool::Helper *helper) {
        return helper->job() && !static_cast<const Job &>(*helper->job()).dropped;
    }));
}

bool DiagramRenderer::wantsAnotherHelper() const
{
    const QList<HelperPool::Helper *> &helpers = m_pool.helpers();
    if (helpers.isEmpty())
        return true;
    if (helpers.size() >= m_limits.helpers)
        return false;
    // Pages queue on helpers that are all still starting, more than they
    // take at once: another starts beside them now rather than after them
    // (an engine's start is most of a cold start's time).
    if (m_pool.readyCount() == 0) {
        const auto held = std::count_if(helpers.begin(), helpers.end(),
                                        [](const HelperPool::Helper *helper) { return bool(helper->job()); });
        return m_pool.queued().size() + held > helpers.size();
    }
    if (m_pool.anyStarting())
        return false;
    // Every helper on one page for a while: the queue does not wait behind
    // what may be a costly page.
    return std::all_of(helpers.begin(), helpers.end(), [this](const HelperPool::Helper *helper) {
        return helper->job() && helper->elapsedMs() >= m_limits.secondHelperAfter.count();
    });
}

void DiagramRenderer::readFrom(HelperPool::Helper &helper)
{
    QByteArray &received = helper.received();
    if (!helper.ready()) {
        if (received.size() < kWord)
            return;
        if (wordAt(received, 0) != diagramrender::kReady) {
            retire(helper, DiagramRenderResult::Outcome::rendererStopped);
            return;
        }
        received.remove(0, kWord);
        m_failedStarts = 0;
        m_startFailed = false;
        m_pool.markReady(helper);
        // A page taken at its start: its answer may follow the greeting.
        if (!helper.job() || received.isEmpty())
            return;
    }
    const auto &page = static_cast<const Job &>(*helper.job()).page;
    DiagramRenderResult result;
    switch (parseAnswer(received, page, result)) {
    case Parsed::incomplete:
        return;
    case Parsed::broken:
        retire(helper, DiagramRenderResult::Outcome::rendererStopped);
        return;
    case Parsed::complete:
        break;
    }
    const auto job = std::static_pointer_cast<Job>(m_pool.finishJob(helper));
    if (result.outcome == DiagramRenderResult::Outcome::tooComplex)
        refuse(job->page);
    if (result.outcome == DiagramRenderResult::Outcome::drawn && !result.image.isNull())
        m_kept.insert(keptKey(job->page), new DiagramRenderResult(result), result.image.sizeInBytes());
    retireExtraHelpers();
    finish(job, result);
    m_pool.pump();
}

void DiagramRenderer::pastTime(HelperPool::Helper &helper)
{
    if (!helper.ready()) {
        retire(helper, DiagramRenderResult::Outcome::rendererStopped);
        return;
    }
    if (helper.job()) {
        const auto &job = static_cast<const Job &>(*helper.job());
        const std::optional<std::chrono::milliseconds> now = treeCpuTime(helper.processId());
        const std::chrono::milliseconds used = now ? *now - job.cpuAtStart : m_limits.pageTime;
        const std::chrono::milliseconds onTheClock(helper.elapsedMs());
        if (used < m_limits.pageTime && onTheClock < m_limits.pageTime * kPageTimesOnTheClock) {
            helper.extendDeadline(std::max(m_limits.pageTime - used, kMinimumRecheck));
            return;
        }
        if (used < m_limits.pageTime) {
            // Not past its processor time: nothing says the page is at fault.
            retire(helper, DiagramRenderResult::Outcome::unanswered);
            return;
        }
        refuse(job.page);
    }
    retire(helper, DiagramRenderResult::Outcome::tooComplex);
}

void DiagramRenderer::retire(HelperPool::Helper &helper, DiagramRenderResult::Outcome outcome)
{
    const HelperPool::Retired retired = m_pool.retire(helper);
    ended(retired.job, retired.wasReady, outcome);
}

void DiagramRenderer::ended(const HelperPool::JobPtr &job, bool wasReady, DiagramRenderResult::Outcome outcome)
{
    if (!wasReady && outcome != DiagramRenderResult::Outcome::tooComplex) {
        ++m_failedStarts;
        m_startFailed = true;
    }
    if (job) {
        // Taken at the start of a helper that never greeted: it waits for
        // the next helper, as a page still queued does.
        if (!wasReady && outcome != DiagramRenderResult::Outcome::tooComplex && m_failedStarts < kMaxFailedStarts
            && !static_cast<const Job &>(*job).dropped)
            m_pool.enqueue(job);
        else
            finish(job, {outcome, 0, {}, {}});
    }
    if (m_failedStarts >= kMaxFailedStarts) {
        // Nothing draws here: what waits fails rather than loop.
        m_failedStarts = 0;
        const QList<HelperPool::JobPtr> waiting = m_pool.takeQueued([](const HelperPool::JobPtr &) { return true; });
        for (const HelperPool::JobPtr &queued : waiting)
            finish(queued, {DiagramRenderResult::Outcome::loadFailed, 0, {}, {}});
    }
}

void DiagramRenderer::stopAll()
{
    m_recheck.stop();
    for (HelperPool::Helper *helper : m_pool.helpers()) {
        if (helper->job())
            static_cast<Job &>(*helper->job()).dropped = true;
    }
    m_pool.stopAll();
    m_startFailed = false;
}

void DiagramRenderer::finish(const HelperPool::JobPtr &held, const DiagramRenderResult &result)
{
    const auto &job = static_cast<const Job &>(*held);
    if (job.dropped || !job.owner || !job.done)
        return;
    job.done(result);
}

void DiagramRenderer::refuse(const DiagramRenderRequest &request)
{
    m_refused.insert(pageDigest(request.mermaid, request.source));
}

} // namespace qelt
