// MCP servers: the stored list with its keys, the two managed servers.
#include "models/appstate/AppState.h"

#include "foundation/Json.h"

#include "foundation/UserDefaults.h"
#include "models/rules/MCPServerMerge.h"
#include "services/MCPKeychainStore.h"


#include <algorithm>

namespace qelt {

namespace {

std::optional<MCPServerConfig> firstWithPreset(const QList<MCPServerConfig> &servers, const QString &presetId)
{
    for (const auto &server : servers) {
        if (server.presetId == presetId)
            return server;
    }
    return std::nullopt;
}

} // namespace

QList<MCPServerConfig> AppState::loadMCPServers() const
{
    QList<MCPServerConfig> stored;
    if (const auto bytes = defaults().data(QStringLiteral("qelt.mcpServers"))) {
        if (auto decoded = MCPServerConfig::listFromJson(*bytes))
            stored = decoded.value();
    }
    return mcp::mergeWithPresets(stored);
}

void AppState::startMCPKeyLoad()
{
    QList<QUuid> ids;
    for (const auto &server : mcpServers())
        ids.append(server.id);
    loadMCPKeys(ids);
}

QCoro::Task<> AppState::loadMCPKeys(QList<QUuid> ids)
{
    const auto self = lifetime();
    const auto keys = co_await keyStore().load(ids);
    if (!self)
        co_return;
    // A failed read leaves the keys unknown; the servers that need one stay
    // unusable, and nothing derived from the failure is ever stored.
    if (keys) {
        const auto filled = mcp::withKeys(mcpServers(), keys.value());
        if (filled != mcpServers())
            mcpServers = filled;
    } else {
        qWarning("QELT: MCP keys could not be read: %s", qPrintable(keys.error().text));
    }
    m_mcpKeysReady = true;
    emit mcpKeysLoaded();
}

void AppState::saveMCPServers()
{
}

bool AppState::hasConfiguredMCPServers() const
{
    return mcpEnabled() && std::any_of(mcpServers().cbegin(), mcpServers().cend(),
                                       [](const MCPServerConfig &server) { return server.isReady(); });
}

QList<MCPServerInRequestDTO> AppState::mcpServersForRequest() const
{
    QList<MCPServerInRequestDTO> offered;
    if (!mcpEnabled())
        return offered;
    for (const MCPServerConfig &server : mcpServers()) {
        if (!server.isReady())
            continue;
        MCPServerInRequestDTO entry;
        entry.id = json::uuidText(server.id);
        entry.name = server.name;
        entry.url = server.url;
        entry.authStyle = rawValue(server.authStyle);
        entry.authHeaderName = server.authHeaderName;
        // A key pasted with a line break would not authenticate.
        const QString key = server.apiKey.trimmed();
        if (!key.isEmpty())
            entry.apiKey = key;
        offered.append(entry);
    }
    return offered;
}

bool AppState::nmapServerEnabled() const
{
    const auto preset = nmapPreset();
    return mcpEnabled() && preset && preset->enabled;
}

bool AppState::codeScanServerEnabled() const
{
    const auto preset = codeScanPreset();
    return mcpEnabled() && preset && preset->enabled;
}

std::optional<MCPServerConfig> AppState::nmapPreset() const
{
    return firstWithPreset(mcpServers(), QStringLiteral("nmap-local"));
}

std::optional<MCPServerConfig> AppState::codeScanPreset() const
{
    return firstWithPreset(mcpServers(), QStringLiteral("codescan-local"));
}

void AppState::updateMCPServer(MCPServerConfig)
{
}

void AppState::addCustomMCPServer(MCPServerConfig)
{
}

void AppState::deleteMCPServer(QUuid)
{
}

void AppState::resetMCPPreset(QUuid)
{
}

void AppState::setMCPServerAPIKey(QUuid, const QString &)
{
}

void AppState::setMCPServerEnabled(QUuid, bool)
{
}

QCoro::Task<> AppState::startNmapServer()
{
    co_return;
}

QCoro::Task<> AppState::startCodeScanServer()
{
    co_return;
}

void AppState::stopNmapServer()
{
}

void AppState::stopCodeScanServer()
{
}

QCoro::Task<QString> AppState::ensureManagedToken(QUuid)
{
    co_return QString();
}

QCoro::Task<> AppState::checkMCPServerConnection(QUuid)
{
    co_return;
}

} // namespace qelt
