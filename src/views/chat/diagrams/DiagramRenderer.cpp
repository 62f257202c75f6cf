#include "views/chat/diagrams/DiagramRenderer.h"

#include "foundation/ProcessCpu.h"
#include "services/DiagramStaging.h"
#include "services/EndWithoutWaiting.h"
#include "webdiagram/DiagramRenderProtocol.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <csignal>
#include <unistd.h>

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

// Every process of the helper's group at once: the engine's own processes
// do not outlive it. The group is the helper's id (it leads it).
void killGroup(qint64 helper)
{
    if (helper > 0)
        ::kill(-pid_t(helper), SIGKILL);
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

DiagramRenderer::DiagramRenderer(QObject *parent) : QObject(parent)
{
    m_kept.setMaxCost(m_limits.keptPictureBytes);
}

DiagramRenderer &DiagramRenderer::shared()
{
    static DiagramRenderer *renderer = [] {
        auto *made = new DiagramRenderer;
        made->m_recheck.setSingleShot(true);
        connect(&made->m_recheck, &QTimer::timeout, made, &DiagramRenderer::pump);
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
    if (m_helpers.isEmpty() && !m_startFailed)
        startHelper();
}

void DiagramRenderer::request(QObject *owner, const DiagramRenderRequest &request, Done done)
{
    cancel(owner);
    auto job = std::make_shared<Job>();
    job->owner = owner;
    job->request = request;
    job->done = std::move(done);
    if (refused(request.mermaid, request.source)) {
        QMetaObject::invokeMethod(
            this, [this, job] { finish(job, {DiagramRenderResult::Outcome::tooComplex, 0, {}, {}}); },
            Qt::QueuedConnection);
        return;
    }
    m_queue.append(job);
    pump();
}

void DiagramRenderer::cancel(QObject *owner)
{
    m_queue.removeIf([owner](const std::shared_ptr<Job> &job) { return job->owner == owner || !job->owner; });
    for (Helper *helper : std::as_const(m_helpers)) {
        if (helper->job && helper->job->owner == owner)
            helper->job->dropped = true;
    }
}

bool DiagramRenderer::refused(bool mermaid, const QString &source) const
{
    return !m_refused.isEmpty() && m_refused.contains(pageDigest(mermaid, source));
}

int DiagramRenderer::pending() const
{
    return int(m_queue.size()) + drawing();
}

int DiagramRenderer::drawing() const
{
    return int(std::count_if(m_helpers.begin(), m_helpers.end(),
                             [](const Helper *helper) { return helper->job && !helper->job->dropped; }));
}

QList<qint64> DiagramRenderer::helperProcessIds() const
{
    QList<qint64> ids;
    for (const Helper *helper : m_helpers) {
        if (helper->pid > 0)
            ids.append(helper->pid);
    }
    return ids;
}

int DiagramRenderer::readyHelpers() const
{
    return int(std::count_if(m_helpers.begin(), m_helpers.end(), [](const Helper *helper) { return helper->ready; }));
}

bool DiagramRenderer::wantsAnotherHelper() const
{
    if (m_helpers.isEmpty())
        return true;
    if (m_helpers.size() >= m_limits.helpers)
        return false;
    // Every helper on one page for a while (or still starting): the queue
    // does not wait behind what may be a costly page.
    return std::all_of(m_helpers.begin(), m_helpers.end(), [this](const Helper *helper) {
        return helper->job && helper->since.elapsed() >= m_limits.secondHelperAfter.count();
    });
}

void DiagramRenderer::pump()
{
    m_queue.removeIf([](const std::shared_ptr<Job> &job) { return !job->owner; });
    while (!m_queue.isEmpty()) {
        Helper *idle = nullptr;
        for (Helper *helper : std::as_const(m_helpers)) {
            if (helper->ready && !helper->job) {
                idle = helper;
                break;
            }
        }
        if (!idle)
            break;
        give(idle, m_queue.takeFirst());
    }
    if (m_queue.isEmpty())
        return;
    const bool starting = std::any_of(m_helpers.begin(), m_helpers.end(), [](const Helper *helper) { return !helper->ready; });
    if (!starting && wantsAnotherHelper()) {
        startHelper();
        return;
    }
    if (!starting && m_helpers.size() < m_limits.helpers)
        m_recheck.start(m_limits.secondHelperAfter);
}

void DiagramRenderer::startHelper()
{
    auto *helper = new Helper;
    helper->process = new QProcess(this);
    helper->deadline = new QTimer(helper->process);
    helper->deadline->setSingleShot(true);
    QProcess *process = helper->process;
    process->setProgram(program());
    process->setArguments({QStringLiteral("--renderer-memory"), QString::number(m_limits.rendererMemory),
                           QStringLiteral("--page-time"), QString::number(m_limits.pageTime.count())});
    // A group of its own, made before the helper runs: ending it ends the
    // engine's processes with it.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    // The engine's own chatter about its graphics stays in the helper.
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this, [this, helper] { readFrom(helper); });
    connect(process, &QProcess::finished, this,
            [this, helper] { retire(helper, DiagramRenderResult::Outcome::rendererStopped); });
    connect(process, &QProcess::errorOccurred, this, [this, helper](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            m_failedStarts = kMaxFailedStarts;
            retire(helper, DiagramRenderResult::Outcome::loadFailed);
        } else if (error == QProcess::Crashed || error == QProcess::WriteError) {
            retire(helper, DiagramRenderResult::Outcome::rendererStopped);
        }
    });
    connect(helper->deadline, &QTimer::timeout, this, [this, helper] { pastTime(helper); });
    m_helpers.append(helper);
    ++m_helpersStarted;
    helper->since.start();
    helper->deadline->start(kStartTime);
    process->start(QIODevice::ReadWrite | QIODevice::Unbuffered);
    // Kept past its end: its group and folders go by it.
    helper->pid = process->processId();
}

void DiagramRenderer::give(Helper *helper, std::shared_ptr<Job> job)
{
    const QByteArray source = job->request.source.toUtf8();
    if (source.size() > qsizetype(diagramrender::kMaxSourceBytes)) {
        finish(job, {DiagramRenderResult::Outcome::tooComplex, 0, {}, {}});
        return;
    }
    QByteArray request;
    request.reserve(source.size() + 5 * kWord);
    appendWord(request, job->request.mermaid ? 0 : 1);
    appendWord(request, job->request.dark ? 1 : 0);
    appendWord(request, quint32(widthOf(job->request)));
    appendWord(request, quint32(scaleOf(job->request)));
    appendWord(request, quint32(source.size()));
    request.append(source);
    helper->job = std::move(job);
    helper->received.clear();
    helper->since.start();
    helper->cpuAtStart = treeCpuTime(helper->pid).value_or(std::chrono::milliseconds(0));
    helper->deadline->start(m_limits.pageTime);
    helper->process->write(request);
    ++m_pagesAsked;
    if (!m_queue.isEmpty() && m_helpers.size() < m_limits.helpers)
        m_recheck.start(m_limits.secondHelperAfter);
}

void DiagramRenderer::readFrom(Helper *helper)
{
    helper->received.append(helper->process->readAllStandardOutput());
    if (!helper->ready) {
        if (helper->received.size() < kWord)
            return;
        if (wordAt(helper->received, 0) != diagramrender::kReady) {
            retire(helper, DiagramRenderResult::Outcome::rendererStopped);
            return;
        }
        helper->received.remove(0, kWord);
        helper->ready = true;
        m_failedStarts = 0;
        m_startFailed = false;
        pump();
        return;
    }
    if (!helper->job) {
        if (!helper->received.isEmpty())
            retire(helper, DiagramRenderResult::Outcome::rendererStopped); // an answer to nothing
        return;
    }
    DiagramRenderResult result;
    switch (parseAnswer(helper->received, helper->job->request, result)) {
    case Parsed::incomplete:
        return;
    case Parsed::broken:
        retire(helper, DiagramRenderResult::Outcome::rendererStopped);
        return;
    case Parsed::complete:
        break;
    }
    helper->deadline->stop();
    helper->received.clear();
    const std::shared_ptr<Job> job = std::move(helper->job);
    helper->job.reset();
    if (result.outcome == DiagramRenderResult::Outcome::tooComplex)
        refuse(job->request);
    if (result.outcome == DiagramRenderResult::Outcome::drawn && !result.image.isNull())
        m_kept.insert(keptKey(job->request), new DiagramRenderResult(result), result.image.sizeInBytes());
    finish(job, result);
    pump();
}

void DiagramRenderer::pastTime(Helper *helper)
{
    if (!helper->ready) {
        retire(helper, DiagramRenderResult::Outcome::rendererStopped);
        return;
    }
    if (helper->job) {
        const std::optional<std::chrono::milliseconds> now = treeCpuTime(helper->pid);
        const std::chrono::milliseconds used = now ? *now - helper->cpuAtStart : m_limits.pageTime;
        const std::chrono::milliseconds onTheClock(helper->since.elapsed());
        if (used < m_limits.pageTime && onTheClock < m_limits.pageTime * kPageTimesOnTheClock) {
            helper->deadline->start(std::max(m_limits.pageTime - used, kMinimumRecheck));
            return;
        }
        if (used < m_limits.pageTime) {
            // Not past its processor time: nothing says the page is at fault.
            retire(helper, DiagramRenderResult::Outcome::unanswered);
            return;
        }
        refuse(helper->job->request);
    }
    retire(helper, DiagramRenderResult::Outcome::tooComplex);
}

void DiagramRenderer::retire(Helper *helper, DiagramRenderResult::Outcome outcome)
{
    const qsizetype index = m_helpers.indexOf(helper);
    if (index < 0)
        return;
    m_helpers.removeAt(index);
    if (!helper->ready && outcome != DiagramRenderResult::Outcome::tooComplex) {
        ++m_failedStarts;
        m_startFailed = true;
    }
    QProcess *process = helper->process;
    process->disconnect(this);
    helper->deadline->disconnect(this);
    helper->deadline->stop();
    const std::shared_ptr<Job> job = std::move(helper->job);
    const qint64 id = helper->pid;
    delete helper;
    killGroup(id);
    if (id > 0) {
        // Its page folders: now, and again once it is reaped, when no page
        // it was making can land after the first sweep.
        diagramstaging::removeFoldersOf(id);
        connect(process, &QProcess::finished, this, [id] { diagramstaging::removeFoldersOf(id); });
    }
    endWithoutWaiting(process);
    if (job)
        finish(job, {outcome, 0, {}, {}});
    if (m_failedStarts >= kMaxFailedStarts) {
        // Nothing draws here: what waits fails rather than loop.
        m_failedStarts = 0;
        const QList<std::shared_ptr<Job>> waiting = std::exchange(m_queue, {});
        for (const std::shared_ptr<Job> &queued : waiting)
            finish(queued, {DiagramRenderResult::Outcome::loadFailed, 0, {}, {}});
        return;
    }
    // A fresh helper for the next page in the queue, if any.
    QTimer::singleShot(0, this, &DiagramRenderer::pump);
}

void DiagramRenderer::stopAll()
{
    m_recheck.stop();
    const auto startFailed = qScopeGuard([this] { m_startFailed = false; });
    m_queue.clear();
    for (Helper *helper : std::as_const(m_helpers)) {
        if (helper->job)
            helper->job->dropped = true;
    }
    while (!m_helpers.isEmpty())
        retire(m_helpers.first(), DiagramRenderResult::Outcome::rendererStopped);
}

void DiagramRenderer::finish(const std::shared_ptr<Job> &job, const DiagramRenderResult &result)
{
    if (job->dropped || !job->owner || !job->done)
        return;
    job->done(result);
}

void DiagramRenderer::refuse(const DiagramRenderRequest &request)
{
    m_refused.insert(pageDigest(request.mermaid, request.source));
}

} // namespace qelt
