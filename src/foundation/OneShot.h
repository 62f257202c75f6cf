#pragma once

#include <QTimer>

#include <coroutine>
#include <memory>
#include <optional>

namespace qelt {

// A value that arrives once, awaited by one coroutine: a sign-in waiting for
// its code, a send waiting for the user's answer. Copies share the slot; the
// first `set` wins. The waiter resumes from the event loop, never inside the
// caller of `set`, so a signal handler that delivers the value can finish
// before the waiting coroutine tears down what the handler runs in.
template<typename T>
class OneShot
{
    struct State
    {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

public:
    OneShot() : d(std::make_shared<State>()) {}

    bool isSet() const { return d->value.has_value(); }

    // Returns false when a value was already set.
    bool set(T value) const
    {
        if (d->value)
            return false;
        d->value = std::move(value);
        if (auto waiter = std::exchange(d->waiter, {}))
            QTimer::singleShot(0, [state = d, waiter] { waiter.resume(); });
        return true;
    }

    auto operator co_await() const
    {
        struct Awaiter
        {
            std::shared_ptr<State> d;
            bool await_ready() const noexcept { return d->value.has_value(); }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { d->waiter = waiter; }
            T await_resume() { return std::move(*d->value); }
        };
        return Awaiter{d};
    }

private:
    std::shared_ptr<State> d;
};

} // namespace qelt
