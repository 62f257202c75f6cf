// The in-app update: the launch check, /update and the install.
#include "models/appstate/AppState.h"

namespace qelt {

QCoro::Task<> AppState::checkForAppUpdateOnLaunch()
{
    co_return;
}

QCoro::Task<> AppState::runUpdateCommand()
{
    co_return;
}

void AppState::respondToUpdateConfirm(bool)
{
}

QCoro::Task<> AppState::performAppUpdate(AppUpdateService::LatestRelease)
{
    co_return;
}

QCoro::Task<std::optional<QString>> AppState::fetchLatestReleaseTag()
{
    co_return std::nullopt;
}

QString AppState::appVersion() const
{
    return QStringLiteral("dev");
}

} // namespace qelt
