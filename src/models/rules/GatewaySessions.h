#pragma once

#include "foundation/Error.h"
#include "models/ChatSession.h"
#include "services/wire/SessionWire.h"

#include <QDateTime>
#include <QHash>

#include <functional>

#include <optional>
#include <utility>

// Sessions as the gateway stores them, turned into local ones.
namespace qelt::sessions {

// The gateway's answer for a session it does not hold (404): a delete of
// it is done, a clear of it has nothing to empty.
bool sessionGone(const Error &error);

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

    bool operator==(const GatewayOriginals &) const = default;
};

// The same, with the gateway's form of every message in `originals`.
ChatSession sessionFromGateway(const QUuid &id, const SessionDetailDTO &detail, const QDateTime &now,
                               GatewayOriginals &originals);

// The messages an upload of `session` sends: a restored message as the
// gateway gave it (never a lossy local form of it, never leaving out a
// message the gateway had), every other one as `localForm` makes it.
QList<APIChatMessage> uploadMessages(const ChatSession &session, const GatewayOriginals *originals,
                                     const std::function<APIChatMessage(const ChatMessage &)> &localForm);

// The gateway's messages as an upload of `session` carries them, in the
// gateway's order: each with the id of the local message it stands for, or
// none for one the local copy leaves out. Empty when no local message has
// its original here.
QList<std::pair<std::optional<QUuid>, APIChatMessage>> originalsInOrder(const ChatSession &session,
                                                                          const GatewayOriginals &originals);
// Of those, what a stored copy needs to give the same upload: the messages
// the local copy leaves out, the originals that differ from the message they
// stand for (or hold a placeholder), and the messages that place the left-out
// ones (the one right after them; the last one before those at the end).
// Any other original is the local message itself.
QList<std::pair<std::optional<QUuid>, APIChatMessage>> originalsToStore(
    const ChatSession &session, const QList<std::pair<std::optional<QUuid>, APIChatMessage>> &inOrder);
// The same read back against the local copy: a message whose id the copy
// no longer has is kept as one it leaves out, so nothing the gateway had is lost.
GatewayOriginals originalsFromOrder(const ChatSession &session,
                                    const QList<std::pair<std::optional<QUuid>, APIChatMessage>> &inOrder);

// The transcript shows a repeated exchange once, but the gateway keeps every
// message it has: the originals of messages in `fetched` that `kept` left
// out go with the next kept one (or after the last), in the gateway's order.
QHash<QUuid, GatewayOriginals> refileDroppedOriginals(const QList<ChatSession> &kept, const QList<ChatSession> &fetched,
                                                      QHash<QUuid, GatewayOriginals> originals);

} // namespace qelt::sessions
