#pragma once

#include "foundation/Result.h"
#include "models/ChatSession.h"
#include "models/rules/GatewaySessions.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QUuid>

#include <optional>

// The local session cache file, "sessions-cache.json": one compact JSON
// object {"selectedSessionID": UUID (optional), "sessions": [...]}, keys
// sorted, dates as seconds since 2001-01-01 UTC, ids in upper case. A
// session restored from the gateway may carry "gatewayOriginals": the
// gateway's messages in its order ({"content", "id" of the local message it
// stands for or none, "role"}), so a later run uploads them unchanged; an
// original equal to its message is left out (older files hold them all).
// "clearedSessionIDs" (only when there are any) names the cleared sessions
// whose gateway copy may still hold the transcript from before the clear:
// written with the emptied transcripts, it tells a file from after the
// clear from one older than it.
namespace qelt {

// Size class of the local session cache, least first.
enum class SessionCacheHealth { healthy, ok, warn };

} // namespace qelt

namespace qelt::sessioncache {

inline const QString kFileName = QStringLiteral("sessions-cache.json");

// Size classes of the file.
inline constexpr qint64 kOkFrom = 512000;
inline constexpr qint64 kWarnFrom = 1048576;

struct Contents
{
    std::optional<QUuid> selectedSessionID;
    QList<ChatSession> sessions;
    // The gateway's originals of the sessions that carry them.
    QHash<QUuid, sessions::GatewayOriginals> originals;
    // Sessions cleared here whose gateway copy was not yet replaced.
    QSet<QUuid> clearsPending;
    // Something in the file did not decode and was left out.
    bool skippedEntries = false;
};

QByteArray encode(const std::optional<QUuid> &selected, const QList<ChatSession> &sessions);
// The same file from sessions already encoded one by one.
QByteArray encode(const std::optional<QUuid> &selected, const QList<QByteArray> &encodedSessions);
// The file as the pieces that, written one after another, make it: a large
// cache is never copied into one buffer. The pieces point into `head` and
// `encodedSessions`.
QList<QByteArrayView> encodePieces(const std::optional<QUuid> &selected, const QList<QByteArray> &encodedSessions,
                                   QByteArray &head, const QList<QUuid> &clearsPending = {});
// One session as it appears in the file's list, with the gateway's
// originals of its messages when there are any.
QByteArray encodeSession(const ChatSession &session, const sessions::GatewayOriginals *originals = nullptr);
// The same, appended to `out`; `originalsBytes`, when given, learns how many
// of the bytes are the gateway's originals rather than the history.
void appendSession(QByteArray &out, const ChatSession &session, const sessions::GatewayOriginals *originals = nullptr,
                   qsizetype *originalsBytes = nullptr);

// A session as it is stored: inline images replaced (payload::storageForm;
// texts are never cut), the total summed again. Ids are kept. Not
// de-duplicated: a repeated exchange the user sent is paid twice.
ChatSession cleanedForCache(ChatSession session);

// Room the reader needs after the file's bytes to read them in place.
inline constexpr qsizetype kReadAhead = 64;

// Reads entry by entry: a session or message that fails its strict decode is
// left out (and reported in `skippedEntries`) rather than losing the rest.
// Fails only when the file is no JSON object with a "sessions" array.
// `roomAfter` is how many allocated bytes are known to follow `bytes` (as
// readWholeFile leaves them); with at least kReadAhead the bytes are read in
// place, otherwise a copy is read.
Result<Contents> decode(const QByteArray &bytes, qsizetype roomAfter = 0);

// "0 B", "1023 B", "1 KB", "1024 KB" (1,048,575 bytes), "1.0 MB".
QString sizeLabel(qint64 bytes);
SessionCacheHealth healthFor(qint64 bytes);

} // namespace qelt::sessioncache
