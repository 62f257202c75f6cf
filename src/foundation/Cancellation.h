#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace qelt {

namespace detail {
class CancellationState : public QObject
{
    Q_OBJECT
public:
    bool cancelled = false;
signals:
    void cancelRequested();
};
} // namespace detail

// A shared cancel flag handed to an asynchronous operation by value. Whoever
// holds a copy may cancel; the operation reacts at once (an HTTP transfer is
// aborted) and ends with Error::Kind::Cancelled.
class CancellationToken
{
public:
    CancellationToken();

    void cancel() const;
    bool isCancelled() const;
    // Copies of one token are equal.
    bool operator==(const CancellationToken &other) const { return d == other.d; }

    // Calls `action` once when cancelled (at once if already cancelled), for as
    // long as `context` lives. Disconnect the returned connection when done.
    QMetaObject::Connection onCancel(QObject *context, std::function<void()> action) const;

private:
    std::shared_ptr<detail::CancellationState> d;
};

} // namespace qelt
