#pragma once

#include "foundation/Cancellation.h"

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <utility>

namespace qelt {

// A replaceable background task (a send, the analysis countdown, a ticker, the
// health poll): starting a new one cancels the old one through its token. The
// body must watch the token and end soon after it is cancelled.
class TaskHandle
{
public:
    TaskHandle() = default;
    TaskHandle(const TaskHandle &) = delete;
    TaskHandle &operator=(const TaskHandle &) = delete;
    ~TaskHandle() { cancel(); }

    // `body` is called with the new task's token and returns its coroutine.
    template<typename Body>
    void start(Body &&body)
    {
        cancel();
        const CancellationToken token;
        m_token = token;
        m_task.emplace(std::forward<Body>(body)(token));
    }

    // Cancels the running task, if any, and forgets it.
    void cancel()
    {
        if (m_token)
            m_token->cancel();
        m_token.reset();
        m_task.reset(); // a running coroutine goes on to its end on its own
    }

    // Whether a task is held (it may have finished already).
    bool isHeld() const { return m_token.has_value(); }

private:
    std::optional<CancellationToken> m_token;
    std::optional<QCoro::Task<>> m_task;
};

// Waits `duration`; false when `token` was cancelled first (or already).
QCoro::Task<bool> cancellableSleep(std::chrono::milliseconds duration, CancellationToken token);

} // namespace qelt
