#pragma once

#include <QHashFunctions>
#include <QString>
#include <QUuid>

namespace qelt {

// What the MCP server editor is open for: adding a server, or editing the
// one with `serverID`. Two "new" targets are equal; two edits are equal when
// their ids are.
struct MCPEditorTarget
{
    enum class Kind { add, edit };

    Kind kind = Kind::add;
    QUuid serverID; // null for an add

    static MCPEditorTarget newServer() { return {}; }
    static MCPEditorTarget edit(const QUuid &id) { return {Kind::edit, id}; }

    // The sheet's identity: "new", or the server id's UUID text.
    QString id() const
    {
        return kind == Kind::add ? QStringLiteral("new") : serverID.toString(QUuid::WithoutBraces).toUpper();
    }

    bool operator==(const MCPEditorTarget &other) const
    {
        return kind == other.kind && (kind == Kind::add || serverID == other.serverID);
    }
};

inline size_t qHash(const MCPEditorTarget &target, size_t seed = 0)
{
    return target.kind == MCPEditorTarget::Kind::add ? ::qHash(QStringLiteral("new"), seed) : ::qHash(target.serverID, seed);
}

} // namespace qelt
