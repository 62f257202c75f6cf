#include "models/appstate/Collaborators.h"

#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "services/CodeScanServerManager.h"
#include "services/LocalGatewayManager.h"
#include "services/MCPKeychainStore.h"
#include "services/NmapServerManager.h"
#include "services/OpenRouterOAuthCoordinator.h"
#include "services/QELTAPIClient.h"

#include <QStandardPaths>

namespace qelt {

Collaborators::Collaborators() = default;
Collaborators::Collaborators(Collaborators &&) noexcept = default;
Collaborators &Collaborators::operator=(Collaborators &&) noexcept = default;
Collaborators::~Collaborators() = default;

Collaborators Collaborators::production()
{
    Collaborators c;
    c.defaults = std::make_unique<UserDefaults>();
    // A data folder that cannot be made still names the place; every write
    // there then fails and says so.
    const auto folder = paths::dataFolder();
    c.dataFolder = folder ? *folder
                          : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                + QStringLiteral("/QELT");
    c.clock = [] { return QDateTime::currentDateTime(); };
    c.client = std::make_unique<QELTAPIClient>();
    c.gatewayManager = std::make_unique<LocalGatewayManager>(*c.defaults, LocalGatewayManager::kDefaultPort);
    c.nmapServerManager = std::make_unique<NmapServerManager>(*c.defaults, NmapServerManager::kDefaultPort);
    c.codeScanServerManager =
        std::make_unique<CodeScanServerManager>(*c.defaults, CodeScanServerManager::kDefaultPort);
    c.openRouterOAuth = std::make_unique<OpenRouterOAuthCoordinator>();
    c.keyStore = std::make_unique<MCPKeychainStore>();
    c.updateSetup = [] { return AppUpdateService::Setup::forThisProgram(); };
    c.filePicker = std::make_unique<FilePicker>();
    c.applicationEvents = std::make_unique<ApplicationEvents>();
    c.processActivity = std::make_unique<ProcessActivity>();
    c.version = VersionInfo::forThisBuild();
    c.findNmap = [] { return NmapServerManager::resolveNmapPath().has_value(); };
    c.findSemgrep = [] { return CodeScanServerManager::resolveSemgrepPath().has_value(); };
    return c;
}

} // namespace qelt
