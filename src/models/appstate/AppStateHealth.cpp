// Gateway health: the one check, its periodic poll and the database status.
#include "models/appstate/AppState.h"

#include <QPointer>

#include <chrono>

namespace qelt {

QCoro::Task<> AppState::refreshHealth(bool)
{
    co_return;
}

void AppState::startHealthPolling()
{
    healthPollTask.start([this](CancellationToken token) { return pollHealth(token); });
    if (becomeActiveObserver)
        return;
    becomeActiveObserver = connect(&applicationEvents(), &ApplicationEvents::becameActive, this,
                                   [this] { refreshHealth(false); });
}

QCoro::Task<> AppState::pollHealth(CancellationToken token)
{
    // Each check runs a full interval after the previous one finished.
    QPointer<AppState> self(this);
    while (true) {
        co_await cancellableSleep(m_c.healthPollInterval, token);
        if (!self || token.isCancelled())
            co_return;
        co_await refreshHealth(false);
        if (!self)
            co_return;
    }
}

void AppState::stopHealthPolling()
{
    healthPollTask.cancel();
    if (becomeActiveObserver) {
        disconnect(*becomeActiveObserver);
        becomeActiveObserver.reset();
    }
    if (gatewayActivity) {
        processActivity().end(*gatewayActivity);
        gatewayActivity.reset();
    }
}

QCoro::Task<> AppState::refreshDatabaseStatus()
{
    co_return;
}

QCoro::Task<> AppState::checkDatabase()
{
    co_return;
}

void AppState::applyDatabaseStatus(const StoreStatusDTO &)
{
}

void AppState::markDatabaseUnavailable(const QString &)
{
}

} // namespace qelt
