#pragma once

#include "models/MCPServerConfig.h"

#include <QList>
#include <QMap>

namespace qelt::mcp {

// The server list as stored, merged with the built-in presets: the presets
// first, in their order (a stored copy only contributes its switch, its check
// result and, for an editable preset, its URL), then the custom servers in
// stored order. Entries of an unknown preset are dropped. Keys are not
// touched: they live in the key store.
QList<MCPServerConfig> mergeWithPresets(const QList<MCPServerConfig> &stored);

// Fills each empty key from `keys` (upper-case server id -> key).
QList<MCPServerConfig> withKeys(QList<MCPServerConfig> servers, const QMap<QString, QString> &keys);

} // namespace qelt::mcp
