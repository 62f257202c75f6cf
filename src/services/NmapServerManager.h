#pragma once

#include "services/MCPServerManager.h"

namespace qelt {

// The Nmap MCP server (network scanning with nmap).
class NmapServerManager : public MCPServerManager
{
public:
    static constexpr quint16 kDefaultPort = 8742;

    explicit NmapServerManager(UserDefaults &defaults, quint16 port = kDefaultPort, QObject *parent = nullptr);
    NmapServerManager(UserDefaults &defaults, quint16 port, LaunchEnvironment environment, Timings timings,
                      QObject *parent = nullptr);

    bool nmapInstalled() const { return toolInstalled(); }
    void setNmapInstalled(bool installed) { setToolInstalled(installed); }

    // Where nmap is: in one of its usual folders, else on PATH.
    static std::optional<QString> resolveNmapPath();
    // A new bearer token, for either managed server.
    static QString generateToken();

private:
    static Kind kind();
};

} // namespace qelt
