// The streamed reply, its cost footer, and the transcript edits every feature uses.
#include "models/appstate/AppState.h"

#include "foundation/DateCoding.h"
#include "foundation/InBackground.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "models/rules/InlineImages.h"
#include "models/rules/PayloadCleaning.h"
#include "models/rules/ReplyCost.h"
#include "models/rules/SessionRules.h"

#include "services/QELTAPIClient.h"

#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace qelt {

namespace {

const QString kNoResponse = QStringLiteral("No response received from the model. Try sending again.");

// The transcript line of one tool-progress event; empty when it shows nothing.
QString toolProgressLine(const QString &server, const QString &tool, const QString &phase,
                         const std::optional<QString> &note)
{
    if (phase == u"preparing") {
        return tool == u"connect" ? QStringLiteral("Connecting to ") + server + QStringLiteral("…\n")
                                  : QStringLiteral("Asking model with MCP tools…\n");
    }
    if (phase == u"calling")
        return QStringLiteral("Using ") + server + QStringLiteral(" · ") + tool + QStringLiteral("…\n");
    if (phase == u"progress") {
        const QString trimmed = note.value_or(QString()).trimmed();
        return trimmed.isEmpty() ? QString() : QStringLiteral("  ↳ ") + trimmed + u'\n';
    }
    return {};
}

} // namespace

QCoro::Task<> AppState::streamReply(std::shared_ptr<ReplyStream> reply, QString messageText, ChatRequest request)
{
    const auto self = lifetime();
    const QUuid sessionID = reply->sessionID;
    const QUuid assistantID = reply->assistantID;
    const CancellationToken cancel = reply->cancel;
    m_sendAnswered = cancel.isCancelled();
    // Whole in memory until its pictures are in files, however it ends.
    m_repliesKeptWhole.insert(assistantID, sessionID);
    bool picturesHandedOn = false;
    const auto release = qScopeGuard([this, self, assistantID, &picturesHandedOn] {
        if (self && !picturesHandedOn && m_repliesKeptWhole.remove(assistantID))
            saveLocalSessions();
    });

    const auto onToken = [this, reply](const QString &text) { queueReplyText(reply, text); };
    const auto onStatus = [this, reply](const QString &server, const QString &tool, const QString &phase,
                                        const std::optional<QString> &note) {
        applyToolProgress(*reply, server, tool, phase, note);
    };
    const QString base = gatewayURL();
    auto streamed = co_await client().chatStream(base, request, onToken, onStatus, cancel);
    if (!self)
        co_return;
    // Tokens that arrived before the end are in the transcript before anything else happens.
    flushReplyText(*reply);

    const bool doneArrived = bool(streamed);
    if (streamed) {
        // What "done" says it cost is owed from here: reserved at that, a
        // Stop no longer drops it and quitting before it is counted counts it.
        const StreamDoneEvent &done = streamed.value();
        if (const double cost = resolveActualCost(done.model, done.costUsd, done.inputTokens, done.outputTokens); cost > 0) {
            reply->billed = true;
            m_paidRuns.insert(reply->paidRun, PaidRun{sessionID, cost});
        }
        // "done" arrived: the reply is paid for. Its cost, spend and log entry
        // stand whatever the user does from here; Stop gives up only the rest.
        // It is complete at once; its pictures go to files afterwards, on
        // their own, so neither a costly picture nor a Stop holds the other.
        if (!text::isBlank(placeholderText(sessionID, assistantID)) || reply->sawToken) {
            picturesHandedOn = true;
            co_await completeReply(*reply, messageText, streamed.value());
            co_return;
        }
        if (billedWithoutText(streamed.value())) {
            co_await acceptBilledEmptyReply(*reply, messageText, streamed.value());
            co_return;
        }
        if (cancel.isCancelled()) {
            removeEmptyPlaceholder(sessionID, assistantID);
            co_return;
        }
        streamed = QELTAPIError::stream(kNoResponse);
    }

    const Error error = streamed.error();
    // Ended without "done": the model may have run and billed all the same,
    // so the run counts at its estimate until an answer tells its cost. A
    // status other than success means it never ran; Stop counted it already.
    const bool neverRan = error.status > 0 && (error.status < 200 || error.status > 299);
    if (!doneArrived && !neverRan && !cancel.isCancelled())
        countRunAtEstimate(reply->paidRun);
    if (error.kind == Error::Kind::Cancelled || cancel.isCancelled()) {
        // Stopped or replaced: complete pictures of the partial reply go to
        // files as a finished reply's do.
        co_await persistInlineImages(sessionID, assistantID);
        if (!self)
            co_return;
    }
    if (error.kind == Error::Kind::Cancelled) {
        const QString text = placeholderText(sessionID, assistantID);
        if (!text::isBlank(text))
            recordExchange(messageText, text, selectedModel(), routeModeLabel(), ExchangeLogEntry::Status::cancelled,
                           generationElapsedMs(), std::nullopt);
        updateSession(sessionID, [&](ChatSession &session) {
            session.messages.removeIf([&](const ChatMessage &m) { return m.id == assistantID && m.content.isEmpty(); });
        });
        co_return;
    }
    if (cancel.isCancelled()) {
        removeEmptyPlaceholder(sessionID, assistantID);
        co_return;
    }

    if (!text::isBlank(placeholderText(sessionID, assistantID)) || reply->sawToken) {
        // What arrived is the answer: the break goes to the log, not the footer.
        qWarning("QELT: the reply stream broke after text; the text is kept as the answer: %s",
                 qPrintable(error.text));
        co_await persistInlineImages(sessionID, assistantID);
        if (!self || cancel.isCancelled())
            co_return;
        m_sendAnswered = true;
        clearSendError();
        const QString model = selectedModel();
        applyCostFooter(sessionID, assistantID, model, 0, std::nullopt, std::nullopt);
        recordExchange(messageText, placeholderText(sessionID, assistantID), model, routeModeLabel(),
                       ExchangeLogEntry::Status::completed, lastLatencyMs().value_or(generationElapsedMs()),
                       std::nullopt);
        moveSessionToTop(sessionID);
        co_await finishReply(sessionID);
        co_return;
    }

    if (error.kind == Error::Kind::Refused) {
        // The gateway answered and the client stopped reading it: sending the
        // prompt again would run, and bill, the model a second time.
        lastError = error.text;
        recordExchange(messageText, QString(), selectedModel(), routeModeLabel(), ExchangeLogEntry::Status::error,
                       std::nullopt, error.text);
        updateSession(sessionID, [&](ChatSession &session) {
            session.messages.removeIf([&](const ChatMessage &m) { return m.id == assistantID; });
        });
        co_return;
    }

    // The retry's answer tells the cost; until then the run holds the cap.
    if (!m_paidRuns.contains(reply->paidRun))
        m_paidRuns.insert(reply->paidRun, PaidRun{sessionID, 0.0});
    co_await fallbackReply(*reply, messageText, request);
}

QCoro::Task<> AppState::completeReply(ReplyStream &reply, QString messageText, StreamDoneEvent done)
{
    const QUuid sessionID = reply.sessionID;
    const QUuid assistantID = reply.assistantID;
    // Stopped or replaced after "done": the newer state is not this send's
    // to change, but what the reply cost is counted all the same.
    const bool current = !reply.cancel.isCancelled();
    if (current) {
        m_sendAnswered = true;
        clearSendError();
        lastCacheLabel = done.cached.value_or(false) ? QStringLiteral("cached") : QStringLiteral("not cached");
        if (done.latencyMs)
            lastLatencyMs = *done.latencyMs;
        if (routeMode() == RouteMode::auto_ && !done.model.isEmpty())
            selectedModel = done.model;
    }
    const QString response = placeholderText(sessionID, assistantID);
    const double cost = resolveActualCost(done.model, done.costUsd, done.inputTokens, done.outputTokens);
    applyCostFooter(sessionID, assistantID, done.model, cost, done.inputTokens, done.outputTokens);
    writePicturesOfFinishedReply(sessionID, assistantID);
    accrueDailySpend(settleFooteredRun(sessionID, reply.paidRun, cost));
    recordExchange(messageText, response, done.model, routeModeLabel(), ExchangeLogEntry::Status::completed,
                   done.latencyMs ? done.latencyMs : lastLatencyMs(), std::nullopt);
    moveSessionToTop(sessionID);
    if (current)
        co_await finishReply(sessionID);
    else
        co_await persistSession(sessionID);
}

bool AppState::billedWithoutText(const StreamDoneEvent &done) const
{
    // The model ran and was billed: asking again would pay a second time.
    return resolveActualCost(done.model, done.costUsd, done.inputTokens, done.outputTokens) > 0
           || done.outputTokens.value_or(0) > 0;
}

QCoro::Task<> AppState::acceptBilledEmptyReply(ReplyStream &reply, QString messageText, StreamDoneEvent done)
{
    const QUuid sessionID = reply.sessionID;
    const QUuid assistantID = reply.assistantID;
    const bool current = !reply.cancel.isCancelled();
    if (current)
        m_sendAnswered = true;
    const double cost = resolveActualCost(done.model, done.costUsd, done.inputTokens, done.outputTokens);
    // No text to carry a footer: the session counts it beside its transcript.
    const double spent = settlePaidRun(reply.paidRun, cost);
    accrueDailySpend(spent);
    addSpendBesideTranscript(sessionID, spent);
    if (current)
        lastError = kNoResponse;
    recordExchange(messageText, QString(), done.model, routeModeLabel(), ExchangeLogEntry::Status::error,
                   std::nullopt, kNoResponse);
    updateSession(sessionID, [&](ChatSession &session) {
        session.messages.removeIf([&](const ChatMessage &m) { return m.id == assistantID && m.content.isEmpty(); });
    });
    co_await persistSession(sessionID);
}

QCoro::Task<> AppState::fallbackReply(ReplyStream &reply, QString messageText, ChatRequest request)
{
    const auto self = lifetime();
    const QUuid sessionID = reply.sessionID;
    const QUuid assistantID = reply.assistantID;
    const CancellationToken cancel = reply.cancel;
    const QString base = gatewayURL();
    const QString path = QStringLiteral("/v1/chat");
    const auto answer = co_await client().post<ChatResponseDTO>(base, path, request, cancel);
    if (!self)
        co_return;
    // Stopped or replaced meanwhile: the newer state is not this send's to change.
    if (cancel.isCancelled()) {
        removeEmptyPlaceholder(sessionID, assistantID);
        co_return;
    }
    if (!answer) {
        lastError = answer.error().text;
        recordExchange(messageText, QString(), selectedModel(), routeModeLabel(), ExchangeLogEntry::Status::error,
                       std::nullopt, answer.error().text);
        updateSession(sessionID, [&](ChatSession &session) {
            session.messages.removeIf([&](const ChatMessage &m) { return m.id == assistantID; });
        });
        co_return;
    }

    const ChatResponseDTO &result = answer.value();
    updateSession(sessionID, [&](ChatSession &session) {
        for (ChatMessage &message : session.messages) {
            if (message.id == assistantID)
                message.content = result.message.content;
        }
    });
    co_await persistInlineImages(sessionID, assistantID);
    if (!self)
        co_return;
    // The answer arrived and is paid for: stopped meanwhile, only the newer
    // state is left alone.
    const bool current = !cancel.isCancelled();
    const double cost = resolveActualCost(result.model, result.costUsd, result.inputTokens, result.outputTokens);
    applyCostFooter(sessionID, assistantID, result.model, cost, result.inputTokens, result.outputTokens);
    accrueDailySpend(settleFooteredRun(sessionID, reply.paidRun, cost));
    if (current) {
        if (routeMode() == RouteMode::auto_ && !result.model.isEmpty())
            selectedModel = result.model;
        m_sendAnswered = true;
        clearSendError();
        lastCacheLabel = result.cached ? QStringLiteral("cached") : QStringLiteral("not cached");
        generationPhase = GenerationPhase::streaming;
    }
    const auto placeholder = findMessage(sessionID, assistantID);
    recordExchange(messageText, placeholder ? placeholderText(sessionID, assistantID) : result.message.content,
                   result.model, routeModeLabel(), ExchangeLogEntry::Status::completed,
                   lastLatencyMs().value_or(generationElapsedMs()), std::nullopt);
    if (current)
        co_await finishReply(sessionID);
    else
        co_await persistSession(sessionID);
}

QCoro::Task<> AppState::finishReply(QUuid sessionID)
{
    const auto self = lifetime();
    // The reply's own session goes up, whichever is selected by now.
    co_await persistSession(sessionID);
    if (!self)
        co_return;
    co_await refreshHealth(true);
}

void AppState::queueReplyText(const std::shared_ptr<ReplyStream> &reply, const QString &text)
{
    reply->sawToken = true;
    reply->pending += text;
    if (reply->flushQueued)
        return;
    // One transcript change per event-loop turn, however many tokens came in it.
    reply->flushQueued = true;
    QTimer::singleShot(0, this, [this, reply] { flushReplyText(*reply); });
}

void AppState::flushReplyText(ReplyStream &reply)
{
    reply.flushQueued = false;
    if (reply.pending.isEmpty())
        return;
    const QString text = std::exchange(reply.pending, QString());
    const auto found = findMessage(reply.sessionID, reply.assistantID);
    if (!found)
        return;
    if (generationPhase() == GenerationPhase::thinking && !reply.cancel.isCancelled())
        generationPhase = GenerationPhase::streaming;
    sessions.mutate([&](QList<ChatSession> &list) { list[found->first].messages[found->second].content += text; });
}

void AppState::applyToolProgress(ReplyStream &reply, const QString &server, const QString &tool,
                                 const QString &phase, const std::optional<QString> &note)
{
    flushReplyText(reply);
    const auto found = findMessage(reply.sessionID, reply.assistantID);
    if (!found)
        return;
    if (generationPhase() == GenerationPhase::thinking && !reply.cancel.isCancelled())
        generationPhase = GenerationPhase::streaming;
    const QString line = toolProgressLine(server, tool, phase, note);
    if (line.isEmpty() || sessions().at(found->first).messages.at(found->second).content.contains(line))
        return;
    sessions.mutate([&](QList<ChatSession> &list) { list[found->first].messages[found->second].content += line; });
}

std::optional<std::pair<qsizetype, qsizetype>> AppState::findMessage(QUuid sessionID, QUuid messageID) const
{
    const qsizetype s = sessions::indexOf(sessions(), sessionID);
    if (s < 0)
        return std::nullopt;
    const auto &messages = sessions().at(s).messages;
    // A reply being written is nearly always the last message.
    for (qsizetype m = messages.size() - 1; m >= 0; --m) {
        if (messages.at(m).id == messageID)
            return std::pair{s, m};
    }
    return std::nullopt;
}

QString AppState::placeholderText(QUuid sessionID, QUuid assistantID) const
{
    const auto found = findMessage(sessionID, assistantID);
    return found ? sessions().at(found->first).messages.at(found->second).content : QString();
}

void AppState::removeEmptyPlaceholder(QUuid sessionID, QUuid assistantID)
{
    const auto found = findMessage(sessionID, assistantID);
    if (!found || !sessions().at(found->first).messages.at(found->second).content.isEmpty())
        return;
    sessions.mutate([&](QList<ChatSession> &list) { list[found->first].messages.removeAt(found->second); });
    saveLocalSessions();
}

void AppState::moveSessionToTop(QUuid sessionID)
{
    const qsizetype index = sessions::indexOf(sessions(), sessionID);
    if (index < 0)
        return;
    const double stamp = referenceSecondsFrom(now());
    sessions.mutate([&](QList<ChatSession> &list) {
        ChatSession session = list.takeAt(index);
        session.updatedAt = stamp;
        list.prepend(std::move(session));
    });
    saveLocalSessions();
}

QString AppState::routeModeLabel() const
{
    switch (routeMode()) {
    case RouteMode::auto_:
        return QStringLiteral("Auto");
    case RouteMode::manual:
        return QStringLiteral("Manual");
    case RouteMode::compare:
        break;
    }
    return QStringLiteral("Judge");
}

void AppState::endGenerationTracking(std::optional<QString> error)
{
    generationTimerTask.cancel();
    if (generationElapsedMs() >= 1)
        lastLatencyMs = generationElapsedMs();
    generationPhase = GenerationPhase::idle;
    isSending = false;
    sessions.mutate([](QList<ChatSession> &) {});
    saveLocalSessions();
    if (error)
        lastError = *error;
}

void AppState::clearSendError()
{
    if (lastErrorIsSendRefusal())
        return;
    lastError = m_cutAReply ? std::optional<QString>(QStringLiteral("Generation stopped")) : std::nullopt;
}

void AppState::stopGeneration()
{
    sendTask.cancel();
    endGenerationTracking(QStringLiteral("Generation stopped"));
    // A send waiting for an answer ends with the refusal.
    if (budgetConfirmContinuation.isOpen()) {
        budgetConfirmMessage = std::nullopt;
        budgetConfirmContinuation.decline();
    }
    if (contextLimitContinuation.isOpen()) {
        contextLimitMessage = std::nullopt;
        contextLimitContinuation.decline();
    }
}

void AppState::updateSession(QUuid id, const std::function<void(ChatSession &)> &change)
{
    const qsizetype index = sessions::indexOf(sessions(), id);
    if (index < 0)
        return;
    const double stamp = referenceSecondsFrom(now());
    sessions.mutate([&](QList<ChatSession> &list) {
        ChatSession session = list.takeAt(index);
        change(session);
        session.updatedAt = stamp;
        list.prepend(std::move(session));
    });
    saveLocalSessions();
}

std::optional<QUuid> AppState::appendLocalAssistantNote(const QString &text)
{
    if (!selectedSessionID())
        createSession();
    const auto selected = selectedSessionID();
    if (!selected)
        return std::nullopt;
    const QUuid id = QUuid::createUuid();
    updateSession(*selected, [&](ChatSession &session) {
        session.messages.append(ChatMessage{id, ChatMessage::Role::assistant, text});
    });
    return id;
}

void AppState::updateLastAssistantNote(QUuid id, const QString &text)
{
    const auto selected = selectedSessionID();
    if (!selected)
        return;
    for (qsizetype s = 0; s < sessions().size(); ++s) {
        if (sessions().at(s).id != *selected)
            continue;
        const auto &messages = sessions().at(s).messages;
        for (qsizetype m = 0; m < messages.size(); ++m) {
            if (messages.at(m).id == id) {
                sessions.mutate([&](QList<ChatSession> &list) { list[s].messages[m].content = text; });
                saveLocalSessions();
                return;
            }
        }
        return;
    }
}

double AppState::resolveActualCost(const QString &model, std::optional<double> reportedCost,
                                   std::optional<qint64> inputTokens, std::optional<qint64> outputTokens) const
{
    const auto price = modelPricingByID().constFind(model);
    return replycost::resolve(price == modelPricingByID().constEnd() ? nullptr : &*price, reportedCost, inputTokens,
                              outputTokens, webSearchEnabled());
}

void AppState::applyActualCost(QUuid sessionID, QUuid assistantID, const QString &model,
                               std::optional<double> reportedCost, std::optional<qint64> inputTokens,
                               std::optional<qint64> outputTokens)
{
    applyCostFooter(sessionID, assistantID, model, resolveActualCost(model, reportedCost, inputTokens, outputTokens),
                    inputTokens, outputTokens);
}

void AppState::applyCostFooter(QUuid sessionID, QUuid assistantID, const QString &model, double cost,
                               std::optional<qint64> inputTokens, std::optional<qint64> outputTokens)
{
    updateSession(sessionID, [&](ChatSession &session) {
        for (ChatMessage &message : session.messages) {
            if (message.id != assistantID)
                continue;
            if (text::isBlank(message.content))
                return;
            message.content = ChatMessage::stripActualCostFooter(message.content)
                              + ChatMessage::formatActualCostFooter(cost, model, inputTokens, outputTokens);
            session.recomputeTotalCost();
            return;
        }
    });
}

QCoro::Task<> AppState::writePicturesOfFinishedReply(QUuid sessionID, QUuid assistantID)
{
    const auto self = lifetime();
    // Whole in memory until its pictures are in files.
    m_repliesKeptWhole.insert(assistantID, sessionID);
    const auto release = qScopeGuard([this, self, assistantID] {
        if (self && m_repliesKeptWhole.remove(assistantID))
            saveLocalSessions();
    });
    const bool linked = co_await persistInlineImages(sessionID, assistantID);
    if (!self || !linked)
        co_return;
    // The gateway took the finished reply with its pictures left out.
    co_await persistSession(sessionID);
}

QCoro::Task<bool> AppState::persistInlineImages(QUuid sessionID, QUuid assistantID)
{
    const auto self = lifetime();
    const auto found = findMessage(sessionID, assistantID);
    if (!found)
        co_return false;
    const QString content = sessions().at(found->first).messages.at(found->second).content;
    if (!text::containsLiteral(content, u"data:image/"))
        co_return false;
    const auto turn = co_await m_generatedImagesQueue->turn();
    if (!self)
        co_return false;
    // Decoding, hashing and writing a large reply would hold the window, and
    // so would copying its text. A cost footer stays last, after any note of
    // pictures not saved.
    const QString directory = generatedImagesDir();
    inlineimages::Limits limits;
    limits.spent = m_spentPictures;
    const auto rewriting = inBackground([content, directory, limits] {
        QString body = ChatMessage::stripActualCostFooter(content);
        if (!content.startsWith(body))
            body = content;
        return inlineimages::rewriteToFiles(body, directory, limits) + content.mid(body.size());
    });
    const QString rewritten = co_await rewriting;
    if (!self || rewritten == content)
        co_return false;
    // Edited or removed meanwhile: the newer text stays. A save made
    // meanwhile may have put the storage form in its place: not an edit.
    const auto current = findMessage(sessionID, assistantID);
    if (!current)
        co_return false;
    const QString &shown = sessions().at(current->first).messages.at(current->second).content;
    if (shown != content && shown != payload::storageForm(content))
        co_return false;
    sessions.mutate(
        [&](QList<ChatSession> &list) { list[current->first].messages[current->second].content = rewritten; });
    m_repliesKeptWhole.remove(assistantID);
    saveLocalSessions();
    co_return true;
}

QString AppState::generatedImagesDir() const
{
    const QString folder = dataFolder() + QStringLiteral("/GeneratedImages");
    // Made on every read; a failure shows later as images left inline.
    (void)paths::ensurePrivateFolder(folder);
    return folder;
}

} // namespace qelt
