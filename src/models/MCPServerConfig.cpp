#include "models/MCPServerConfig.h"

#include <QJsonDocument>

namespace qelt {

bool MCPServerConfig::isReady() const
{
    return enabled && !isDeferred && !url.trimmed().isEmpty()
        && (authStyle == MCPAuthStyle::none || !apiKey.trimmed().isEmpty());
}

QString MCPServerConfig::displayName() const
{
    const QString trimmedName = name.trimmed();
    if (!trimmedName.isEmpty())
        return trimmedName;
    const QStringList pieces = url.split(u'/', Qt::SkipEmptyParts);
    const QString label = pieces.isEmpty() ? url : pieces.last();
    return label.isEmpty() ? QStringLiteral("Untitled MCP server") : label;
}

const QSet<QString> &MCPServerConfig::managedPresetIds()
{
    static const QSet<QString> ids{QStringLiteral("nmap-local"), QStringLiteral("codescan-local")};
    return ids;
}

QList<MCPServerConfig> MCPServerConfig::builtInPresets()
{
    MCPServerConfig nmap;
    nmap.id = kNmapPresetId;
    nmap.name = QStringLiteral("Nmap Scanner (local)");
    nmap.url = QStringLiteral("http://127.0.0.1:8742/mcp");
    nmap.presetId = QStringLiteral("nmap-local");
    nmap.docsURL = QStringLiteral("https://github.com/nmap/nmap");
    nmap.isEditable = false;

    MCPServerConfig codeScan;
    codeScan.id = kCodeScanPresetId;
    codeScan.name = QStringLiteral("Code Scanner (Semgrep, local)");
    codeScan.url = QStringLiteral("http://127.0.0.1:8743/mcp");
    codeScan.presetId = QStringLiteral("codescan-local");
    codeScan.docsURL = QStringLiteral("https://github.com/semgrep/semgrep");
    codeScan.isEditable = false;

    return {nmap, codeScan};
}

QJsonObject MCPServerConfig::toJson() const
{
    json::Out out;
    out.put(u"id"_qs, id)
        .put(u"name"_qs, name)
        .put(u"transport"_qs, rawValue(transport))
        .put(u"url"_qs, url)
        .put(u"enabled"_qs, enabled)
        .putOptional(u"presetId"_qs, presetId)
        .put(u"authStyle"_qs, rawValue(authStyle))
        .putOptional(u"authHeaderName"_qs, authHeaderName)
        .putOptional(u"docsURL"_qs, docsURL)
        .put(u"isEditable"_qs, isEditable)
        .put(u"isDeferred"_qs, isDeferred)
        .put(u"lastCheckStatus"_qs, rawValue(lastCheckStatus))
        .put(u"lastCheckMessage"_qs, lastCheckMessage);
    return out.object();
}

MCPServerConfig MCPServerConfig::fromJson(const json::In &in)
{
    MCPServerConfig server;
    if (auto id = in[u"id"_qs].optional([](const json::In &v) { return v.uuid(); }))
        server.id = *id;
    server.name = in[u"name"_qs].optString().value_or(QString());
    server.transport = in[u"transport"_qs]
                           .optional([](const json::In &v) { return v.enumeration(kMCPTransports); })
                           .value_or(MCPTransport::http);
    const QString url = in[u"url"_qs].optString().value_or(QString());
    const std::optional<QString> endpoint = in[u"endpoint"_qs].optString();
    server.url = !url.isEmpty() ? url : endpoint.value_or(QString());
    (void)in[u"apiKey"_qs].optString(); // older layouts stored it here; it belongs in the keyring
    server.enabled = in[u"enabled"_qs].optBoolean().value_or(false);
    server.presetId = in[u"presetId"_qs].optString();
    server.authStyle = in[u"authStyle"_qs]
                           .optional([](const json::In &v) { return v.enumeration(kMCPAuthStyles); })
                           .value_or(MCPAuthStyle::bearer);
    server.authHeaderName = in[u"authHeaderName"_qs].optString();
    server.docsURL = in[u"docsURL"_qs].optString();
    server.isEditable = in[u"isEditable"_qs].optBoolean().value_or(!server.presetId.has_value());
    server.isDeferred = in[u"isDeferred"_qs].optBoolean().value_or(false);
    server.lastCheckStatus = in[u"lastCheckStatus"_qs]
                                 .optional([](const json::In &v) { return v.enumeration(kMCPCheckStatuses); })
                                 .value_or(MCPCheckStatus::unknown);
    server.lastCheckMessage = in[u"lastCheckMessage"_qs].optString().value_or(QString());
    (void)in[u"args"_qs].optString();
    return server;
}

QByteArray MCPServerConfig::listToJson(const QList<MCPServerConfig> &servers)
{
    return QJsonDocument(json::arrayOf(servers)).toJson(QJsonDocument::Compact);
}

Result<QList<MCPServerConfig>> MCPServerConfig::listFromJson(const QByteArray &bytes)
{
    return json::decodeListAs<MCPServerConfig>(bytes);
}

} // namespace qelt
