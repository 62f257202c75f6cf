#include "views/desktop/DesktopIntegration.h"

#include "models/appstate/Platform.h"
#include "services/OpenRouterOAuthCoordinator.h"

#include <QDesktopServices>

namespace qelt {

void installDesktopIntegration(std::shared_ptr<FileDialogs> dialogs)
{
    OpenRouterOAuthCoordinator::setDefaultBrowserOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); });
    // The core's picker always lets several files be chosen.
    FilePicker::setDefaultChooser([dialogs = std::move(dialogs)](QString title, QStringList mimeTypes) {
        return dialogs->open(std::move(title), std::move(mimeTypes), true);
    });
}

} // namespace qelt
