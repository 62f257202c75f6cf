#include "views/settings/MCPServerRowText.h"

#include <algorithm>

namespace qelt::mcprow {

bool isManaged(const MCPServerConfig &server)
{
    return server.presetId && MCPServerConfig::managedPresetIds().contains(*server.presetId);
}

bool isCodeScan(const MCPServerConfig &server)
{
    return isManaged(server) && *server.presetId == u"codescan-local";
}

QString badge(const MCPServerConfig &server)
{
    if (server.isDeferred)
        return QStringLiteral("Soon");
    if (isManaged(server))
        return QStringLiteral("Managed");
    if (server.presetId)
        return QStringLiteral("Preset");
    return {};
}

Pill statusPill(const MCPServerConfig &server)
{
    switch (server.lastCheckStatus) {
    case MCPCheckStatus::ok:
        return {QStringLiteral("OK"), Tint::green};
    case MCPCheckStatus::failed:
        return {QStringLiteral("Failed"), Tint::red};
    case MCPCheckStatus::deferred:
        return {QStringLiteral("Deferred"), Tint::secondary};
    case MCPCheckStatus::unknown:
        break;
    }
    return {server.isReady() ? QStringLiteral("Ready") : QStringLiteral("Not ready"), Tint::secondary};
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

QString counts(const QList<MCPServerConfig> &servers)
{
    const auto ready = std::count_if(servers.cbegin(), servers.cend(), [](const auto &s) { return s.isReady(); });
    const auto enabled = std::count_if(servers.cbegin(), servers.cend(), [](const auto &s) { return s.enabled; });
    return QString::number(ready) + QStringLiteral(" ready · ") + QString::number(enabled) + QStringLiteral(" enabled");
}

} // namespace qelt::mcprow
