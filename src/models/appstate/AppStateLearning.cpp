// The gateway's learning store and the automatic evaluation.
#include "models/appstate/AppState.h"

#include "foundation/Json.h"
#include "models/rules/BudgetRules.h"
#include "models/rules/SessionRules.h"
#include "services/QELTAPIClient.h"

namespace qelt {

void AppState::applyPreferencesSnapshot(const PreferencesSnapshotDTO &snapshot)
{
    classifications = snapshot.classifications;
    categoryPreferWins = snapshot.categoryWins.value_or(WinTable{});
    fingerprintPreferWins = snapshot.fingerprintWins.value_or(WinTable{});
}

QCoro::Task<> AppState::loadClassifications()
{
    const auto self = lifetime();
    const QString base = gatewayURL();
    const auto snapshot = co_await client().preferences(base);
    if (self && snapshot)
        applyPreferencesSnapshot(*snapshot);
}

QCoro::Task<> AppState::loadLearningScreen(StillWanted whileShown)
{
    const auto self = lifetime();
    co_await loadStoreBrowser();
    if (!self || (whileShown && !whileShown()))
        co_return;
    co_await loadClassifications();
}

QCoro::Task<> AppState::loadStoreBrowser()
{
    const auto self = lifetime();
    const QString base = gatewayURL();
    const CancellationToken rest;
    // All three requests run at once; their results apply in a fixed order.
    auto statsTask = client().storeStats(base, rest);
    auto recordsTask = client().storeRecords(base, rest);
    auto preferencesTask = client().preferences(base, rest);

    const auto stats = co_await std::move(statsTask);
    const bool statsApplied = self && stats;
    if (statsApplied)
        storeStats = *stats;
    else
        rest.cancel();
    const auto records = co_await std::move(recordsTask);
    const bool recordsApplied = statsApplied && self && records;
    if (recordsApplied)
        storeRecords = *records;
    else
        rest.cancel();
    const auto snapshot = co_await std::move(preferencesTask);
    if (recordsApplied && self && snapshot)
        applyPreferencesSnapshot(*snapshot);
}

QCoro::Task<> AppState::rerunReadyAnalysis()
{
    if (analysisStatus().kind == AnalysisStatus::Kind::ready)
        co_await runPreview(false, false);
}

QCoro::Task<> AppState::refreshStoreStats()
{
    const auto self = lifetime();
    const QString base = gatewayURL();
    const auto stats = co_await client().storeStats(base);
    if (self && stats)
        storeStats = *stats;
}

QCoro::Task<> AppState::updateStoreRetention(int retention)
{
    const auto self = lifetime();
    StoreRetentionUpdateDTO update;
    update.retention = retention;
    const QString base = gatewayURL();
    const QString path = QStringLiteral("/v1/store/retention");
    const auto stats = co_await client().patch<StoreStatsDTO>(base, path, update);
    if (!self)
        co_return;
    if (!stats) {
        lastError = stats.error().text;
        co_return;
    }
    storeStats = *stats;
    co_await loadStoreBrowser();
}

QCoro::Task<> AppState::deleteStoreRecord(QString id)
{
    const auto self = lifetime();
    const QString base = gatewayURL();
    const auto deleted = co_await client().deleteStoreRecord(base, id);
    if (!self)
        co_return;
    if (!deleted) {
        lastError = deleted.error().text;
        co_return;
    }
    storeRecords.mutate([&](QList<StoreRecordDTO> &list) { list.removeIf([&](const auto &r) { return r.id == id; }); });
    classifications.mutate(
        [&](QList<ClassificationRecordDTO> &list) { list.removeIf([&](const auto &c) { return c.id == id; }); });
    co_await refreshStoreStats();
    if (!self)
        co_return;
    co_await rerunReadyAnalysis();
}

QCoro::Task<> AppState::deleteAllStoreRecords(bool includeWins)
{
    const auto self = lifetime();
    const Result<void> deleted = co_await clearLearningStore(includeWins);
    if (self && !deleted)
        lastError = deleted.error().text;
}

QCoro::Task<> AppState::deleteAllRecordsKeepingWins()
{
    const auto self = lifetime();
    co_await deleteAllStoreRecords(false);
    if (!self)
        co_return;
    co_await loadClassifications();
}

QCoro::Task<Result<void>> AppState::clearLearningStore(bool includeWins)
{
    const auto self = lifetime();
    const QString base = gatewayURL();
    const auto deleted = co_await client().deleteAllStoreRecords(base, includeWins);
    if (!self)
        co_return Error::cancelled();
    if (!deleted)
        co_return deleted.error();
    storeRecords = {};
    classifications = {};
    categoryPreferWins = {};
    fingerprintPreferWins = {};
    co_await refreshStoreStats();
    if (!self)
        co_return Error::cancelled();
    co_await rerunReadyAnalysis();
    co_return Result<void>::success();
}

QCoro::Task<> AppState::updateClassification(QString id, std::optional<RouteCategory> category,
                                             std::optional<double> accuracy, bool removeAccuracy)
{
    const auto self = lifetime();
    ClassificationUpdateDTO update;
    update.category = category;
    update.accuracy = accuracy;
    update.removeAccuracy = removeAccuracy;
    const QString base = gatewayURL();
    const auto updated = co_await client().updateClassification(base, id, update);
    if (!self)
        co_return;
    if (!updated) {
        lastError = updated.error().text;
        co_return;
    }
    const ClassificationRecordDTO &reply = updated.value();
    classifications.mutate([&](QList<ClassificationRecordDTO> &list) {
        for (auto &entry : list) {
            if (entry.id == id) {
                entry = reply;
                break;
            }
        }
    });
    storeRecords.mutate([&](QList<StoreRecordDTO> &list) {
        for (auto &record : list) {
            if (record.id != id)
                continue;
            // What the classification says comes from the reply; the
            // transaction's own facts stay.
            record.id = reply.id;
            record.promptSnippet = reply.promptSnippet;
            record.fingerprint = reply.fingerprint;
            record.category = reply.category;
            record.model = reply.model;
            record.accuracy = reply.accuracy;
            record.categoryOverridden = reply.categoryOverridden;
            record.createdAt = reply.createdAt;
            record.updatedAt = reply.updatedAt;
            break;
        }
    });
    co_await rerunReadyAnalysis();
}

QCoro::Task<> AppState::deleteClassification(QString id)
{
    const auto self = lifetime();
    const QString base = gatewayURL();
    const auto deleted = co_await client().deleteClassification(base, id);
    if (!self)
        co_return;
    if (!deleted) {
        lastError = deleted.error().text;
        co_return;
    }
    classifications.mutate(
        [&](QList<ClassificationRecordDTO> &list) { list.removeIf([&](const auto &c) { return c.id == id; }); });
    storeRecords.mutate([&](QList<StoreRecordDTO> &list) { list.removeIf([&](const auto &r) { return r.id == id; }); });
    co_await refreshStoreStats();
    if (!self)
        co_return;
    co_await rerunReadyAnalysis();
}

QCoro::Task<> AppState::saveAnalysisOverride(RouteCategory category, std::optional<double> accuracy, bool overridden)
{
    const auto self = lifetime();
    QString prompt = draft.trimmed();
    if (prompt.isEmpty())
        co_return;
    // The learning store keeps the prompt: it leaves as a send would, or not at all.
    if (localGuardrailSensitiveInfo() || localGuardrailPromptInjection()) {
        const auto scanning =
            m_guardrailScan.scan(prompt, localGuardrailSensitiveInfo(), localGuardrailPromptInjection());
        const GuardrailScan::Answer guarded = co_await scanning;
        if (!self || !guarded)
            co_return;
        if (guarded->blocked()) {
            lastError = guarded->blockMessage();
            co_return;
        }
        prompt = guarded->text;
    }
    PreferRequestDTO body;
    body.prompt = prompt;
    body.model = selectedModel();
    body.category = category;
    body.accuracy = accuracy;
    body.categoryOverridden = overridden;
    if (selectedSessionID())
        body.sessionId = json::uuidTextLower(*selectedSessionID());
    const QString base = gatewayURL();
    const QString path = QStringLiteral("/v1/feedback/prefer");
    const auto answer = co_await client().post<PreferResponseDTO>(base, path, body);
    if (!self)
        co_return;
    if (!answer) {
        lastError = answer.error().text;
        co_return;
    }
    co_await loadStoreBrowser();
    if (!self)
        co_return;
    co_await runPreview(false, false);
}

const QStringList &AutoEvalPrompts::all()
{
    static const QStringList prompts{
        QStringLiteral("Write a one-line Swift function that returns the larger of two Ints."),
        QStringLiteral("What is the difference between OAuth access tokens and refresh tokens?"),
        QStringLiteral("Reason step by step: if a train leaves at 3pm going 60mph and another at 4pm going 80mph from "
                       "the same station same direction, when does the second catch up?"),
        QStringLiteral("Suggest three secure password storage practices for a web API."),
        QStringLiteral("Rewrite this sentence more clearly: 'The thing that the team did was they made improvements "
                       "to the system which resulted in better performance metrics.'"),
        QStringLiteral("Explain what a race condition is using a short everyday analogy."),
        QStringLiteral("Give a minimal Python snippet that reads a CSV and prints the column names."),
        QStringLiteral("List three trade-offs between SQLite and Postgres for a single-user desktop app."),
    };
    return prompts;
}

QCoro::Task<> AppState::runAutoEval()
{
    const auto self = lifetime();
    if (isRunningAutoEval() || isSending())
        co_return;
    // The run skips the budget questions, never a hard cap: it starts only
    // when all of it fits, and each prompt must still fit when its turn comes.
    const double promptEstimate = evalPromptEstimate();
    if (const auto blocked = hardCapBlock(promptEstimate * double(AutoEvalPrompts::all().size()))) {
        lastError = *blocked;
        co_return;
    }
    m_evalStoppedAtHardCap = false;
    isRunningAutoEval = true;
    budgetBypassForEval = true;
    const RouteMode userMode = routeMode();
    routeMode = RouteMode::auto_;
    evalLog = {};
    // The user's unsent work waits aside while the evaluation types its own.
    const QString userDraft = draft;
    const QList<PendingAttachment> userAttachments = pendingAttachments();
    pendingAttachments = {};

    for (const QString &prompt : AutoEvalPrompts::all()) {
        if (const auto blocked = hardCapBlock(promptEstimate)) {
            lastError = *blocked;
            break;
        }
        if (draft != prompt) {
            draft = prompt;
            draftRevision = draftRevision() + 1;
        }
        isSending = true;
        beginGenerationTracking();
        // Each prompt is the current send: Stop or a newer send ends the run.
        const OneShot<bool> finished;
        CancellationToken sendToken;
        sendTask.start([&](CancellationToken token) {
            sendToken = token;
            m_evalSendToken = token;
            return evalSend(prompt, token, finished);
        });
        co_await finished;
        if (!self)
            co_return;
        m_evalSendToken.reset();
        // A prompt the gate refused never went out: no row, and its text stays.
        if (sendToken.isCancelled() || m_evalStoppedAtHardCap)
            break;
        if (isSending())
            endGenerationTracking(std::nullopt);

        QString content;
        if (const auto selected = selectedSessionID()) {
            const qsizetype index = sessions::indexOf(sessions(), *selected);
            if (index >= 0) {
                const auto &messages = sessions().at(index).messages;
                for (qsizetype m = messages.size() - 1; m >= 0; --m) {
                    if (messages.at(m).role == ChatMessage::Role::assistant) {
                        content = messages.at(m).content;
                        break;
                    }
                }
            }
        }
        EvalLogEntry entry;
        entry.prompt = prompt;
        entry.model = exchangeLog().isEmpty() ? selectedModel() : exchangeLog().first().model;
        entry.costUsd = ChatMessage::actualCostUsd(content);
        entry.ok = !content.trimmed().isEmpty() && !lastError();
        if (!entry.ok)
            entry.detail = lastError().value_or(QStringLiteral("Empty response"));
        evalLog.mutate([&](QList<EvalLogEntry> &log) { log.append(entry); });
        lastError = std::nullopt;
    }

    // The user's work comes back before anything else is awaited: the input
    // bar is usable again from here on.
    routeMode = userMode;
    budgetBypassForEval = false;
    m_evalSendToken.reset();
    if (draft != userDraft) {
        draft = userDraft;
        draftRevision = draftRevision() + 1;
    }
    pendingAttachments = userAttachments;
    co_await loadStoreBrowser();
    if (!self)
        co_return;
    isRunningAutoEval = false;
}

double AppState::evalPromptEstimate() const
{
    // Each prompt is sent in Auto mode before its own analysis exists.
    return budget::estimateOutgoingCost(RouteMode::auto_, {}, webSearchEnabled(), modelPricingByID());
}

QCoro::Task<> AppState::evalSend(QString prompt, CancellationToken token, OneShot<bool> finished)
{
    co_await performSend(prompt, token);
    finished.set(true);
}

} // namespace qelt
