#pragma once

#include "models/MCPServerConfig.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace qelt {

// The values the MCP server editor edits: a copy of one server, or the
// defaults of a new one. Nothing reaches the state until saved.
struct MCPServerForm
{
    QString name;
    QString url;
    QString apiKey;
    MCPAuthStyle authStyle = MCPAuthStyle::bearer;
    QString authHeaderName = QStringLiteral("Authorization");
    QString docsURL;
    bool enabled = false;
    bool isPreset = false;
    bool isDeferred = false;
    bool isEditable = true;

    // The first server with `serverID`, or the defaults of a new server when
    // there is no id or no such server.
    static MCPServerForm load(const QList<MCPServerConfig> &servers, const std::optional<QUuid> &serverID);

    // Name, URL, authentication and docs may change (else they are shown locked).
    bool fieldsEditable() const { return !isPreset || isEditable; }
    // Not deferred, and neither name nor URL blank.
    bool canSave() const;

    // What Save hands the state: the stored server with the form applied,
    // or (no id, or the server is gone) a new custom server.
    struct Saved
    {
        MCPServerConfig server;
        bool isNew = false;
    };
    Saved save(const QList<MCPServerConfig> &servers, const std::optional<QUuid> &serverID) const;
};

} // namespace qelt
