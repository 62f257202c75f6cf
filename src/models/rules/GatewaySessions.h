#pragma once

#include "models/ChatSession.h"
#include "services/wire/SessionWire.h"

#include <QDateTime>
#include <QHash>

#include <functional>

#include <optional>

// Sessions as the gateway stores them, turned into local ones.
namespace qelt::sessions {

// An ISO 8601 internet date-time ("2026-05-01T09:30:00Z", fractional seconds
// and a numeric offset allowed); none without a time zone or when invalid.
std::optional<QDateTime> parseInternetDateTime(const QString &text);

// A local session from a gateway detail: fresh message ids, messages of an
// unknown role left out, the date read or else `now`, the total summed
// from the cost footers.
ChatSession sessionFromGateway(const QUuid &id, const SessionDetailDTO &detail, const QDateTime &now);

// What the gateway held for a restored session, in the terms of the local
// copy's message ids: the local copy may be cut or have images replaced, and
// it leaves out messages of roles it does not know.
struct GatewayOriginals
{
    QHash<QUuid, APIChatMessage> messages;
    // Messages of other roles, by the id of the kept message they came
    // before; those after the last kept one under a null id.
    QHash<QUuid, QList<APIChatMessage>> leftOutBefore;
};

// The same, with the gateway's form of every message in `originals`.
ChatSession sessionFromGateway(const QUuid &id, const SessionDetailDTO &detail, const QDateTime &now,
                               GatewayOriginals &originals);

// The messages an upload of `session` sends: a restored message as the
// gateway gave it (never a lossy local form of it, never leaving out a
// message the gateway had), every other one as `localForm` makes it.
QList<APIChatMessage> uploadMessages(const ChatSession &session, const GatewayOriginals *originals,
                                     const std::function<APIChatMessage(const ChatMessage &)> &localForm);

} // namespace qelt::sessions
