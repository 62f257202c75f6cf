#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <concepts>
#include <type_traits>
#include <utility>

namespace qelt {

// What a screen does once an asynchronous call it started has finished:
// waits for `work` (a task already running), then runs `next` only when
// `alive` (the lifetime of the state the call ran in) still holds and
// `owner`, the widget the continuation belongs to, still exists. A `next`
// that returns a task is waited for too, so awaiting the result waits for
// the whole chain. Either going away ends the chain quietly.
template<typename Alive, typename Work, typename Next>
    requires std::invocable<Next &>
QCoro::Task<> continueWhileAlive(QObject *owner, Alive alive, Work work, Next next)
{
    // Taken before the first wait: the widget may go while the call runs.
    const QPointer<QObject> guard(owner);
    co_await std::move(work);
    if (!alive || !guard)
        co_return;
    if constexpr (std::is_void_v<std::invoke_result_t<Next &>>)
        next();
    else
        co_await next();
}

} // namespace qelt
