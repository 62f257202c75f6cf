#include "views/shell/ResetSequence.h"

#include "models/appstate/AppState.h"

namespace qelt {

QString resetCompleteNote()
{
    return QStringLiteral("**Reset complete** — all sessions and Learning entries were cleared.");
}

QCoro::Task<> resetEverything(AppState *state)
{
    // Taken while the state is surely alive; checked after every wait.
    const AppState::Lifetime alive = state->lifetime();
    state->lastError = std::nullopt;
    const Result<void> sessionsDeleted = co_await state->deleteAllSessions();
    if (!alive)
        co_return;
    // Sets lastError itself when the gateway refuses.
    co_await state->deleteAllStoreRecords(true);
    if (!alive)
        co_return;
    if (!sessionsDeleted) {
        state->lastError = sessionsDeleted.error().text;
        co_return;
    }
    if (state->lastError())
        co_return;
    state->appendLocalAssistantNote(resetCompleteNote());
}

} // namespace qelt
