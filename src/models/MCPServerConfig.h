#pragma once

#include "foundation/EnumTable.h"
#include "foundation/Json.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace qelt {

enum class MCPTransport { http, sse, stdio };
inline constexpr EnumTable<MCPTransport, 3> kMCPTransports{{
    {MCPTransport::http, u"http"}, {MCPTransport::sse, u"sse"}, {MCPTransport::stdio, u"stdio"}}};

// How a server's key is presented: not at all, as a bearer token, or in the
// header named by authHeaderName.
enum class MCPAuthStyle { none, bearer, header };
inline constexpr EnumTable<MCPAuthStyle, 3> kMCPAuthStyles{{
    {MCPAuthStyle::none, u"none"}, {MCPAuthStyle::bearer, u"bearer"}, {MCPAuthStyle::header, u"header"}}};

enum class MCPCheckStatus { unknown, ok, failed, deferred };
inline constexpr EnumTable<MCPCheckStatus, 4> kMCPCheckStatuses{{
    {MCPCheckStatus::unknown, u"unknown"}, {MCPCheckStatus::ok, u"ok"},
    {MCPCheckStatus::failed, u"failed"}, {MCPCheckStatus::deferred, u"deferred"}}};

inline QString rawValue(MCPTransport value) { return enumToString(kMCPTransports, value); }
inline QString rawValue(MCPAuthStyle value) { return enumToString(kMCPAuthStyles, value); }
inline QString rawValue(MCPCheckStatus value) { return enumToString(kMCPCheckStatuses, value); }

// One MCP server the gateway may call for tools. The key lives in the
// keyring and never in the stored JSON.
struct MCPServerConfig
{
    QUuid id = QUuid::createUuid();
    QString name;
    MCPTransport transport = MCPTransport::http;
    QString url;
    QString apiKey;
    bool enabled = false;
    std::optional<QString> presetId;
    MCPAuthStyle authStyle = MCPAuthStyle::bearer;
    std::optional<QString> authHeaderName;
    std::optional<QString> docsURL;
    bool isEditable = true;
    bool isDeferred = false;
    MCPCheckStatus lastCheckStatus = MCPCheckStatus::unknown;
    QString lastCheckMessage;

    bool operator==(const MCPServerConfig &) const = default;

    // Enabled, not deferred, with a URL and, unless unauthenticated, a key.
    bool isReady() const;
    // The name, else the URL's last path piece, else "Untitled MCP server".
    QString displayName() const;

    // One of the two servers this program runs itself.
    bool isManaged() const;

    // The presetId of the two managed servers.
    static inline const QString kNmapPreset = QStringLiteral("nmap-local");
    static inline const QString kCodeScanPreset = QStringLiteral("codescan-local");
    static const QSet<QString> &managedPresetIds();
    static QList<MCPServerConfig> builtInPresets();
    static inline const QUuid kNmapPresetId = QUuid::fromString(u"A1111111-1111-4111-8111-111111111108");
    static inline const QUuid kCodeScanPresetId = QUuid::fromString(u"A1111111-1111-4111-8111-111111111109");

    // Stored form. Reading tolerates missing keys and older layouts ("endpoint",
    // "apiKey", "args"); a wrong type, a bad id or an unknown enumeration
    // string fails the entry, and with it the whole stored list.
    QJsonObject toJson() const;
    static MCPServerConfig fromJson(const json::In &in);
    static QByteArray listToJson(const QList<MCPServerConfig> &servers);
    static Result<QList<MCPServerConfig>> listFromJson(const QByteArray &bytes);
};

} // namespace qelt
