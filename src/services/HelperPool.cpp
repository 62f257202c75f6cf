#include "services/HelperPool.h"

#include "services/EndWithoutWaiting.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <utility>

#include <csignal>
#include <unistd.h>

namespace qelt {

void HelperPool::Helper::extendDeadline(std::chrono::milliseconds after)
{
    m_deadline->start(after);
}

HelperPool::HelperPool(QObject *parent) : QObject(parent) {}

HelperPool::~HelperPool()
{
    m_hooks = {};
    stopAll();
    // Killed already: each is reaped here rather than left behind.
    for (QProcess *process : findChildren<QProcess *>(Qt::FindDirectChildrenOnly))
        process->waitForFinished(1000);
}

void HelperPool::enqueue(JobPtr job)
{
    const auto at = std::upper_bound(m_queue.begin(), m_queue.end(), job->cost,
                                     [](qint64 cost, const JobPtr &queued) { return cost < queued->cost; });
    m_queue.insert(at, std::move(job));
    pump();
}

QList<HelperPool::JobPtr> HelperPool::takeQueued(const std::function<bool(const JobPtr &)> &which)
{
    QList<JobPtr> taken;
    m_queue.removeIf([&](const JobPtr &job) {
        if (!which(job))
            return false;
        taken.append(job);
        return true;
    });
    return taken;
}

void HelperPool::pump()
{
    m_queue.removeIf([](const JobPtr &job) { return !job->wanted(); });
    const auto settled = qScopeGuard([this] {
        if (!m_queue.isEmpty() && m_hooks.stillQueued)
            m_hooks.stillQueued();
    });
    while (!m_queue.isEmpty()) {
        const auto next = std::find_if(m_queue.cbegin(), m_queue.cend(), [this](const JobPtr &job) {
            return !m_hooks.mayStart || m_hooks.mayStart(*job);
        });
        if (next == m_queue.cend())
            return;
        const JobPtr job = *next;
        Helper *free = nullptr;
        for (Helper *helper : std::as_const(m_helpers)) {
            if ((helper->m_ready || m_launch.takesJobAtStart) && !helper->m_job) {
                free = helper;
                break;
            }
        }
        if (!free && (!m_hooks.wantsHelper || m_hooks.wantsHelper(*job))) {
            free = start();
            // Qt failed the start within start(): the job fails rather than
            // wait for a helper that may never come.
            if (!free) {
                if (m_queue.removeOne(job) && m_hooks.ended)
                    m_hooks.ended(job, Ending::failedToStart, false);
                continue;
            }
        }
        if (!free || (!free->m_ready && !m_launch.takesJobAtStart))
            return;
        m_queue.removeOne(job);
        give(*free, job);
    }
}

HelperPool::Helper *HelperPool::start()
{
    auto *helper = new Helper;
    helper->m_process = new QProcess(this);
    helper->m_deadline = new QTimer(helper->m_process);
    helper->m_deadline->setSingleShot(true);
    helper->m_ready = !m_launch.announcesReady;
    QProcess *process = helper->m_process;
    process->setProgram(m_launch.program ? m_launch.program() : QString());
    process->setArguments(m_launch.arguments);
    // Made before the helper runs, so none of its processes escapes the group.
    if (m_launch.ownGroup)
        process->setChildProcessModifier([] { ::setpgid(0, 0); });
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this, [this, helper] {
        helper->m_received.append(helper->m_process->readAllStandardOutput());
        // A ready helper speaks only when it has a job: anything else is an
        // answer to nothing.
        if (helper->m_ready && !helper->m_job) {
            if (!helper->m_received.isEmpty())
                retire(*helper);
            return;
        }
        if (m_hooks.readable)
            m_hooks.readable(*helper);
    });
    connect(process, &QProcess::finished, this, [this, helper](int, QProcess::ExitStatus status) {
        endedByItself(helper, status == QProcess::CrashExit ? Ending::crashed : Ending::exited);
    });
    connect(process, &QProcess::errorOccurred, this, [this, helper](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            endedByItself(helper, Ending::failedToStart);
        else if (error == QProcess::Crashed)
            endedByItself(helper, Ending::crashed);
        else if (error == QProcess::WriteError)
            endedByItself(helper, Ending::writeFailed);
    });
    connect(helper->m_deadline, &QTimer::timeout, this, [this, helper] {
        if (m_hooks.pastTime)
            m_hooks.pastTime(*helper);
        else
            endedByItself(helper, Ending::retired);
    });
    m_helpers.append(helper);
    const qsizetype held = m_helpers.size();
    ++m_started;
    helper->m_since.start();
    if (m_launch.announcesReady)
        helper->m_deadline->start(m_launch.startTime);
    process->start(QIODevice::ReadWrite | QIODevice::Unbuffered);
    // Some failures (no descriptor left for a pipe) are reported inside
    // start(), and the helper is gone by now.
    if (m_helpers.size() < held)
        return nullptr;
    // Kept past its end: its group goes by it.
    helper->m_pid = process->processId();
    return helper;
}

void HelperPool::markReady(Helper &helper)
{
    helper.m_ready = true;
    helper.m_deadline->stop();
    if (helper.m_job) {
        helper.m_since.start();
        helper.m_deadline->start(m_launch.jobTime);
        if (m_hooks.given)
            m_hooks.given(helper);
    } else {
        helper.m_received.clear();
    }
    pump();
}

void HelperPool::give(Helper &helper, JobPtr job)
{
    ++m_given;
    helper.m_received.clear();
    helper.m_job = std::move(job);
    helper.m_since.start();
    // One still starting keeps its start's deadline.
    if (helper.m_ready)
        helper.m_deadline->start(m_launch.jobTime);
    if (m_hooks.given)
        m_hooks.given(helper);
    // Last: a failed write can end the helper within it.
    helper.m_process->write(helper.m_job->request);
}

HelperPool::JobPtr HelperPool::finishJob(Helper &helper)
{
    helper.m_deadline->stop();
    helper.m_received.clear();
    helper.m_busyMs += helper.m_since.elapsed();
    helper.m_since.start();
    return std::exchange(helper.m_job, nullptr);
}

HelperPool::Retired HelperPool::retire(Helper &helper)
{
    Helper *held = &helper;
    if (!m_helpers.removeOne(held))
        return {};
    QProcess *process = held->m_process;
    process->disconnect(this);
    held->m_deadline->disconnect(this);
    held->m_deadline->stop();
    Retired retired{std::move(held->m_job), held->m_ready, held->m_pid};
    delete held;
    const qint64 id = retired.processId;
    // Every process of its group at once: what the helper started does not
    // outlive it. The group's id is the helper's (it leads it).
    if (m_launch.ownGroup && id > 0)
        ::kill(-pid_t(id), SIGKILL);
    if (id > 0 && m_hooks.gone) {
        m_hooks.gone(id);
        connect(process, &QProcess::finished, this, [gone = m_hooks.gone, id] { gone(id); });
    }
    endWithoutWaiting(process);
    // A replacement starts for the next job in the queue, if any.
    QTimer::singleShot(0, this, &HelperPool::pump);
    return retired;
}

void HelperPool::endedByItself(Helper *helper, Ending why)
{
    if (!m_helpers.contains(helper))
        return;
    const Retired retired = retire(*helper);
    if (m_hooks.ended)
        m_hooks.ended(retired.job, why, retired.wasReady);
}

void HelperPool::stopAll()
{
    m_queue.clear();
    while (!m_helpers.isEmpty()) {
        const Retired retired = retire(*m_helpers.first());
        if (m_hooks.ended)
            m_hooks.ended(retired.job, Ending::stopped, retired.wasReady);
    }
}

QList<qint64> HelperPool::processIds() const
{
    QList<qint64> ids;
    for (const Helper *helper : m_helpers) {
        if (helper->m_pid > 0)
            ids.append(helper->m_pid);
    }
    return ids;
}

int HelperPool::readyCount() const
{
    return int(std::count_if(m_helpers.cbegin(), m_helpers.cend(), [](const Helper *helper) { return helper->m_ready; }));
}

bool HelperPool::anyStarting() const
{
    return std::any_of(m_helpers.cbegin(), m_helpers.cend(), [](const Helper *helper) { return !helper->m_ready; });
}

} // namespace qelt
