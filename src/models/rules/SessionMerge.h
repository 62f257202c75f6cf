#pragma once

#include "models/ChatSession.h"

#include <QList>

// How two copies of the same session (local cache, memory, gateway) become one.
namespace qelt::sessions {

// Messages holding an image placeholder.
int placeholderCount(const ChatSession &session);

// The copy to keep: more messages; else fewer placeholders; else the richer
// text; else `b` only when it is strictly newer.
const ChatSession &preferredSession(const ChatSession &a, const ChatSession &b);

// One session per id of either list, the preferred copy of each, messages
// deduplicated and totals recomputed. The order is that of first appearance;
// callers sort.
QList<ChatSession> mergeSessions(const QList<ChatSession> &local, const QList<ChatSession> &remote);

} // namespace qelt::sessions
