#pragma once

#include "models/MCPServerConfig.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// What a server row of the MCP tab says, decided from the server alone.
namespace qelt::mcprow {

// One of the two servers this program runs itself.
bool isManaged(const MCPServerConfig &server);
// The managed Code-Scan server; every other managed id is the Nmap one.
bool isCodeScan(const MCPServerConfig &server);

// "Soon", "Managed", "Preset", or empty for a custom server.
QString badge(const MCPServerConfig &server);

enum class Tint { secondary, green, red };
struct Pill
{
    QString text;
    Tint tint = Tint::secondary;
};
Pill statusPill(const MCPServerConfig &server);

// The key field's placeholder; the header name as stored, "header" when none.
QString keyPlaceholder(const MCPServerConfig &server);

// The link a documentation URL opens: only http and https with a host. The
// list is stored and hand-editable, and the desktop would hand any other
// scheme to some program.
std::optional<QUrl> docsLink(const std::optional<QString> &docsURL);

// "N ready · M enabled".
QString counts(const QList<MCPServerConfig> &servers);

} // namespace qelt::mcprow
