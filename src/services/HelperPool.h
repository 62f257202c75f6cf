#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QProcess;
class QTimer;

namespace qelt {

// A few child processes of one helper program serving a queue of jobs, one
// job a helper at a time, each within a deadline. What a job sends and how
// its answer reads belong to the owner; the pool starts the helpers with
// their limits, hands out jobs, gathers what each writes back, and ends a
// helper (with its whole process group, when it leads one) without waiting
// for it. A helper that ends under a job fails only that job; the next job
// starts a new one. Quitting never waits on a helper.
class HelperPool final : public QObject
{
public:
    // One job's part the pool knows: the bytes sent, and its place in the
    // queue (lower cost first, first come first served among equals).
    struct Job
    {
        virtual ~Job() = default;
        // A job no longer wanted leaves the queue unanswered.
        virtual bool wanted() const { return true; }
        QByteArray request;
        qint64 cost = 0;
    };
    using JobPtr = std::shared_ptr<Job>;

    // Why a helper ended.
    enum class Ending {
        exited, // by itself, at a clean exit
        crashed, // by a signal (its CPU limit), or an abort (out of memory)
        failedToStart,
        writeFailed,
        retired, // the owner ended it
        stopped, // everything stopped at once
    };

    class Helper
    {
    public:
        qint64 processId() const { return m_pid; }
        bool ready() const { return m_ready; }
        const JobPtr &job() const { return m_job; }
        // What it wrote since its job was given.
        QByteArray &received() { return m_received; }
        // Time on the current job, or since its start while it has none.
        qint64 elapsedMs() const { return m_since.elapsed(); }
        // Time spent on jobs that it finished.
        qint64 busyMs() const { return m_busyMs; }
        // The current deadline moves: `pastTime` runs again after `after`.
        void extendDeadline(std::chrono::milliseconds after);

    private:
        friend class HelperPool;
        QProcess *m_process = nullptr;
        QTimer *m_deadline = nullptr;
        qint64 m_pid = 0;
        bool m_ready = false;
        JobPtr m_job;
        QByteArray m_received;
        QElapsedTimer m_since;
        qint64 m_busyMs = 0;
    };

    struct Launch
    {
        // Read at each start: the program may be named anew meanwhile.
        std::function<QString()> program;
        QStringList arguments;
        // A group of its own, so that ending it ends every process it started.
        bool ownGroup = false;
        // Takes jobs only once the owner calls `markReady` (after its
        // greeting); `pastTime` runs if it is not ready by `startTime`.
        bool announcesReady = false;
        // A helper still starting is handed one job before it greets, so it
        // may make that job its warm-up. The job's time runs from the
        // greeting; a helper that ends before it hands the job back as
        // unready (`ended` with wasReady false).
        bool takesJobAtStart = false;
        std::chrono::milliseconds startTime{60'000};
        // The deadline of one job, from when it is handed out.
        std::chrono::milliseconds jobTime{10'000};
    };

    // What the owner does at each turn. Each may retire helpers and queue or
    // fail jobs. `ended` runs within `stopAll`, and within `pump` for a start
    // Qt failed at once; `given`, `mayStart`, `wantsHelper` and
    // `stillQueued` within `pump`; the rest from the event loop.
    struct Hooks
    {
        // New bytes are in `helper.received()`.
        std::function<void(Helper &)> readable;
        // Its job (or its start) ran to the deadline.
        std::function<void(Helper &)> pastTime;
        // A helper ended by itself, with the job it held (null if none), or
        // a job failed because no helper could start for it.
        std::function<void(const JobPtr &, Ending, bool wasReady)> ended;
        // Whether the next job may start now; all jobs may when unset.
        std::function<bool(const Job &)> mayStart;
        // Whether a new helper starts for `job` while none is free.
        std::function<bool(const Job &)> wantsHelper;
        // A job is about to be written to `helper`; for a job taken at its
        // start, again once it greets (its time counts from then).
        std::function<void(Helper &)> given;
        // A pump ended with jobs still queued.
        std::function<void()> stillQueued;
        // A helper that was ended is gone: now, and again once reaped.
        std::function<void(qint64 processId)> gone;
    };

    struct Retired
    {
        JobPtr job;
        bool wasReady = false;
        qint64 processId = 0;
    };

    explicit HelperPool(QObject *parent = nullptr);
    ~HelperPool() override;

    void setLaunch(const Launch &launch) { m_launch = launch; }
    const Launch &launch() const { return m_launch; }
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    // Queues `job` and hands out what can start.
    void enqueue(JobPtr job);
    // Hands queued jobs to free helpers, starting helpers where wanted.
    void pump();
    const QList<JobPtr> &queued() const { return m_queue; }
    // Takes the queued jobs that `which` picks out, in queue order.
    QList<JobPtr> takeQueued(const std::function<bool(const JobPtr &)> &which);

    // Starts a helper now; null when its start failed at once.
    Helper *start();
    // The helper greeted: it takes jobs, from now. What it wrote is
    // dropped, unless it holds a job taken at its start: the owner takes
    // its greeting out of `received()` then, and the rest is the answer's.
    void markReady(Helper &helper);
    // The job is done: the helper is free, and its job is handed back.
    JobPtr finishJob(Helper &helper);
    // Ends `helper` and its group at once; what it held is handed back.
    Retired retire(Helper &helper);
    // Ends every helper and empties the queue; nothing is answered.
    void stopAll();

    const QList<Helper *> &helpers() const { return m_helpers; }
    QList<qint64> processIds() const;
    int readyCount() const;
    bool anyStarting() const;
    quint64 started() const { return m_started; }
    quint64 jobsGiven() const { return m_given; }

private:
    void give(Helper &helper, JobPtr job);
    void endedByItself(Helper *helper, Ending why);

    Launch m_launch;
    Hooks m_hooks;
    QList<Helper *> m_helpers;
    QList<JobPtr> m_queue;
    quint64 m_started = 0;
    quint64 m_given = 0;
};

} // namespace qelt
