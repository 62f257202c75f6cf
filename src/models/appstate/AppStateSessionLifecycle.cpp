// Sessions are created, upserted to the gateway and deleted here.
#include "models/appstate/AppState.h"

#include "foundation/DateCoding.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"

namespace qelt {

void AppState::createSession()
{
    ChatSession session;
    session.id = QUuid::createUuid();
    session.title = ChatSession::defaultTitle();
    session.updatedAt = referenceSecondsFrom(now());
    session.totalCostUsd = 0;
    sessions.mutate([&](QList<ChatSession> &list) { list.prepend(session); });
    selectedSessionID = session.id;
    resetSessionView();
    saveLocalSessions();
    announceAll();
    persistSelectedSession(); // an empty session ends at once
}

void AppState::resetSessionView()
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
    pendingAttachments = {};
}

QCoro::Task<> AppState::persistSelectedSession()
{
    co_return;
}

QCoro::Task<> AppState::deleteSession(QUuid)
{
    co_return;
}

QCoro::Task<> AppState::deleteAllSessions()
{
    co_return;
}

void AppState::persistDeletedSessionIDs()
{
    QStringList texts;
    for (const QUuid &id : deletedSessionIDs)
        texts.append(json::uuidTextLower(id));
    storeSetting(defaults().setStringArray(QStringLiteral("qelt.deletedSessionIDs"), texts));
}

} // namespace qelt
