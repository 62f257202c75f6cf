#include "services/CodeScanServerManager.h"

#include "foundation/SettingsKeys.h"

#include <QDir>

namespace qelt {

CodeScanServerManager::CodeScanServerManager(UserDefaults &defaults, quint16 port, QObject *parent)
    : CodeScanServerManager(defaults, port, LaunchEnvironment::system(), Timings{}, parent)
{
}

CodeScanServerManager::CodeScanServerManager(UserDefaults &defaults, quint16 port, LaunchEnvironment environment,
                                             Timings timings, QObject *parent)
    : MCPServerManager(kind(), defaults, port, std::move(environment), timings, parent)
{
}

MCPServerManager::Kind CodeScanServerManager::kind()
{
    return {
        .displayName = QStringLiteral("Code Scan MCP"),
        .toolName = QStringLiteral("semgrep"),
        .toolFolders = {QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin"),
                        QStringLiteral("/usr/bin"), QDir::homePath() + QStringLiteral("/.local/bin")},
        .healthKey = QStringLiteral("semgrep_installed"),
        .configFolder = QStringLiteral("codescan-mcp"),
        .toolPathKey = QStringLiteral("semgrep_path"),
        .extraConfig = {{QStringLiteral("default_config"), QStringLiteral("auto")}},
        .sourceFolderKey = settingkeys::codescanMcpRoot.name(),
        .subcommand = QStringLiteral("code-mcp"),
        .pythonModule = QStringLiteral("app.codescan_mcp"),
        .markerFile = QStringLiteral("app/codescan_mcp/server.py"),
    };
}

std::optional<QString> CodeScanServerManager::resolveSemgrepPath()
{
    return resolveToolPath(kind());
}

} // namespace qelt
