// Gateway health: the one check, its periodic poll and the database status.
#include "models/appstate/AppState.h"

#include "foundation/SecretText.h"
#include "services/LocalGatewayManager.h"
#include "services/QELTAPIClient.h"

#include <QTimer>

#include <chrono>

namespace qelt {

namespace {

const QString kGatewayOffline = QStringLiteral("Gateway offline");

// "<message> · File present · Writable · <total> records · retention <n>";
// an empty message keeps its place so the line always has four items.
QString databaseDetailLine(const StoreStatusDTO &status)
{
    const QStringList items{
        text::withoutSecrets(status.message),
        status.exists ? QStringLiteral("File present") : QStringLiteral("File missing"),
        status.writable ? QStringLiteral("Writable") : QStringLiteral("Not writable"),
        QString::number(status.total) + QStringLiteral(" records · retention ") + QString::number(status.retention),
    };
    return items.join(QStringLiteral(" · "));
}

// What Voze mode shows while the gateway is not ready: the reason its
// start failed, else that it is starting.
QString startingText(const LocalGatewayManager &manager)
{
    const QString failure = manager.startFailure();
    return failure.isEmpty() ? QStringLiteral("Starting gateway…") : failure;
}

// One failed check. A ready gateway survives a single failure unseen.
void countHealthFailure(AppState &state, bool wasReady)
{
    state.healthFailStreak += 1;
    if (state.healthFailStreak <= 1 && wasReady)
        return;
    state.gatewayReady = false;
    state.gatewayStatus = state.soloMode() ? startingText(state.gatewayManager()) : kGatewayOffline;
    state.chatProvider = QStringLiteral("offline");
    state.openRouterConfigured = false;
    state.markOpenRouterUnavailable(kGatewayOffline);
    state.markDatabaseUnavailable(kGatewayOffline);
}

} // namespace

// The client's own idle limit is five minutes: a gateway that took the
// connection and never answers would read as ready that long and hold up
// the poll, the start-up sequence and /status.
QCoro::Task<Result<HealthResponse>> AppState::checkHealth(QString url)
{
    const CancellationToken giveUp;
    QObject context; // the deadline goes with this frame
    QTimer::singleShot(m_c.healthCheckTimeout, &context, [giveUp] { giveUp.cancel(); });
    co_return co_await client().health(url, giveUp);
}

QCoro::Task<> AppState::refreshHealth(bool reloadSessionsOnReady)
{
    const auto self = lifetime();
    // Overlapping checks each judge against the readiness of their own start.
    const bool wasReady = gatewayReady();

    std::optional<HealthResponse> body;
    const QString firstURL = gatewayURL();
    const auto first = co_await checkHealth(firstURL);
    if (!self)
        co_return;
    if (first) {
        body = first.value();
    } else if (soloMode()) {
        const bool stillHere = co_await useLocalGateway();
        if (!stillHere)
            co_return;
        const QString localURL = gatewayURL();
        const auto second = co_await checkHealth(localURL);
        if (!self)
            co_return;
        // After a relaunch only a healthy answer counts as a success.
        if (second && second.value().status == u"ok")
            body = second.value();
    }

    if (!body) {
        countHealthFailure(*this, wasReady);
        co_return;
    }

    healthFailStreak = 0;
    gatewayReady = body->status == u"ok";
    // The gateway's own words may echo a key it holds.
    chatProvider = text::withoutSecrets(body->chatProvider.value_or(QStringLiteral("unknown")));
    openRouterConfigured = body->openrouterConfigured.value_or(false);
    gatewayStatus = body->gateway == QStringLiteral("ready") ? QStringLiteral("Gateway ready")
                                                                 : text::withoutSecrets(body->status);

    co_await refreshOpenRouterKeyStatus();
    if (!self)
        co_return;
    co_await refreshOpenRouterStatus();
    if (!self)
        co_return;
    co_await refreshDatabaseStatus();
    if (!self)
        co_return;

    if (reloadSessionsOnReady && gatewayReady() && !wasReady) {
        co_await loadSessions(5);
        if (!self)
            co_return;
        reconcileSelection();
        saveLocalSessions();
    }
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
    const auto self = lifetime();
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
    const auto self = lifetime();
    const QString url = gatewayURL();
    const auto status = co_await client().storeStatus(url, true);
    if (!self)
        co_return;
    if (status)
        applyDatabaseStatus(status.value());
    else
        markDatabaseUnavailable(status.error().text);
}

QCoro::Task<> AppState::checkDatabase()
{
    const auto self = lifetime();
    databaseCheckMessage = std::nullopt;
    const QString url = gatewayURL();
    const auto status = co_await client().storeCheck(url);
    if (!self)
        co_return;
    if (status) {
        applyDatabaseStatus(status.value());
        databaseCheckMessage = text::withoutSecrets(status.value().message);
    } else {
        const QString reason = status.error().text;
        markDatabaseUnavailable(reason);
        databaseCheckMessage = reason;
    }
}

void AppState::applyDatabaseStatus(const StoreStatusDTO &status)
{
    databaseReady = status.ready;
    databaseStatus = status.ready ? QStringLiteral("Database ready") : QStringLiteral("Database not ready");
    databasePath = text::withoutSecrets(status.absolutePath.isEmpty() ? status.path : status.absolutePath);
    databaseEngine = text::withoutSecrets(status.engine);
    databaseSizeLabel = status.sizeLabel();
    databaseDetail = databaseDetailLine(status);
    // A not-ready status keeps the outcome of an earlier explicit check.
    if (status.ready)
        databaseCheckMessage = std::nullopt;
}

void AppState::markDatabaseUnavailable(const QString &reason)
{
    databaseReady = false;
    databaseStatus = QStringLiteral("Database not ready");
    databaseDetail = reason;
    if (databasePath().isEmpty())
        databasePath = QStringLiteral("(unavailable)");
    databaseSizeLabel = QStringLiteral("—");
}

} // namespace qelt
