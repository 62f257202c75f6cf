// The gateway's session history merged into the local sessions.
#include "models/appstate/AppState.h"

#include "foundation/Json.h"
#include "models/rules/GatewaySessions.h"
#include "models/rules/PayloadCleaning.h"
#include "models/rules/SessionMerge.h"
#include "models/rules/SessionRules.h"
#include "services/QELTAPIClient.h"


#include <chrono>

namespace qelt {

namespace {

constexpr int kMaxFetched = 40;

// The merge may keep the local copy of a restored session (the history file
// holds it from an earlier run): its messages that are the gateway's, as
// given or as the history file keeps them, take the gateway's originals
// under their own ids, or an upload would send the lossy form.
QHash<QUuid, sessions::GatewayOriginals> originalsUnderKeptIds(const QList<ChatSession> &kept,
                                                                const QList<ChatSession> &fetched,
                                                                QHash<QUuid, sessions::GatewayOriginals> originals)
{
    for (const ChatSession &copy : fetched) {
        const auto found = originals.find(copy.id);
        const qsizetype index = sessions::indexOf(kept, copy.id);
        if (found == originals.end() || index < 0 || copy.messages.isEmpty())
            continue;
        const QList<ChatMessage> &local = kept.at(index).messages;
        if (local.size() < copy.messages.size() || local.first().id == copy.messages.first().id)
            continue; // the fetched copy itself was taken, or it is no prefix of the kept one
        const auto same = [&](qsizetype i) {
            const ChatMessage &mine = local.at(i);
            const ChatMessage &theirs = copy.messages.at(i);
            return mine.role == theirs.role
                   && (mine.content == theirs.content || mine.content == payload::storageForm(theirs.content));
        };
        bool prefix = true;
        for (qsizetype i = 0; prefix && i < copy.messages.size(); ++i)
            prefix = same(i);
        if (!prefix)
            continue;
        sessions::GatewayOriginals rekeyed;
        for (qsizetype i = 0; i < copy.messages.size(); ++i) {
            const QUuid from = copy.messages.at(i).id;
            const QUuid to = local.at(i).id;
            if (const auto original = found->messages.constFind(from); original != found->messages.cend())
                rekeyed.messages.insert(to, *original);
            if (const auto before = found->leftOutBefore.constFind(from); before != found->leftOutBefore.cend())
                rekeyed.leftOutBefore.insert(to, *before);
        }
        if (const auto after = found->leftOutBefore.constFind(QUuid()); after != found->leftOutBefore.cend())
            rekeyed.leftOutBefore.insert(QUuid(), *after);
        *found = std::move(rekeyed);
    }
    return originals;
}

} // namespace

QCoro::Task<> AppState::loadSessions(int retryCount)
{
    const auto self = lifetime();
    const std::optional<QUuid> remembered = selectedSessionID();
    const int attempts = std::max(1, retryCount);

    for (int attempt = 0; attempt < attempts; ++attempt) {
        const QString base = gatewayURL();
        const auto listed = co_await client().sessions(base);
        if (!self)
            co_return;
        // What a list names the gateway holds; what it leaves out it may hold too.
        if (listed) {
            for (const SessionSummaryDTO &entry : listed.value()) {
                if (const auto parsed = json::parseUuid(entry.id))
                    m_gatewayHolds.insert(*parsed);
            }
        }
        if (!listed || listed.value().isEmpty()) {
            if (attempt + 1 < retryCount) {
                co_await cancellableSleep(m_c.sessionRetryPause, m_lifetimeToken);
                if (!self)
                    co_return;
            }
            continue;
        }

        QList<ChatSession> fetched;
        QHash<QUuid, sessions::GatewayOriginals> originals;
        QHash<QUuid, quint64> fetchedAt; // the clear clock when each detail was asked for
        for (const SessionSummaryDTO &entry : listed.value().mid(0, kMaxFetched)) {
            const auto parsed = json::parseUuid(entry.id);
            // A cleared session's gateway copy may still be the transcript from before the clear.
            if (!parsed || deletedSessionIDs.contains(*parsed) || clearedSessionIDs.contains(*parsed))
                continue;
            const QUuid id = *parsed;
            fetchedAt.insert(id, m_clearClock);
            const auto detail = co_await client().session(base, entry.id);
            if (!self)
                co_return;
            if (detail && !clearedSessionIDs.contains(id)) {
                fetched.append(sessions::sessionFromGateway(id, detail.value(), now(), originals[id]));
                m_gatewayCopyKnown.insert(id);
            }
        }

        // A clear made while the requests ran wins over what they brought,
        // whether its own upload is still pending or already done.
        fetched.removeIf([&](const ChatSession &copy) { return m_clearMarks.value(copy.id) > fetchedAt.value(copy.id); });
        originals.removeIf([&](const auto &entry) { return m_clearMarks.value(entry.key()) > fetchedAt.value(entry.key()); });

        // Read the sessions only now: changes made during the requests are merged too.
        // Bring back the selection of the start only when the user made no other choice meanwhile.
        const bool untouched = selectedSessionID() == remembered;
        adoptSessions(fetched, untouched ? remembered : std::nullopt);
        keepGatewayOriginals(
            sessions::refileDroppedOriginals(sessions(), fetched, originalsUnderKeptIds(sessions(), fetched, std::move(originals))));
        retryPendingSessionChanges(listed.value());
        co_return;
    }
}

QList<ChatSession> AppState::mergeSessions(const QList<ChatSession> &local, const QList<ChatSession> &remote)
{
    return sessions::mergeSessions(local, remote);
}

ChatSession AppState::preferredSession(const ChatSession &a, const ChatSession &b)
{
    return sessions::preferredSession(a, b);
}

void AppState::keepGatewayOriginals(const QHash<QUuid, sessions::GatewayOriginals> &fetched)
{
    // Kept only for messages still in the sessions: the merge may have kept
    // the local copy, whose restored messages an earlier load remembered.
    for (auto it = fetched.cbegin(); it != fetched.cend(); ++it) {
        sessions::GatewayOriginals &kept = m_gatewayOriginals[it.key()];
        kept.messages.insert(it->messages);
        kept.leftOutBefore.insert(it->leftOutBefore);
    }
    for (auto it = m_gatewayOriginals.begin(); it != m_gatewayOriginals.end();) {
        const qsizetype index = sessions::indexOf(sessions(), it.key());
        if (index < 0) {
            it = m_gatewayOriginals.erase(it);
            continue;
        }
        QSet<QUuid> present{QUuid()};
        for (const ChatMessage &message : sessions().at(index).messages)
            present.insert(message.id);
        it->messages.removeIf([&](const auto &entry) { return !present.contains(entry.key()); });
        it->leftOutBefore.removeIf([&](const auto &entry) { return !present.contains(entry.key()); });
        it = it->messages.isEmpty() ? m_gatewayOriginals.erase(it) : std::next(it);
    }
    saveLocalSessions(); // the cache keeps them for the uploads of later runs
}

QCoro::Task<Result<void>> AppState::holdOriginalsForUpload(QUuid id)
{
    const auto lacking = [this, id] {
        const qsizetype index = sessions::indexOf(sessions(), id);
        if (index < 0)
            return false;
        const auto originals = m_gatewayOriginals.constFind(id);
        for (const ChatMessage &message : sessions().at(index).messages) {
            if (payload::holdsPlaceholder(message.content)
                && (originals == m_gatewayOriginals.cend() || !originals->messages.contains(message.id)))
                return true;
        }
        return false;
    };
    // A chat the gateway holds whose originals this run has not seen (a
    // cache from before they were kept, a chat beyond those fetched at
    // start) may hold messages the local copy leaves out, tool rows say:
    // its copy is fetched once before the first upload.
    // A list that does not name it says nothing of it (it names only the
    // first chats, or none answered): a chat from the history file is fetched
    // all the same.
    const bool copyUnknown = (m_gatewayHolds.contains(id) || m_restoredFromCache.contains(id))
                             && !m_gatewayCopyKnown.contains(id) && !m_gatewayOriginals.contains(id);
    if (!copyUnknown && !lacking())
        co_return Result<void>();
    const auto self = lifetime();
    const quint64 clearMark = m_clearMarks.value(id);
    const auto detail = co_await client().session(gatewayURL(), json::uuidTextLower(id));
    if (!self)
        co_return Error::cancelled();
    if (!detail) {
        // A gateway without the session has nothing an upload could destroy.
        const Error &error = detail.error();
        if (sessions::sessionGone(error)) {
            m_gatewayCopyKnown.insert(id);
            co_return Result<void>();
        }
        co_return error;
    }
    if (m_clearMarks.value(id) != clearMark)
        co_return Error::cancelled(); // the copy is older than a clear: the clear's upload follows
    m_gatewayCopyKnown.insert(id);
    QHash<QUuid, sessions::GatewayOriginals> originals;
    const ChatSession copy = sessions::sessionFromGateway(id, detail.value(), now(), originals[id]);
    // The local copy shows a repeated exchange once, as its restore left it.
    ChatSession shown = copy;
    shown.messages = ChatSession::deduplicatedMessages(copy.messages);
    originals = sessions::refileDroppedOriginals({shown}, {copy}, std::move(originals));
    keepGatewayOriginals(originalsUnderKeptIds(sessions(), {shown}, std::move(originals)));
    if (lacking())
        co_return Error::generic(QStringLiteral("the gateway's copy no longer matches this chat"));
    co_return Result<void>();
}

QCoro::Task<Result<bool>> AppState::gatewayHoldsSession(QUuid id)
{
    const auto self = lifetime();
    const auto detail = co_await client().session(gatewayURL(), json::uuidTextLower(id));
    if (!self)
        co_return Error::cancelled();
    if (detail) {
        m_gatewayHolds.insert(id);
        co_return true;
    }
    if (sessions::sessionGone(detail.error()))
        co_return false;
    co_return detail.error();
}

void AppState::reconcileSelection()
{
    const auto selection = sessions::reconciledSelection(selectedSessionID(), sessions());
    if (selection != selectedSessionID())
        selectedSessionID = selection;
}

namespace {

bool sameIDs(const QList<QUuid> &ids, const QList<ChatSession> &list)
{
    if (ids.size() != list.size())
        return false;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (ids.at(i) != list.at(i).id)
            return false;
    }
    return true;
}

QList<QUuid> idsOf(const QList<ChatSession> &list)
{
    QList<QUuid> ids;
    ids.reserve(list.size());
    for (const ChatSession &session : list)
        ids.append(session.id);
    return ids;
}

} // namespace

void AppState::sessionListShown()
{
    if (m_listedSessionIDs)
        return;
    m_listedSessionIDs = idsOf(sessions());
    if (!selectedSessionID() && !sessions().isEmpty())
        selectedSessionID = sessions().first().id;
}

void AppState::keepSelectionValid()
{
    // A reply streaming in changes the sessions every turn but not their ids.
    if (!m_listedSessionIDs || sameIDs(*m_listedSessionIDs, sessions()))
        return;
    m_listedSessionIDs = idsOf(sessions());
    reconcileSelection();
}

} // namespace qelt
