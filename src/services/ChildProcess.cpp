#include "services/ChildProcess.h"

#include "foundation/NextSignal.h"

#include <QProcess>

namespace qelt {

ChildHandle::ChildHandle(ChildHandle &&other) noexcept
    : m_process(std::exchange(other.m_process, nullptr))
{
}

ChildHandle &ChildHandle::operator=(ChildHandle &&other) noexcept
{
    if (this != &other) {
        release();
        m_process = std::exchange(other.m_process, nullptr);
    }
    return *this;
}

bool ChildHandle::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 ChildHandle::processId() const
{
    return m_process ? m_process->processId() : 0;
}

void ChildHandle::terminate()
{
    if (isRunning())
        m_process->terminate();
}

void ChildHandle::release()
{
    QProcess *process = std::exchange(m_process, nullptr);
    if (!process)
        return;
    if (process->state() == QProcess::NotRunning)
        process->deleteLater();
    else
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

QCoro::Task<Result<ChildHandle>> startChild(ServerLaunch launch, QProcessEnvironment environment)
{
    // No parent: the child outlives whatever launched it.
    auto *process = new QProcess;
    process->setProgram(launch.executable);
    process->setArguments(launch.arguments);
    if (!launch.workingDirectory.isEmpty())
        process->setWorkingDirectory(launch.workingDirectory);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    process->start();
    // Whether exec succeeded arrives through the event loop.
    if (process->state() == QProcess::Starting)
        co_await NextSignal(process, &QProcess::started, &QProcess::errorOccurred);
    if (process->state() == QProcess::NotRunning) {
        const QString why = process->errorString();
        process->deleteLater();
        co_return Error::generic(why);
    }
    co_return ChildHandle(process);
}

} // namespace qelt
