#include "foundation/Cancellation.h"

namespace qelt {

CancellationToken::CancellationToken()
    : d(std::make_shared<detail::CancellationState>())
{
}

void CancellationToken::cancel() const
{
    if (d->cancelled)
        return;
    d->cancelled = true;
    emit d->cancelRequested();
}

bool CancellationToken::isCancelled() const
{
    return d->cancelled;
}

QMetaObject::Connection CancellationToken::onCancel(QObject *context, std::function<void()> action) const
{
    if (d->cancelled) {
        action();
        return {};
    }
    return QObject::connect(d.get(), &detail::CancellationState::cancelRequested, context, std::move(action));
}

} // namespace qelt
