#include "views/DesktopIntegration.h"

#include "services/OpenRouterOAuthCoordinator.h"

#include <QDesktopServices>

namespace qelt {

void installDesktopIntegration()
{
    OpenRouterOAuthCoordinator::setDefaultBrowserOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); });
}

} // namespace qelt
