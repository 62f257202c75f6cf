// Judge mode: several models answer, the user prefers one.
#include "models/appstate/AppState.h"

#include "foundation/Json.h"
#include "foundation/Text.h"
#include "models/rules/SessionRules.h"
#include "services/QELTAPIClient.h"

#include <algorithm>

namespace qelt {

namespace {

constexpr qsizetype kLoggedContentLength = 240;
constexpr double kSeededAccuracy = 0.8;

// "openai/gpt-4.1" -> "gpt-4.1": the last non-empty piece of the id.
QString modelLeaf(const QString &model)
{
    const QStringList pieces = model.split(u'/', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? model : pieces.last();
}

QString judgeLogResponse(const QList<CompareResultDTO> &results)
{
    QStringList pieces;
    for (const CompareResultDTO &result : results) {
        const QString head = result.content.left(text::graphemesForward(result.content, 0, kLoggedContentLength));
        pieces.append(u'[' + modelLeaf(result.model) + QStringLiteral("] ") + head);
    }
    return pieces.join(QStringLiteral("\n\n---\n\n"));
}

} // namespace

QCoro::Task<> AppState::sendCompare(QUuid sessionID, int, QList<APIChatMessage> history, CancellationToken cancel,
                                    quint64 paidRun)
{
    const auto self = lifetime();
    generationPhase = GenerationPhase::thinking;
    m_sendAnswered = cancel.isCancelled();
    QString prompt = lastUserPromptForPrefer;
    for (qsizetype i = history.size() - 1; i >= 0; --i) {
        if (history.at(i).role == u"user") {
            prompt = history.at(i).content;
            break;
        }
    }

    CompareRequestDTO request;
    request.messages = history;
    request.temperature = temperature();
    request.routingProfile = routingProfile().toAPI();
    request.sessionId = json::uuidTextLower(sessionID);
    request.useCache = true;
    request.runProbe = true;
    const QString base = gatewayURL();
    const QString path = QStringLiteral("/v1/compare");
    // Not aborted by Stop: the gateway goes on paying for the answers, so a
    // stopped run waits for them in the background to count what they cost.
    const auto answer = co_await client().post<CompareResponseDTO>(base, path, request);
    if (!self)
        co_return;
    if (answer)
        accrueJudgeRun(sessionID, answer->results, paidRun);
    else if (const int status = answer.error().status; status > 0 && (status < 200 || status > 299))
        settlePaidRun(paidRun); // refused before any model ran
    else
        countRunAtEstimate(paidRun); // the models may have run and billed
    if (cancel.isCancelled())
        co_return;
    const auto failed = [&](const QString &error) {
        lastError = error;
        recordExchange(prompt, QString(), QStringLiteral("judge-peers"), QStringLiteral("Judge"),
                       ExchangeLogEntry::Status::error, std::nullopt, error);
    };
    if (!answer) {
        failed(answer.error().text);
        co_return;
    }
    if (answer->results.isEmpty()) {
        failed(noJudgeAnswersText());
        co_return;
    }

    // A model's failure is the gateway's words, told on its card.
    QList<CompareResultDTO> results = answer->results;
    for (CompareResultDTO &result : results) {
        if (result.error)
            result.error = QELTAPIError::gatewayWords(*result.error);
    }
    m_judgeSessionID = sessionID; // where a preferred answer goes
    m_sendAnswered = true;
    generationPhase = GenerationPhase::streaming;
    compareResults = results;
    compareRouteCategory = answer->routeCategory;
    QMap<QString, RouteCategory> categories;
    QMap<QString, double> accuracies;
    for (const CompareResultDTO &result : results) {
        if (result.suggestedCategory)
            categories.insert(result.model, *result.suggestedCategory);
        accuracies.insert(result.model, kSeededAccuracy);
    }
    compareCategoryDraft = categories;
    compareAccuracyDraft = accuracies;
    const bool anyCached = std::any_of(results.cbegin(), results.cend(), [](const auto &r) { return r.cached; });
    lastCacheLabel = anyCached ? QStringLiteral("cached") : QStringLiteral("not cached");
    if (!results.isEmpty()) {
        const auto fastest = std::min_element(results.cbegin(), results.cend(),
                                              [](const auto &a, const auto &b) { return a.latencyMs < b.latencyMs; });
        lastLatencyMs = fastest->latencyMs;
    }
    QStringList models;
    for (const CompareResultDTO &result : results)
        models.append(result.model);
    recordExchange(prompt, judgeLogResponse(results), models.join(QStringLiteral(", ")), QStringLiteral("Judge"),
                   ExchangeLogEntry::Status::compare, lastLatencyMs(), std::nullopt);
    co_await persistSession(sessionID);
}

QString AppState::noJudgeAnswersText()
{
    return QStringLiteral("No answers received from the Judge models. Try sending again.");
}

void AppState::accrueJudgeRun(QUuid sessionID, const QList<CompareResultDTO> &results, quint64 paidRun)
{
    // Every answer was paid for, preferred or not, shown or not: the day and
    // the run's session count them all; a preferred one moves into its footer.
    double cost = 0;
    for (const CompareResultDTO &result : results)
        cost += resolveActualCost(result.model, result.costUsd, result.inputTokens, result.outputTokens);
    const double spent = settlePaidRun(paidRun, cost);
    accrueDailySpend(spent);
    addSpendBesideTranscript(sessionID, spent);
}

void AppState::setCompareCategory(const QString &model, RouteCategory category)
{
    const auto current = compareCategoryDraft().constFind(model);
    if (current != compareCategoryDraft().cend() && *current == category)
        return;
    compareCategoryDraft.mutate([&](QMap<QString, RouteCategory> &draft) { draft.insert(model, category); });
}

void AppState::setCompareConfidence(const QString &model, double confidence)
{
    const auto current = compareAccuracyDraft().constFind(model);
    if (current != compareAccuracyDraft().cend() && *current == confidence)
        return;
    compareAccuracyDraft.mutate([&](QMap<QString, double> &draft) { draft.insert(model, confidence); });
}

QCoro::Task<> AppState::preferCompareResult(CompareResultDTO result)
{
    const auto self = lifetime();
    // A newer send owns the tracking state the reset below would end. Only an
    // answer on a card of the open run is taken: preferring closes the run,
    // so a second call changes nothing.
    if (isSending() || !compareResults().contains(result))
        co_return;
    const QString prompt = lastUserPromptForPrefer;
    const QString model = result.model;
    const std::optional<RouteCategory> category =
        compareCategoryDraft().contains(model) ? std::optional(compareCategoryDraft().value(model))
                                               : result.suggestedCategory;
    const std::optional<double> accuracy =
        compareAccuracyDraft().contains(model) ? std::optional(compareAccuracyDraft().value(model)) : std::nullopt;
    const bool overridden = category && (!result.suggestedCategory || *category != *result.suggestedCategory);
    preferredCompareModel = model;

    // The answer belongs to the session the run was asked in, wherever the user is now.
    std::optional<QUuid> target;
    if (m_judgeSessionID && sessions::indexOf(sessions(), *m_judgeSessionID) >= 0)
        target = m_judgeSessionID;
    if (target) {
        const double cost = resolveActualCost(model, result.costUsd, result.inputTokens, result.outputTokens);
        const QString footer =
            ChatMessage::formatActualCostFooter(cost, model, result.inputTokens, result.outputTokens);
        updateSession(*target, [&](ChatSession &session) {
            auto &messages = session.messages;
            while (!messages.isEmpty() && messages.last().role == ChatMessage::Role::assistant
                   && messages.last().content.trimmed().isEmpty())
                messages.removeLast();
            const bool promptIsLast = !messages.isEmpty() && messages.last().role == ChatMessage::Role::user
                                      && messages.last().content == prompt;
            if (!promptIsLast)
                messages.append(ChatMessage{QUuid::createUuid(), ChatMessage::Role::user, prompt});
            messages.append(ChatMessage{QUuid::createUuid(), ChatMessage::Role::assistant,
                                        ChatMessage::stripActualCostFooter(result.content) + footer});
            session.recomputeTotalCost();
        });
        // Counted once: from here in the footer (as it reads), no longer beside it.
        addSpendBesideTranscript(*target, -ChatMessage::actualCostUsd(footer).value_or(cost));
    }

    compareResults = {};
    compareRouteCategory = std::nullopt;
    routeMode = RouteMode::auto_;
    if (!draft.isEmpty()) {
        draft.clear();
        draftRevision = draftRevision() + 1;
    }
    preview = std::nullopt;
    showIntelligencePanel = false;
    analysisStatus = AnalysisStatus::idle();
    isSending = false;
    generationPhase = GenerationPhase::idle;
    generationTimerTask.cancel();
    recordExchange(prompt, result.content, model, QStringLiteral("Judge · Prefer"),
                   ExchangeLogEntry::Status::completed, result.latencyMs, std::nullopt);
    saveLocalSessions();

    PreferRequestDTO body;
    body.prompt = prompt;
    body.model = model;
    body.category = category;
    body.accuracy = accuracy;
    body.categoryOverridden = overridden;
    if (target)
        body.sessionId = json::uuidTextLower(*target);
    const QString base = gatewayURL();
    const QString path = QStringLiteral("/v1/feedback/prefer");
    const auto answer = co_await client().post<PreferResponseDTO>(base, path, body);
    if (!self)
        co_return;
    if (!answer)
        lastError = answer.error().text;
    if (target) {
        co_await persistSession(*target);
        if (!self)
            co_return;
    }
    if (answer)
        co_await loadStoreBrowser();
}

} // namespace qelt
