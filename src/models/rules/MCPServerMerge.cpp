#include "models/rules/MCPServerMerge.h"

#include "foundation/Json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace qelt::mcp {

QList<MCPServerConfig> mergeWithPresets(const QList<MCPServerConfig> &stored)
{
    const QList<MCPServerConfig> presets = MCPServerConfig::builtInPresets();
    QMap<QString, MCPServerConfig> byPreset;
    for (const auto &preset : presets)
        byPreset.insert(preset.presetId.value_or(QString()), preset);

    QList<MCPServerConfig> custom;
    for (const auto &entry : stored) {
        if (!entry.presetId) {
            custom.append(entry);
            continue;
        }
        const auto found = byPreset.find(*entry.presetId);
        if (found == byPreset.end())
            continue;
        MCPServerConfig merged = *found;
        merged.enabled = entry.enabled && !found->isDeferred;
        const auto builtIn = std::find_if(presets.cbegin(), presets.cend(),
                                          [&](const MCPServerConfig &p) { return p.id == merged.id; });
        const bool urlUsable = entry.isEditable || !found->url.isEmpty();
        const bool urlDiffers = builtIn == presets.cend() || entry.url != builtIn->url;
        if (urlUsable && !entry.url.trimmed().isEmpty() && urlDiffers && found->isEditable)
            merged.url = entry.url;
        merged.lastCheckStatus = entry.lastCheckStatus;
        merged.lastCheckMessage = entry.lastCheckMessage;
        *found = merged;
    }

    QList<MCPServerConfig> result;
    for (const auto &preset : presets)
        result.append(preset.presetId ? byPreset.value(*preset.presetId) : preset);
    result.append(custom);
    return result;
}

QList<MCPServerConfig> withKeys(QList<MCPServerConfig> servers, const QMap<QString, QString> &keys)
{
    for (auto &server : servers) {
        if (server.apiKey.isEmpty())
            server.apiKey = keys.value(json::uuidText(server.id));
    }
    return servers;
}

StoredList decodeStoredList(const QByteArray &bytes)
{
    StoredList list;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        list.damaged = true;
        return list;
    }
    for (const QJsonValue &entry : document.array()) {
        auto server = json::decodeAs<MCPServerConfig>(entry);
        if (server)
            list.servers.append(server.value());
        else
            list.damaged = true;
    }
    return list;
}

QString checkMessage(const MCPCheckResponseDTO &answer)
{
    constexpr qsizetype kNamesShown = 8;
    QString text = answer.message;
    if (answer.ok && answer.toolsCount) {
        const QStringList names = answer.toolNames.value_or(QStringList()).mid(0, kNamesShown);
        text += QStringLiteral(" · ") + QString::number(*answer.toolsCount) + QStringLiteral(" tools");
        if (!names.isEmpty()) {
            text += QStringLiteral(" (") + names.join(QStringLiteral(", "))
                    + (*answer.toolsCount > kNamesShown ? QStringLiteral(", …") : QString()) + u')';
        }
    }
    if (answer.latencyMs)
        text += QStringLiteral(" · ") + QString::number(*answer.latencyMs) + QStringLiteral(" ms");
    return text;
}

} // namespace qelt::mcp
