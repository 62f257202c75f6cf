#pragma once

#include "foundation/Result.h"

#include <QCoroTask>

#include <optional>

namespace qelt::test {

// Runs a task's event loop until it finishes. QCoro::waitFor needs a
// default-constructible result, which Result<T> is not.
template<typename T>
Result<T> await(QCoro::Task<Result<T>> task)
{
    auto wrapped = [](QCoro::Task<Result<T>> inner) -> QCoro::Task<std::optional<Result<T>>> {
        co_return co_await std::move(inner);
    }(std::move(task));
    return *QCoro::waitFor(wrapped);
}

} // namespace qelt::test
