#include "models/rules/MCPServerForm.h"

namespace qelt {

namespace {

const MCPServerConfig *findServer(const QList<MCPServerConfig> &servers, const std::optional<QUuid> &id)
{
    if (!id)
        return nullptr;
    for (const MCPServerConfig &server : servers) {
        if (server.id == *id)
            return &server;
    }
    return nullptr;
}

} // namespace

MCPServerForm MCPServerForm::load(const QList<MCPServerConfig> &servers, const std::optional<QUuid> &serverID)
{
    MCPServerForm form;
    if (const MCPServerConfig *server = findServer(servers, serverID)) {
        form.name = server->name;
        form.url = server->url;
        form.apiKey = server->apiKey;
        form.authStyle = server->authStyle;
        form.enabled = server->enabled;
        form.authHeaderName = server->authHeaderName.value_or(QStringLiteral("Authorization"));
        form.docsURL = server->docsURL.value_or(QString());
        form.isPreset = server->presetId.has_value();
        form.isDeferred = server->isDeferred;
        form.isEditable = server->isEditable;
        return form;
    }
    form.url = QStringLiteral("https://");
    form.enabled = true;
    return form;
}

bool MCPServerForm::canSave() const
{
    return !isDeferred && !name.trimmed().isEmpty() && !url.trimmed().isEmpty();
}

MCPServerForm::Saved MCPServerForm::save(const QList<MCPServerConfig> &servers,
                                         const std::optional<QUuid> &serverID) const
{
    const std::optional<QString> headerName = authStyle == MCPAuthStyle::header
                                                  ? std::optional<QString>(authHeaderName.trimmed())
                                                  : std::nullopt;
    if (const MCPServerConfig *stored = findServer(servers, serverID)) {
        // From the stored server as it is now, not as it was loaded.
        MCPServerConfig server = *stored;
        if (server.isEditable || !server.presetId) {
            server.name = name.trimmed();
            server.url = url.trimmed();
            server.authStyle = authStyle;
            server.authHeaderName = headerName;
            server.docsURL = docsURL.trimmed();
        }
        server.enabled = server.isDeferred ? false : enabled;
        server.apiKey = apiKey;
        return {server, false};
    }
    MCPServerConfig server;
    server.id = QUuid::createUuid();
    server.name = name.trimmed();
    server.transport = MCPTransport::http;
    server.url = url.trimmed();
    server.apiKey = apiKey;
    server.enabled = enabled;
    server.presetId = std::nullopt;
    server.authStyle = authStyle;
    server.authHeaderName = headerName;
    const QString docs = docsURL.trimmed();
    server.docsURL = docs.isEmpty() ? std::nullopt : std::optional<QString>(docs);
    server.isEditable = true;
    server.isDeferred = false;
    server.lastCheckStatus = MCPCheckStatus::unknown;
    server.lastCheckMessage.clear();
    return {server, true};
}

} // namespace qelt
