#pragma once

#include <QTimer>

#include <coroutine>
#include <deque>
#include <memory>

namespace qelt {

// Runs coroutine sections one at a time, in the order they asked, without a
// lock held across their waits:
//     auto turn = co_await queue.turn();
//     ... // exclusive until `turn` goes out of scope
class AsyncQueue
{
    struct State
    {
        bool busy = false;
        std::deque<std::coroutine_handle<>> waiting;
    };

public:
    class Turn
    {
    public:
        explicit Turn(std::shared_ptr<State> state) : d(std::move(state)) {}
        Turn(Turn &&other) noexcept : d(std::move(other.d)) {}
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        ~Turn()
        {
            if (!d)
                return;
            if (d->waiting.empty()) {
                d->busy = false;
                return;
            }
            // Hand over directly; the next one resumes from the event loop.
            const auto next = d->waiting.front();
            d->waiting.pop_front();
            QTimer::singleShot(0, [state = d, next] { next.resume(); });
        }

    private:
        std::shared_ptr<State> d;
    };

    AsyncQueue() : d(std::make_shared<State>()) {}

    auto turn()
    {
        struct Awaiter
        {
            std::shared_ptr<State> d;
            bool await_ready() const noexcept
            {
                if (d->busy)
                    return false;
                d->busy = true;
                return true;
            }
            void await_suspend(std::coroutine_handle<> waiter) { d->waiting.push_back(waiter); }
            Turn await_resume() { return Turn(d); }
        };
        return Awaiter{d};
    }

private:
    std::shared_ptr<State> d;
};

} // namespace qelt
