// The OpenRouter account: key, sign-in and connection status.
#include "models/appstate/AppState.h"

namespace qelt {

QCoro::Task<> AppState::refreshOpenRouterKeyStatus()
{
    co_return;
}

QCoro::Task<> AppState::refreshOpenRouterStatus()
{
    co_return;
}

QCoro::Task<> AppState::checkOpenRouterConnection()
{
    co_return;
}

QCoro::Task<> AppState::saveOpenRouterKey()
{
    co_return;
}

QCoro::Task<> AppState::clearOpenRouterKey()
{
    co_return;
}

void AppState::beginEditingOpenRouterKey()
{
}

QCoro::Task<> AppState::connectOpenRouterWithOAuth()
{
    co_return;
}

void AppState::markOpenRouterUnavailable(const QString &)
{
}

void AppState::applyOpenRouterConnectionStatus(const OpenRouterConnectionStatusDTO &)
{
}

} // namespace qelt
