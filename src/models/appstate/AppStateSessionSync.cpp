// The gateway's session history merged into the local sessions.
#include "models/appstate/AppState.h"

#include "models/rules/SessionRules.h"

namespace qelt {

QCoro::Task<> AppState::loadSessions(int)
{
    co_return;
}

QList<ChatSession> AppState::mergeSessions(const QList<ChatSession> &local, const QList<ChatSession> &)
{
    return local;
}

ChatSession AppState::preferredSession(const ChatSession &a, const ChatSession &)
{
    return a;
}

void AppState::reconcileSelection()
{
    const auto selection = sessions::reconciledSelection(selectedSessionID(), sessions());
    if (selection != selectedSessionID())
        selectedSessionID = selection;
}

} // namespace qelt
