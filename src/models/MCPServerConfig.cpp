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

bool MCPServerConfig::isManaged() const
{
    return presetId && managedPresetIds().contains(*presetId);
}

const QSet<QString> &MCPServerConfig::managedPresetIds()
{
    static const QSet<QString> ids{kNmapPreset, kCodeScanPreset};
    return ids;
}

QList<MCPServerConfig> MCPServerConfig::builtInPresets()
{
    MCPServerConfig nmap;
    nmap.id = kNmapPresetId;
    nmap.name = QStringLiteral("Nmap Scanner (local)");
    nmap.url = QStringLiteral("http://127.0.0.1:8742/mcp");
    nmap.presetId = kNmapPreset;
    nmap.docsURL = QStringLiteral("https://github.com/nmap/nmap");
    nmap.isEditable = false;

    MCPServerConfig codeScan;
    codeScan.id = kCodeScanPresetId;
    codeScan.name = QStringLiteral("Code Scanner (Semgrep, local)");
    codeScan.url = QStringLiteral("http://127.0.0.1:8743/mcp");
    codeScan.presetId = kCodeScanPreset;
    codeScan.docsURL = QStringLiteral("https://github.com/semgrep/semgrep");
    codeScan.isEditable = false;

    return {nmap, codeScan};
}

QJsonObject MCPServerConfig::toJson() const
{
    json::Out out;
    out.put(QStringLiteral("id"), id)
        .put(QStringLiteral("name"), name)
        .put(QStringLiteral("transport"), rawValue(transport))
        .put(QStringLiteral("url"), url)
        .put(QStringLiteral("enabled"), enabled)
        .putOptional(QStringLiteral("presetId"), presetId)
        .put(QStringLiteral("authStyle"), rawValue(authStyle))
        .putOptional(QStringLiteral("authHeaderName"), authHeaderName)
        .putOptional(QStringLiteral("docsURL"), docsURL)
        .put(QStringLiteral("isEditable"), isEditable)
        .put(QStringLiteral("isDeferred"), isDeferred)
        .put(QStringLiteral("lastCheckStatus"), rawValue(lastCheckStatus))
        .put(QStringLiteral("lastCheckMessage"), lastCheckMessage);
    return out.object();
}

MCPServerConfig MCPServerConfig::fromJson(const json::In &in)
{
    MCPServerConfig server;
    if (auto id = in[QStringLiteral("id")].optional([](const json::In &v) { return v.uuid(); }))
        server.id = *id;
    server.name = in[QStringLiteral("name")].optString().value_or(QString());
    server.transport = in[QStringLiteral("transport")]
                           .optional([](const json::In &v) { return v.enumeration(kMCPTransports); })
                           .value_or(MCPTransport::http);
    const QString url = in[QStringLiteral("url")].optString().value_or(QString());
    const std::optional<QString> endpoint = in[QStringLiteral("endpoint")].optString();
    server.url = !url.isEmpty() ? url : endpoint.value_or(QString());
    (void)in[QStringLiteral("apiKey")].optString(); // older layouts stored it here; it belongs in the keyring
    server.enabled = in[QStringLiteral("enabled")].optBoolean().value_or(false);
    server.presetId = in[QStringLiteral("presetId")].optString();
    server.authStyle = in[QStringLiteral("authStyle")]
                           .optional([](const json::In &v) { return v.enumeration(kMCPAuthStyles); })
                           .value_or(MCPAuthStyle::bearer);
    server.authHeaderName = in[QStringLiteral("authHeaderName")].optString();
    server.docsURL = in[QStringLiteral("docsURL")].optString();
    server.isEditable = in[QStringLiteral("isEditable")].optBoolean().value_or(!server.presetId.has_value());
    server.isDeferred = in[QStringLiteral("isDeferred")].optBoolean().value_or(false);
    server.lastCheckStatus = in[QStringLiteral("lastCheckStatus")]
                                 .optional([](const json::In &v) { return v.enumeration(kMCPCheckStatuses); })
                                 .value_or(MCPCheckStatus::unknown);
    server.lastCheckMessage = in[QStringLiteral("lastCheckMessage")].optString().value_or(QString());
    (void)in[QStringLiteral("args")].optString();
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
