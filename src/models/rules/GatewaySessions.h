#pragma once

#include "models/ChatSession.h"
#include "services/wire/SessionWire.h"

#include <QDateTime>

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

} // namespace qelt::sessions
