#pragma once

#include "foundation/Result.h"
#include "services/ServerLaunch.h"

#include <QCoroTask>
#include <QProcessEnvironment>

class QProcess;

namespace qelt {

// A server process a manager launched. The child writes to the client's own
// output and reads its input; nothing of it is read here. Dropping the handle
// never ends the child: a running QProcess would kill and wait for it when
// destroyed, so the object lives on until the child has finished.
class ChildHandle
{
public:
    ChildHandle() = default;
    explicit ChildHandle(QProcess *process) : m_process(process) {}
    ChildHandle(ChildHandle &&other) noexcept;
    ChildHandle &operator=(ChildHandle &&other) noexcept;
    ChildHandle(const ChildHandle &) = delete;
    ChildHandle &operator=(const ChildHandle &) = delete;
    ~ChildHandle() { release(); }

    explicit operator bool() const { return m_process != nullptr; }
    bool isRunning() const;
    qint64 processId() const;

    // SIGTERM; returns at once.
    void terminate();
    // Forgets the child, which keeps running.
    void release();

private:
    QProcess *m_process = nullptr;
};

// Starts the launch with `environment` in place of the inherited one; the
// error text is the platform's description of why it could not start.
QCoro::Task<Result<ChildHandle>> startChild(ServerLaunch launch, QProcessEnvironment environment);

} // namespace qelt
