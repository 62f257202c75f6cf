#pragma once

#include "models/MCPServerConfig.h"
#include "services/wire/ProviderWire.h"

#include <QList>
#include <QMap>

namespace qelt::mcp {

// The server list as stored, merged with the built-in presets: the presets
// first, in their order (a stored copy only contributes its switch, its check
// result and, for an editable preset, its URL), then the custom servers in
// stored order. Entries of an unknown preset are dropped. Keys are not
// touched: they live in the key store.
QList<MCPServerConfig> mergeWithPresets(const QList<MCPServerConfig> &stored);

// The stored list read entry by entry: a bad entry is skipped rather than
// costing the whole list; `damaged` tells that something was skipped or the
// data was no list at all.
struct StoredList
{
    QList<MCPServerConfig> servers;
    bool damaged = false;
};
StoredList decodeStoredList(const QByteArray &bytes);

// The text a connection check shows: the gateway's message, then the tools
// (count, the first eight names) when the check passed, then the latency.
QString checkMessage(const MCPCheckResponseDTO &answer);

// Fills each empty key from `keys` (upper-case server id -> key).
QList<MCPServerConfig> withKeys(QList<MCPServerConfig> servers, const QMap<QString, QString> &keys);

} // namespace qelt::mcp
