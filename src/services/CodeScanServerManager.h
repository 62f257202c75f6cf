#pragma once

#include "services/MCPServerManager.h"

namespace qelt {

// The Code Scan MCP server (static code analysis with semgrep).
class CodeScanServerManager : public MCPServerManager
{
public:
    static constexpr quint16 kDefaultPort = 8743;

    explicit CodeScanServerManager(UserDefaults &defaults, quint16 port = kDefaultPort, QObject *parent = nullptr);
    CodeScanServerManager(UserDefaults &defaults, quint16 port, LaunchEnvironment environment, Timings timings,
                          QObject *parent = nullptr);

    bool semgrepInstalled() const { return toolInstalled(); }
    void setSemgrepInstalled(bool installed) { setToolInstalled(installed); }

    // Where semgrep is: in one of its usual folders (the last one
    // ~/.local/bin), else on PATH.
    static std::optional<QString> resolveSemgrepPath();

private:
    static Kind kind();
};

} // namespace qelt
