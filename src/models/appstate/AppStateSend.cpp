// The send pipeline: from the prompt to the request.
#include "models/appstate/AppState.h"

#include "foundation/Json.h"
#include "foundation/Text.h"
#include "foundation/SettingsKeys.h"
#include "foundation/UserDefaults.h"
#include "models/rules/SessionRules.h"
#include "services/LocalGuardrailScanner.h"

#include <QElapsedTimer>

namespace qelt {

namespace {

constexpr int kTitleLength = 42;
constexpr std::chrono::milliseconds kTickerStep{100};

QString firstCharacters(const QString &text, int count)
{
    return text.left(text::graphemesForward(text, 0, count));
}

// "\n\n[Attached: a.png, b.pdf]", without the blank line after an empty prompt.
QString attachmentSuffix(const QList<PendingAttachment> &attachments, bool afterPrompt)
{
    if (attachments.isEmpty())
        return {};
    QStringList names;
    for (const PendingAttachment &attachment : attachments)
        names.append(attachment.filename);
    return (afterPrompt ? QStringLiteral("\n\n") : QString()) + QStringLiteral("[Attached: ")
           + names.join(QStringLiteral(", ")) + u']';
}

} // namespace

void AppState::send(std::optional<QString> promptOverride)
{
    if (!promptOverride) {
        const QString trimmed = draft.trimmed();
        if (trimmed.startsWith(u'/') && handleSlashCommand(trimmed))
            return;
        // Return in an empty input must not stop the reply that is running.
        if (trimmed.isEmpty() && attachmentsForSend().isEmpty())
            return;
    }
    // Cutting the run still out would pay for it and for this one: refused,
    // the run goes on.
    if (paidRunHoldsSession()) {
        m_sendRefusal = runStillAnsweredText();
        lastError = m_sendRefusal;
        return;
    }
    m_sendRefusal = std::nullopt;
    // A send still waiting for its answer is cut: what arrived stays, and
    // the user is told as Stop tells it.
    m_cutAReply = isSending() && !m_sendAnswered;
    m_sendAnswered = true;
    sendTask.cancel();
    previewTask.cancel();
    isSending = true;
    ++m_sendsBegun;
    clearSendError();
    beginGenerationTracking();
    sendTask.start([this, promptOverride](CancellationToken token) { return performSend(promptOverride, token); });
}

bool AppState::lastErrorIsSendRefusal() const
{
    return m_sendRefusal && lastError() == m_sendRefusal;
}

QList<PendingAttachment> AppState::attachmentsForSend() const
{
    // A Judge request cannot carry files: they wait for the next chat send.
    return routeMode() == RouteMode::compare ? QList<PendingAttachment>() : pendingAttachments();
}

void AppState::beginGenerationTracking()
{
    generationPhase = GenerationPhase::thinking;
    generationElapsedMs = 0;
    QElapsedTimer started;
    started.start();
    generationTimerTask.start([this, started](CancellationToken token) { return tickGeneration(started, token); });
}

QCoro::Task<> AppState::tickGeneration(QElapsedTimer started, CancellationToken token)
{
    const auto self = lifetime();
    while (self && !token.isCancelled()) {
        generationElapsedMs = started.elapsed();
        const bool slept = co_await cancellableSleep(kTickerStep, token);
        if (!slept)
            co_return;
    }
}

QCoro::Task<> AppState::performSend(std::optional<QString> promptOverride, CancellationToken cancel)
{
    const auto self = lifetime();
    // Every exit ends the tracking of this send, unless a Stop or a newer
    // send has taken the tracking over.
    const auto close = [&] {
        if (self && isSending() && !cancel.isCancelled())
            endGenerationTracking(std::nullopt);
    };

    // The input is rewritten or cleared below only while it still holds what
    // this send put there: what the user types while the send waits stays.
    QString inInput = draft;
    QString prompt = (promptOverride ? *promptOverride : inInput).trimmed();
    if (prompt.isEmpty() && attachmentsForSend().isEmpty()) {
        close();
        co_return;
    }
    localGuardrailStatusMessage = std::nullopt;

    if (!prompt.isEmpty() && (localGuardrailSensitiveInfo() || localGuardrailPromptInjection())) {
        // The scan of the typing pause before is reused for the same text.
        const auto scanning =
            m_guardrailScan.scan(prompt, localGuardrailSensitiveInfo(), localGuardrailPromptInjection(), cancel);
        const GuardrailScan::Answer answer = co_await scanning;
        if (!self)
            co_return;
        // No answer only once this send was given up.
        if (cancel.isCancelled() || !answer) {
            close();
            co_return;
        }
        const LocalGuardrailScanner::Result &guarded = *answer;
        if (guarded.blocked()) {
            endGenerationTracking(guarded.blockMessage());
            co_return;
        }
        if (guarded.didRedact()) {
            prompt = guarded.text;
            localGuardrailStatusMessage = guarded.redactSummary();
            if (!promptOverride && draft == inInput && draft != prompt) {
                draft = prompt;
                draftRevision = draftRevision() + 1;
                inInput = prompt;
            }
        }
    }
    if (!prompt.isEmpty())
        recordPromptHistory(prompt);
    if (promptOverride && draft == inInput && draft != prompt) {
        draft = prompt;
        draftRevision = draftRevision() + 1;
        inInput = prompt;
    }

    // A countdown still running is dropped; the gateway then skips its own judgement.
    const AnalysisStatus status = analysisStatus();
    const bool countdownRunning = status.kind == AnalysisStatus::Kind::analysing && status.secondsRemaining > 0;
    if (countdownRunning) {
        isPreviewing = false;
        preview = std::nullopt;
        showIntelligencePanel = false;
        analysisStatus = AnalysisStatus::idle();
        estimatedLatencyMs = std::nullopt;
    } else if (!prompt.isEmpty() && (!preview() || status.kind != AnalysisStatus::Kind::ready)) {
        co_await runPreview(false, false, cancel);
        if (!self)
            co_return;
        if (cancel.isCancelled()) {
            close();
            co_return;
        }
    }

    clearSendError();
    const bool budgetPassed = co_await passBudgetGate(cancel);
    if (!self)
        co_return;
    // A send stopped while its question was open ends with the answer.
    if (!budgetPassed || cancel.isCancelled()) {
        close();
        co_return;
    }
    // What the run is held at until its cost is known (the analysis goes below).
    const double estimate = estimateOutgoingCostUsd();
    const bool contextPassed = co_await passContextGate(prompt);
    if (!self)
        co_return;
    if (!contextPassed || cancel.isCancelled()) {
        close();
        co_return;
    }

    const std::optional<QString> typedMeanwhile = draft != inInput ? std::optional<QString>(draft) : std::nullopt;
    const auto keepTyped = [&] {
        if (typedMeanwhile && draft != *typedMeanwhile) {
            draft = *typedMeanwhile;
            draftRevision = draftRevision() + 1;
        }
    };

    if (!selectedSessionID()) {
        // A new session clears the input; the files chosen for this send stay.
        const QList<PendingAttachment> attachments = pendingAttachments();
        createSession();
        pendingAttachments = attachments;
        keepTyped();
    }
    const auto selected = selectedSessionID();
    if (!selected) {
        close();
        co_return;
    }
    const QUuid sessionID = *selected;

    const QList<PendingAttachment> attachments = attachmentsForSend();
    const QString messageText = prompt + attachmentSuffix(attachments, !prompt.isEmpty());
    lastUserPromptForPrefer = prompt.isEmpty() ? messageText : prompt;
    const QString titleSource = !prompt.isEmpty()            ? prompt
                                : !attachments.isEmpty() ? attachments.first().filename
                                                         : QStringLiteral("Attachment");
    updateSession(sessionID, [&](ChatSession &session) {
        session.messages.append(ChatMessage{QUuid::createUuid(), ChatMessage::Role::user, messageText});
        if (session.title == ChatSession::defaultTitle())
            session.title = firstCharacters(titleSource, kTitleLength);
    });

    qsizetype index = sessions::indexOf(sessions(), sessionID);
    if (index < 0) {
        close();
        co_return;
    }
    if (!typedMeanwhile && !draft.isEmpty()) {
        draft.clear();
        draftRevision = draftRevision() + 1;
    }
    if (!attachments.isEmpty())
        pendingAttachments = {};

    const QString manualModel = defaults().string(settingkeys::lastModel.name()).value_or(defaultModel());

    const bool cacheEligible = preview() && preview()->cache.eligible;
    clearDraftAndAnalysis(); // the draft is empty already, or holds what was typed meanwhile
    keepTyped();
    lastCacheLabel = cacheEligible ? QStringLiteral("not cached") : QStringLiteral("not eligible");

    const QList<APIChatMessage> history = messagesForAPI(sessions().at(index).messages);
    if (cancel.isCancelled()) {
        close();
        co_return;
    }

    if (routeMode() == RouteMode::compare) {
        // Stop does not end a Judge run: it stays reserved until its answers arrive.
        const quint64 paidRun = reservePaidRun(sessionID, estimate);
        co_await sendCompare(sessionID, int(index), history, cancel, paidRun);
        if (!self)
            co_return;
        settlePaidRun(paidRun);
        close();
        co_return;
    }
    if (routeMode() == RouteMode::manual)
        selectedModel = manualModel;

    const QUuid assistantID = QUuid::createUuid();
    updateSession(sessionID, [&](ChatSession &session) {
        session.messages.append(ChatMessage{assistantID, ChatMessage::Role::assistant, QString()});
    });
    if (sessions::indexOf(sessions(), sessionID) < 0) {
        close();
        co_return;
    }

    ChatRequest request;
    request.messages = history;
    if (routeMode() == RouteMode::manual)
        request.model = selectedModel();
    request.temperature = temperature();
    for (const PendingAttachment &attachment : attachments)
        request.attachments.append(AttachmentDTO::fromData(attachment.filename, attachment.mimeType, attachment.data));
    request.routeMode = routeMode();
    request.useCache = true;
    request.sessionId = json::uuidTextLower(sessionID);
    request.routingProfile = routingProfile().toAPI();
    request.webSearch = webSearchEnabled();
    request.skipAutoJudgement = countdownRunning;
    request.mcpServers = mcpServersForRequest();

    auto reply = std::make_shared<ReplyStream>();
    reply->sessionID = sessionID;
    reply->assistantID = assistantID;
    reply->cancel = cancel;
    reply->paidRun = reservePaidRun(sessionID, estimate);
    // Stop aborts the transfer at once; the providers bill what ran, so
    // the run counts at its estimate unless its cost is known already.
    const auto aborted = cancel.onCancel(this, [this, reply] {
        if (!reply->billed)
            countRunAtEstimate(reply->paidRun);
    });
    co_await streamReply(reply, messageText, request);
    if (!self)
        co_return;
    QObject::disconnect(aborted);
    settlePaidRun(reply->paidRun);
    close();
}

} // namespace qelt
