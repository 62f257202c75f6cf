// Context gate, system prompt and the history sent to the model.
#include "models/appstate/AppState.h"

#include "foundation/SettingsKeys.h"
#include "foundation/UserDefaults.h"
#include "models/rules/ContextRules.h"
#include "models/rules/SessionRules.h"
#include "models/rules/SystemPrompt.h"
#include "services/QELTAPIClient.h"


#include <algorithm>
#include <climits>

namespace qelt {

namespace {

constexpr int kExchangeLogLength = 20;

} // namespace

QCoro::Task<> AppState::refreshContextLimits()
{
    const auto self = lifetime();
    const QString base = gatewayURL();
    const auto limits = co_await client().contextLimits(base);
    if (!self || !limits)
        co_return; // the limits stay as they are
    if (limits.value().maxTotalChars > 0)
        ChatSession::maxContextChars = int(std::min<qint64>(limits.value().maxTotalChars, INT_MAX));
    if (limits.value().maxMessageChars > 0) {
        ChatSession::maxMessageChars = int(std::min<qint64>(limits.value().maxMessageChars, INT_MAX));
        m_gatewayMessageLimit = ChatSession::maxMessageChars; // what the session upload is cut to
    }
    announceAll(); // the limits are shown but not observable themselves
}

QCoro::Task<bool> AppState::passContextGate(QString newUserText)
{
    const auto self = lifetime();
    const auto selected = selectedSessionID();
    if (!selected)
        co_return true;
    const qsizetype index = sessions::indexOf(sessions(), *selected);
    if (index < 0 || contextWarnAcknowledged.contains(*selected))
        co_return true;

    const qint64 total = context::contextTotal(sessions().at(index).messages, newUserText, activeSystemPromptForAPI(),
                                               ChatSession::maxMessageChars);
    const auto question = context::limitQuestion(total, ChatSession::maxContextChars);
    if (!question)
        co_return true;

    const ContextLimitDecision decision = co_await requestContextLimitConfirmation(*question);
    if (!self)
        co_return false;
    switch (decision) {
    case ContextLimitDecision::proceed:
        contextWarnAcknowledged.insert(*selected);
        co_return true;
    case ContextLimitDecision::newSession: {
        const QList<PendingAttachment> attachments = pendingAttachments();
        createSession();
        if (draft != newUserText) {
            draft = newUserText;
            draftRevision = draftRevision() + 1;
        }
        pendingAttachments = attachments;
        co_return false;
    }
    case ContextLimitDecision::cancel:
        break;
    }
    co_return false;
}

QCoro::Task<ContextLimitDecision> AppState::requestContextLimitConfirmation(QString message)
{
    const ContextLimitDecision decision = co_await openQuestion(contextLimitContinuation, contextLimitMessage, message);
    co_return decision;
}

void AppState::respondToContextLimit(ContextLimitDecision decision)
{
    contextLimitMessage = std::nullopt;
    contextLimitContinuation.answer(decision);
}

QString AppState::activeSystemPromptForAPI() const
{
    return systemprompt::activePrompt(systemPromptEnabled(), systemPrompt());
}

void AppState::setSystemPromptEnabled(bool on)
{
    if (on) {
        systemPromptEnabled = true;
        storeSetting(defaults().setBool(settingkeys::systemPromptEnabled.name(), true));
        if (systemprompt::isBlank(systemPrompt())) {
            systemPrompt = systemprompt::defaultPrompt();
            persistSystemPromptText();
        }
    } else {
        persistSystemPromptText();
        systemPromptEnabled = false;
        storeSetting(defaults().setBool(settingkeys::systemPromptEnabled.name(), false));
    }
    systemPromptDirty = false;
    if (!systemprompt::isBlank(draft))
        schedulePreview(); // the analysis sees the new system prompt
}

void AppState::updateSystemPromptDraft(const QString &text)
{
    systemPrompt = text;
    systemPromptDirty = systemPrompt() != systemPromptBaseline;
    if (!systemprompt::isBlank(draft))
        schedulePreview();
}

void AppState::restoreDefaultSystemPrompt()
{
    systemPrompt = systemprompt::defaultPrompt();
    systemPromptDirty = systemPrompt() != systemPromptBaseline;
    if (!systemprompt::isBlank(draft))
        schedulePreview();
}

void AppState::saveSystemPrompt()
{
    persistSystemPromptText();
    storeSetting(defaults().setBool(settingkeys::systemPromptEnabled.name(), systemPromptEnabled()));
    systemPromptDirty = false;
    if (!systemprompt::isBlank(draft))
        schedulePreview();
}

QString AppState::systemPromptShadowText() const
{
    return systemprompt::isBlank(systemPrompt()) ? systemprompt::defaultPrompt() : systemPrompt();
}

void AppState::persistSystemPromptText()
{
    storeSetting(defaults().setString(settingkeys::systemPrompt.name(), systemPrompt()));
    systemPromptBaseline = systemPrompt();
}

QList<APIChatMessage> AppState::messagesForAPI(const QList<ChatMessage> &messages) const
{
    return context::messagesForAPI(messages, activeSystemPromptForAPI());
}

void AppState::recordExchange(const QString &prompt, const QString &response, const QString &model,
                              const QString &mode, ExchangeLogEntry::Status status, std::optional<qint64> latencyMs,
                              std::optional<QString> errorMessage)
{
    ExchangeLogEntry entry;
    entry.id = QUuid::createUuid();
    entry.timestamp = now();
    entry.prompt = prompt;
    entry.response = response;
    entry.model = model;
    entry.mode = mode;
    entry.status = status;
    entry.latencyMs = latencyMs;
    entry.errorMessage = std::move(errorMessage);
    exchangeLog.mutate([&](QList<ExchangeLogEntry> &log) {
        log.prepend(std::move(entry));
        if (log.size() > kExchangeLogLength)
            log.resize(kExchangeLogLength); // the oldest go
    });
}

int AppState::estimateTokens(const QString &text)
{
    return context::estimateTokens(text);
}

} // namespace qelt
