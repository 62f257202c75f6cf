// Context gate, system prompt and the history sent to the model.
#include "models/appstate/AppState.h"

#include "services/QELTAPIClient.h"

#include <QPointer>

#include <algorithm>
#include <climits>

namespace qelt {

QCoro::Task<> AppState::refreshContextLimits()
{
    QPointer<AppState> self(this);
    const auto limits = co_await client().contextLimits(gatewayURL());
    if (!self || !limits)
        co_return; // the limits stay as they are
    if (limits.value().maxTotalChars > 0)
        ChatSession::maxContextChars = int(std::min<qint64>(limits.value().maxTotalChars, INT_MAX));
    if (limits.value().maxMessageChars > 0)
        ChatSession::maxMessageChars = int(std::min<qint64>(limits.value().maxMessageChars, INT_MAX));
    announceAll(); // the limits are shown but not observable themselves
}

QCoro::Task<bool> AppState::passContextGate(QString)
{
    co_return true;
}

QCoro::Task<ContextLimitDecision> AppState::requestContextLimitConfirmation(QString)
{
    co_return ContextLimitDecision::cancel;
}

void AppState::respondToContextLimit(ContextLimitDecision)
{
}

QString AppState::activeSystemPromptForAPI() const
{
    return QString();
}

void AppState::setSystemPromptEnabled(bool)
{
}

void AppState::updateSystemPromptDraft(const QString &)
{
}

void AppState::restoreDefaultSystemPrompt()
{
}

void AppState::saveSystemPrompt()
{
}

QString AppState::systemPromptShadowText() const
{
    return QString();
}

void AppState::persistSystemPromptText()
{
}

QList<APIChatMessage> AppState::messagesForAPI(const QList<ChatMessage> &) const
{
    return {};
}

void AppState::recordExchange(const QString &, const QString &, const QString &, const QString &,
                              ExchangeLogEntry::Status, std::optional<qint64>, std::optional<QString>)
{
}

int AppState::estimateTokens(const QString &)
{
    return 0;
}

} // namespace qelt
