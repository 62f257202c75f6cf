#pragma once

#include "models/rules/MCPServerRules.h"

#include <QString>

// The words of the MCP tab for what the rules decided.
namespace qelt::mcprow {

// "Soon", "Managed", "Preset", or empty for no badge.
QString badgeText(mcp::Badge badge);
// "Ready", "Not ready", "OK", "Failed" or "Deferred".
QString pillText(mcp::Pill pill);
// "N ready · M enabled".
QString countsText(const mcp::Counts &counts);

} // namespace qelt::mcprow
