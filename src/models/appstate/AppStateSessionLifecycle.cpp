// Sessions are created, upserted to the gateway and deleted here.
#include "models/appstate/AppState.h"

#include "foundation/DateCoding.h"
#include "foundation/Json.h"
#include "foundation/SettingsKeys.h"
#include "foundation/UserDefaults.h"
#include "models/rules/GatewaySessions.h"
#include "models/rules/PayloadCleaning.h"
#include "models/rules/SessionRules.h"
#include "services/QELTAPIClient.h"


#include <QLocale>

#include <algorithm>
#include <vector>

namespace qelt {

namespace {

QString uploadShortenedNotice(int limit)
{
    QLocale grouped = QLocale::c(); // "48,000" whatever the user's locale
    grouped.setNumberOptions({});
    return QStringLiteral("A message longer than the gateway's limit of %1 characters was shortened in the "
                          "gateway's copy of this chat. The whole text stays in your local history.")
        .arg(grouped.toString(limit));
}

} // namespace

void AppState::createSession()
{
    ChatSession session;
    session.id = QUuid::createUuid();
    session.title = ChatSession::defaultTitle();
    session.updatedAt = referenceSecondsFrom(now());
    session.totalCostUsd = 0;
    sessions.mutate([&](QList<ChatSession> &list) { list.prepend(session); });
    m_gatewayCopyKnown.insert(session.id); // the gateway has none yet
    selectedSessionID = session.id;
    resetSessionView();
    saveLocalSessions();
    announceAll();
    persistSelectedSession(); // an empty session ends at once
}

void AppState::resetSessionView()
{
    clearDraftAndAnalysis();
    pendingAttachments = {};
}

void AppState::clearDraftAndAnalysis()
{
    if (!draft.isEmpty()) {
        draft.clear();
        draftRevision = draftRevision() + 1;
    }
    preview = std::nullopt;
    showIntelligencePanel = false;
    analysisStatus = AnalysisStatus::idle();
    compareResults = {};
    compareRouteCategory = std::nullopt;
    preferredCompareModel = std::nullopt;
}

QCoro::Task<> AppState::persistSelectedSession()
{
    const auto selected = selectedSessionID();
    if (!selected)
        co_return;
    co_await persistSession(*selected);
}

QCoro::Task<> AppState::persistSession(QUuid id)
{
    if (deletedSessionIDs.contains(id))
        co_return;
    const qsizetype index = sessions::indexOf(sessions(), id);
    if (index < 0 || sessions().at(index).messages.isEmpty())
        co_return;

    // Not de-duplicated: every exchange the user sent stays, paid for as often as sent.
    const ChatSession session = sessions().at(index);
    saveLocalSessions();

    // Behind any older upload of the session; a copy a clear or delete
    // overtook while it waited must not go out after the clear's.
    const quint64 clearMark = m_clearMarks.value(id);
    const auto self = lifetime();
    AsyncQueue uploads = m_sessionUploads[id];
    const auto turn = co_await uploads.turn();
    if (!self || deletedSessionIDs.contains(id) || m_clearMarks.value(id) != clearMark)
        co_return;
    // Never the lossy form of a gateway message without its original: the
    // next upload tries again.
    const auto complete = co_await holdOriginalsForUpload(id);
    if (!self || deletedSessionIDs.contains(id) || m_clearMarks.value(id) != clearMark)
        co_return;
    if (!complete) {
        if (complete.error().kind != Error::Kind::Cancelled && !m_toldUploadHeld.contains(id)) {
            m_toldUploadHeld.insert(id);
            lastError = QStringLiteral("The gateway's copy of \u201c") + session.title
                        + QStringLiteral("\u201d was not updated: its pictures and tool messages could not be fetched "
                                         "from the gateway (")
                        + complete.error().text
                        + QStringLiteral("), and an update without them would delete them there. Your local history "
                                         "keeps the chat; QELT tries again with your next message.");
        }
        co_return;
    }

    SessionUpsertDTO upsert;
    upsert.id = json::uuidTextLower(session.id);
    upsert.title = session.title;
    // A restored message goes back as the gateway gave it: the local copy
    // may lack its images or its dropped messages, and the gateway's must not become that.
    QList<QUuid> newlyShortened;
    const auto originals = m_gatewayOriginals.constFind(id);
    upsert.messages = sessions::uploadMessages(
        session, originals == m_gatewayOriginals.cend() ? nullptr : &*originals,
        [this, &newlyShortened](const ChatMessage &message) {
            payload::Upload sent = payload::uploadForm(message.content, m_gatewayMessageLimit);
            if (sent.cut && !m_toldUploadCut.contains(message.id))
                newlyShortened.append(message.id);
            return APIChatMessage{ChatMessage::roleString(message.role), std::move(sent.text)};
        });
    // Said once per message; an error already shown keeps its place, and the
    // cut is told at a later upload.
    if (!newlyShortened.isEmpty() && m_gatewayMessageLimit && !lastError()) {
        lastError = uploadShortenedNotice(*m_gatewayMessageLimit);
        for (const QUuid &id : newlyShortened)
            m_toldUploadCut.insert(id);
    }
    const bool clearPending = clearedSessionIDs.contains(id); // a clear made during the upload is not done by it
    const QString base = gatewayURL();
    const auto answer = co_await client().upsertSession(base, upsert); // a failure is quiet: the next upsert sends it all again
    // The gateway now holds this copy (a 2xx answer; its body is not needed): a clear made before it is done.
    const bool stored = answer || answer.error().kind == Error::Kind::Decoding;
    if (!self || !stored)
        co_return;
    m_toldUploadHeld.remove(id); // a later hold is news again
    m_gatewayHolds.insert(id);
    m_gatewayCopyKnown.insert(id);
    if (clearPending)
        co_await clearDoneAtGateway(id);
}

QCoro::Task<> AppState::deleteSession(QUuid id)
{
    const auto self = lifetime();
    const QString idText = json::uuidTextLower(id);
    deletedSessionIDs.insert(id);
    persistDeletedSessionIDs();
    const QSet<QString> pictures = generatedImagesLinkedBy(id);
    m_gatewayOriginals.remove(id);
    sessions.mutate([&](QList<ChatSession> &list) { list.removeIf([&](const ChatSession &s) { return s.id == id; }); });
    if (selectedSessionID() == id) {
        selectedSessionID = sessions().isEmpty() ? std::nullopt : std::optional<QUuid>(sessions().first().id);
        resetSessionView();
    }
    saveLocalSessions();
    sweepGeneratedImages(pictures);

    // Behind the session's uploads: one still on its way would otherwise
    // land after the delete and keep the chat on the gateway.
    AsyncQueue uploads = m_sessionUploads[id];
    const auto turn = co_await uploads.turn();
    if (!self)
        co_return;
    const QString base = gatewayURL();
    const auto deleted = co_await client().deleteSession(base, idText);
    if (!self)
        co_return;
    // A gateway without the session has nothing left to delete.
    if (!deleted && sessions::sessionGone(deleted.error())) {
        m_deletesGone.insert(id);
        co_return;
    }
    // Not done yet: the tombstone stays, and every session list that still
    // names the session sends the delete again.
    if (!deleted)
        lastError = deleted.error().text;
}

QCoro::Task<> AppState::retryPendingSessionChanges(QList<SessionSummaryDTO> listed)
{
    const auto self = lifetime();
    const QString base = gatewayURL();
    QSet<QUuid> handled;
    const auto retryClear = [this](QUuid id, QString listedTitle) -> QCoro::Task<> {
        const qsizetype index = sessions::indexOf(sessions(), id);
        if (index >= 0 && !sessions().at(index).messages.isEmpty()) {
            co_await persistSession(id); // what was said since the clear replaces the old copy
            co_return;
        }
        QString title = index >= 0 ? sessions().at(index).title : listedTitle;
        if (title.isEmpty())
            title = ChatSession::defaultTitle();
        co_await clearStoredTranscript(id, title, false);
    };
    for (const SessionSummaryDTO &entry : listed) {
        const auto parsed = json::parseUuid(entry.id);
        if (!parsed)
            continue;
        const QUuid id = *parsed;
        handled.insert(id);
        if (deletedSessionIDs.contains(id) && !m_deletesGone.contains(id)) {
            const auto deleted = co_await client().deleteSession(base, json::uuidTextLower(id));
            if (!self)
                co_return;
            if (!deleted && sessions::sessionGone(deleted.error()))
                m_deletesGone.insert(id); // the gateway has nothing left to delete
        } else if (clearedSessionIDs.contains(id) && !deletedSessionIDs.contains(id)) {
            co_await retryClear(id, entry.title);
            if (!self)
                co_return;
        }
    }
    // The list may name only the first chats: a clear of one it leaves out
    // asks the chat's own detail whether the gateway holds it.
    const QSet<QUuid> cleared = clearedSessionIDs;
    for (const QUuid &id : cleared) {
        if (handled.contains(id) || !clearedSessionIDs.contains(id) || deletedSessionIDs.contains(id))
            continue;
        co_await retryClear(id, QString());
        if (!self)
            co_return;
    }
}

QCoro::Task<Result<void>> AppState::deleteAllSessions()
{
    const auto self = lifetime();
    QList<QUuid> ids;
    for (const ChatSession &session : sessions())
        ids.append(session.id);
    QSet<QString> pictures;
    for (const QUuid &id : ids) {
        deletedSessionIDs.insert(id);
        pictures.unite(generatedImagesLinkedBy(id));
        m_gatewayOriginals.remove(id);
    }
    persistDeletedSessionIDs();
    sessions = {};
    selectedSessionID = std::nullopt;
    resetSessionView();
    saveLocalSessions();
    sweepGeneratedImages(pictures);

    // Behind every upload on its way, as a single delete.
    std::vector<AsyncQueue::Turn> turns;
    turns.reserve(size_t(ids.size()));
    for (const QUuid &id : ids) {
        AsyncQueue uploads = m_sessionUploads[id];
        turns.push_back(co_await uploads.turn());
        if (!self)
            co_return Error::cancelled();
    }
    const QString base = gatewayURL();
    const auto bulk = co_await client().deleteAllSessions(base);
    if (!self)
        co_return Error::cancelled();
    if (bulk)
        co_return Result<void>::success();
    // An older gateway without the bulk route: one at a time. Every session
    // is tried; the first refusal is what the caller hears about.
    std::optional<Error> refused;
    for (const QUuid &id : ids) {
        const QString idText = json::uuidTextLower(id);
        const auto deleted = co_await client().deleteSession(base, idText);
        if (!self)
            co_return Error::cancelled();
        // A 404 is done: the gateway never had it, or it went meanwhile.
        if (!deleted && sessions::sessionGone(deleted.error()))
            m_deletesGone.insert(id);
        else if (!deleted && !refused)
            refused = deleted.error();
    }
    if (refused)
        co_return *refused;
    co_return Result<void>::success();
}

QCoro::Task<> AppState::deleteAllPastSessions()
{
    const auto self = lifetime();
    const Result<void> outcome = co_await deleteAllSessions();
    // Said where the chat window shows errors, even after the preferences
    // closed; a deletion that failed never reads as done.
    if (self && !outcome)
        lastError = outcome.error().text;
}

bool AppState::persistClearedSessionIDs()
{
    QStringList texts;
    for (const QUuid &id : clearedSessionIDs)
        texts.append(json::uuidTextLower(id));
    texts.sort();
    const Result<void> written = defaults().setStringArray(settingkeys::clearedSessionIDs.name(), texts);
    storeSetting(written);
    return bool(written);
}

void AppState::persistDeletedSessionIDs()
{
    QStringList texts;
    for (const QUuid &id : deletedSessionIDs)
        texts.append(json::uuidTextLower(id));
    storeSetting(defaults().setStringArray(settingkeys::deletedSessionIDs.name(), texts));
}

} // namespace qelt
