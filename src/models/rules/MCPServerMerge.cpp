#include "models/rules/MCPServerMerge.h"

#include "foundation/Json.h"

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

} // namespace qelt::mcp
