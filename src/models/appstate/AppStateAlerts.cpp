// The answers to the main window's questions, one each, and "Delete everything".
#include "models/appstate/AppState.h"

namespace qelt {

QString AppState::resetCompleteNote()
{
    return QStringLiteral("**Reset complete** — all sessions and Learning entries were cleared.");
}

std::optional<QString> AppState::resetFailureText(const ResetOutcome &outcome)
{
    // Both halves are told: a store that failed after the sessions went must
    // not read as if nothing had been deleted.
    const QString sessionsFailed = QStringLiteral("the sessions could not be deleted: ");
    const QString storeFailed = QStringLiteral("the Learning store could not be cleared: ");
    const bool sessionsOk = outcome.sessionsDeleted.ok();
    const bool storeOk = outcome.storeDeleted.ok();
    if (sessionsOk && storeOk)
        return std::nullopt;
    if (sessionsOk)
        return QStringLiteral("Sessions deleted; ") + storeFailed + outcome.storeDeleted.error().text;
    if (storeOk)
        return QStringLiteral("Learning store cleared; ") + sessionsFailed + outcome.sessionsDeleted.error().text;
    return QStringLiteral("The sessions could not be deleted: ") + outcome.sessionsDeleted.error().text
           + QStringLiteral("; ") + storeFailed + outcome.storeDeleted.error().text;
}

void AppState::answerAlert(AlertQuestion question, AlertChoice choice)
{
    // Exactly one answer: a second one would meet whatever question the
    // first answer's work raised meanwhile.
    switch (question) {
    case AlertQuestion::budget:
        respondToBudgetConfirm(choice == AlertChoice::sendAnyway);
        return;
    case AlertQuestion::contextLimit:
        if (choice == AlertChoice::startNewSession)
            respondToContextLimit(ContextLimitDecision::newSession);
        else if (choice == AlertChoice::continueSending)
            respondToContextLimit(ContextLimitDecision::proceed);
        else
            respondToContextLimit(ContextLimitDecision::cancel);
        return;
    case AlertQuestion::reset:
        if (choice == AlertChoice::deleteEverything)
            resetEverything(); // runs on; the question closes meanwhile
        showResetConfirmation = false;
        return;
    case AlertQuestion::update:
        respondToUpdateConfirm(choice == AlertChoice::upgrade);
        return;
    case AlertQuestion::sessionCache:
        sessionCacheAlertMessage = std::nullopt;
        if (choice == AlertChoice::clearCache)
            clearSessionCache();
        else if (choice == AlertChoice::compactCache)
            compactSessionCache(false);
        return;
    case AlertQuestion::storage:
        storageAlertMessage = std::nullopt;
        return;
    }
}

QCoro::Task<ResetOutcome> AppState::resetEverything()
{
    const auto self = lifetime();
    lastError = std::nullopt;
    ResetOutcome outcome;
    outcome.sessionsDeleted = co_await deleteAllSessions();
    if (!self)
        co_return outcome;
    outcome.storeDeleted = co_await clearLearningStore(true);
    if (!self)
        co_return outcome;
    // Judged by its own two results: an error written meanwhile by other
    // work (an analysis of a typed draft, say) neither hides the note nor is
    // taken for a failed deletion.
    if (const std::optional<QString> failed = resetFailureText(outcome))
        lastError = *failed;
    else
        appendLocalAssistantNote(resetCompleteNote());
    co_return outcome;
}

} // namespace qelt
