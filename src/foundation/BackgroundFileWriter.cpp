#include "foundation/BackgroundFileWriter.h"

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qelt {

struct BackgroundFileWriter::Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Job> pending;
    bool running = false;
    bool stopping = false;
    QList<Outcome> outcomes;
    QObject *context = nullptr; // cleared under the lock before its owner goes
    std::function<void(const Outcome &)> done;
    WriteFunction write;
    std::thread thread;

    // On the context's thread: the outcomes gathered so far go to `done`.
    void deliver()
    {
        QList<Outcome> ready;
        {
            std::lock_guard lock(mutex);
            ready.swap(outcomes);
        }
        for (const Outcome &outcome : std::as_const(ready)) {
            if (done)
                done(outcome);
        }
    }

    void run(const std::shared_ptr<Shared> &self)
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return pending || stopping; });
            if (!pending)
                return;
            Job job = std::move(*pending);
            pending.reset();
            running = true;
            lock.unlock();
            Outcome outcome{job.tag, write(job.path, job.pieces, job.permissions), std::nullopt};
            if (outcome.result)
                outcome.stamp = fileStamp(job.path);
            job = Job(); // the snapshot's bytes go before the next one is taken
            lock.lock();
            running = false;
            outcomes.append(std::move(outcome));
            if (context) {
                QMetaObject::invokeMethod(
                    context, [weak = std::weak_ptr<Shared>(self)] {
                        if (const auto shared = weak.lock())
                            shared->deliver();
                    },
                    Qt::QueuedConnection);
            }
            changed.notify_all();
        }
    }
};

BackgroundFileWriter::BackgroundFileWriter(QObject *context, std::function<void(const Outcome &)> done,
                                           WriteFunction write)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->context = context;
    m_shared->done = std::move(done);
    m_shared->write = write ? std::move(write)
                            : WriteFunction([](const QString &path, const QList<QByteArrayView> &pieces,
                                               std::optional<QFileDevice::Permissions> permissions) {
                                  return writeFileAtomically(path, pieces, permissions);
                              });
}

BackgroundFileWriter::~BackgroundFileWriter()
{
    std::thread thread;
    {
        std::unique_lock lock(m_shared->mutex);
        m_shared->changed.wait_for(lock, m_destructionBound,
                                   [this] { return !m_shared->pending && !m_shared->running; });
        m_shared->stopping = true;
        m_shared->done = nullptr; // its owner is going
        m_shared->context = nullptr;
        m_shared->changed.notify_all();
        thread = std::move(m_shared->thread);
    }
    if (!thread.joinable())
        return;
    // Quitting must not hang on a disk that stopped answering.
    std::unique_lock lock(m_shared->mutex);
    if (m_shared->running || m_shared->pending) {
        lock.unlock();
        thread.detach();
    } else {
        lock.unlock();
        thread.join();
    }
}

void BackgroundFileWriter::submit(Job job)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->pending = std::move(job);
    if (!m_shared->thread.joinable())
        m_shared->thread = std::thread([shared = m_shared] { shared->run(shared); });
    m_shared->changed.notify_all();
}

bool BackgroundFileWriter::busy() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->pending || m_shared->running || !m_shared->outcomes.isEmpty();
}

bool BackgroundFileWriter::finish(std::chrono::milliseconds bound)
{
    bool idle = false;
    {
        std::unique_lock lock(m_shared->mutex);
        idle = m_shared->changed.wait_for(lock, bound, [this] { return !m_shared->pending && !m_shared->running; });
    }
    m_shared->deliver();
    return idle;
}

} // namespace qelt
