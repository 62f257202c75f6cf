#include "models/rules/MCPServerRules.h"

#include <algorithm>

namespace qelt::mcp {

Badge badge(const MCPServerConfig &server)
{
    if (server.isDeferred)
        return Badge::soon;
    if (server.isManaged())
        return Badge::managed;
    if (server.presetId)
        return Badge::preset;
    return Badge::none;
}

Pill statusPill(const MCPServerConfig &server)
{
    switch (server.lastCheckStatus) {
    case MCPCheckStatus::ok:
        return Pill::ok;
    case MCPCheckStatus::failed:
        return Pill::failed;
    case MCPCheckStatus::deferred:
        return Pill::deferred;
    case MCPCheckStatus::unknown:
        break;
    }
    return server.isReady() ? Pill::ready : Pill::notReady;
}

Tone tone(Pill pill)
{
    switch (pill) {
    case Pill::ok:
        return Tone::success;
    case Pill::failed:
        return Tone::failure;
    case Pill::ready:
    case Pill::notReady:
    case Pill::deferred:
        break;
    }
    return Tone::neutral;
}

std::optional<Managed> managed(const MCPServerConfig &server)
{
    if (!server.isManaged())
        return std::nullopt;
    return *server.presetId == MCPServerConfig::kCodeScanPreset ? Managed::codeScan : Managed::nmap;
}

QString keyPlaceholder(const MCPServerConfig &server)
{
    if (server.authStyle == MCPAuthStyle::header)
        return QStringLiteral("API key (") + server.authHeaderName.value_or(QStringLiteral("header")) + u')';
    return QStringLiteral("API key / bearer token");
}

std::optional<QUrl> docsLink(const std::optional<QString> &docsURL)
{
    if (!docsURL)
        return std::nullopt;
    const QUrl url(docsURL->trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return std::nullopt;
    return url;
}

Counts counts(const QList<MCPServerConfig> &servers)
{
    return {std::count_if(servers.cbegin(), servers.cend(), [](const auto &s) { return s.isReady(); }),
            std::count_if(servers.cbegin(), servers.cend(), [](const auto &s) { return s.enabled; })};
}

} // namespace qelt::mcp
