#pragma once

#include <QObject>

#include <coroutine>
#include <functional>
#include <vector>

namespace qelt {

// Awaitable that resumes the coroutine on the first of several signals of one
// sender (say, a reply's readyRead or finished). If the waiting coroutine is
// destroyed first, the connections go with it.
class NextSignal
{
public:
    template<typename Sender, typename... Signals>
    explicit NextSignal(Sender *sender, Signals... which)
    {
        m_arm = [sender, which...](NextSignal *self, std::coroutine_handle<> waiting) {
            (self->m_connections.push_back(
                 QObject::connect(sender, which, sender, [self, waiting] { self->fire(waiting); })),
             ...);
        };
    }
    ~NextSignal() { disconnectAll(); }
    // Movable until armed (the coroutine machinery may move it once).
    NextSignal(NextSignal &&other) noexcept : m_arm(std::move(other.m_arm)) {}
    NextSignal(const NextSignal &) = delete;
    NextSignal &operator=(const NextSignal &) = delete;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) { m_arm(this, waiting); }
    void await_resume() const noexcept {}

private:
    void fire(std::coroutine_handle<> waiting)
    {
        disconnectAll();
        waiting.resume(); // `this` may be gone after this returns
    }
    void disconnectAll()
    {
        for (const auto &connection : m_connections)
            QObject::disconnect(connection);
        m_connections.clear();
    }

    std::function<void(NextSignal *, std::coroutine_handle<>)> m_arm;
    std::vector<QMetaObject::Connection> m_connections;
};

} // namespace qelt
