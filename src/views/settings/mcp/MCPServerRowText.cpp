#include "views/settings/mcp/MCPServerRowText.h"

namespace qelt::mcprow {

QString badgeText(mcp::Badge badge)
{
    switch (badge) {
    case mcp::Badge::soon:
        return QStringLiteral("Soon");
    case mcp::Badge::managed:
        return QStringLiteral("Managed");
    case mcp::Badge::preset:
        return QStringLiteral("Preset");
    case mcp::Badge::none:
        break;
    }
    return {};
}

QString pillText(mcp::Pill pill)
{
    switch (pill) {
    case mcp::Pill::ready:
        return QStringLiteral("Ready");
    case mcp::Pill::notReady:
        return QStringLiteral("Not ready");
    case mcp::Pill::ok:
        return QStringLiteral("OK");
    case mcp::Pill::failed:
        return QStringLiteral("Failed");
    case mcp::Pill::deferred:
        return QStringLiteral("Deferred");
    }
    return {};
}

QString countsText(const mcp::Counts &counts)
{
    return QString::number(counts.ready) + QStringLiteral(" ready · ") + QString::number(counts.enabled)
        + QStringLiteral(" enabled");
}

} // namespace qelt::mcprow
