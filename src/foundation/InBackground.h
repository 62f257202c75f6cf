#pragma once

#include "foundation/OneShot.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <type_traits>

namespace qelt {

// Runs `work` on a pool thread; awaiting the answer resumes on the main
// thread with its result. `work` must own everything it touches. Not a
// coroutine itself, and called in a statement of its own before the
// co_await: GCC frees a closure's captures twice in either case.
template<typename Work>
OneShot<std::invoke_result_t<Work>> inBackground(Work work)
{
    using T = std::invoke_result_t<Work>;
    const OneShot<T> result;
    QThreadPool::globalInstance()->start([work = std::move(work), result]() mutable {
        T value = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [result, value = std::move(value)]() mutable { result.set(std::move(value)); },
            Qt::QueuedConnection);
    });
    return result;
}

} // namespace qelt
