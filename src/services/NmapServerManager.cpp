#include "services/NmapServerManager.h"

#include "foundation/SettingsKeys.h"
#include "services/BearerToken.h"

namespace qelt {

NmapServerManager::NmapServerManager(UserDefaults &defaults, quint16 port, QObject *parent)
    : NmapServerManager(defaults, port, LaunchEnvironment::system(), Timings{}, parent)
{
}

NmapServerManager::NmapServerManager(UserDefaults &defaults, quint16 port, LaunchEnvironment environment,
                                     Timings timings, QObject *parent)
    : MCPServerManager(kind(), defaults, port, std::move(environment), timings, parent)
{
}

MCPServerManager::Kind NmapServerManager::kind()
{
    return {
        .displayName = QStringLiteral("Nmap MCP"),
        .toolName = QStringLiteral("nmap"),
        .toolFolders = {QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin"),
                        QStringLiteral("/usr/bin")},
        .healthKey = QStringLiteral("nmap_installed"),
        .configFolder = QStringLiteral("nmap-mcp"),
        .toolPathKey = QStringLiteral("nmap_path"),
        .extraConfig = {},
        .sourceFolderKey = settingkeys::nmapMcpRoot.name(),
        .subcommand = QStringLiteral("nmap-mcp"),
        .pythonModule = QStringLiteral("app.nmap_mcp"),
        .markerFile = QStringLiteral("app/nmap_mcp/server.py"),
    };
}

std::optional<QString> NmapServerManager::resolveNmapPath()
{
    return resolveToolPath(kind());
}

QString NmapServerManager::generateToken()
{
    return generateBearerToken();
}

} // namespace qelt
