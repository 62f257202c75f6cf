#pragma once

#include "models/BudgetCaps.h"
#include "models/ChatSession.h"
#include "models/EvalLogEntry.h"
#include "models/ExchangeLogEntry.h"
#include "models/MCPServerConfig.h"
#include "models/PendingAttachment.h"
#include "services/wire/RouteCategory.h"
#include "services/wire/RouteMode.h"
#include "models/RoutingProfile.h"
#include "models/appstate/Collaborators.h"
#include "models/appstate/Observable.h"
#include "models/appstate/PendingQuestion.h"
#include "models/appstate/StateTypes.h"
#include "models/appstate/TaskHandle.h"
#include "models/rules/BudgetRules.h"
#include "models/rules/DailySpendLedger.h"
#include "models/rules/GatewaySessions.h"
#include "models/rules/InlineImages.h"
#include "models/rules/SessionCacheFile.h"
#include "foundation/AsyncQueue.h"
#include "foundation/OneShot.h"
#include "foundation/SaveFile.h"
#include "services/AppUpdateRelease.h"
#include "services/AppUpdateResult.h"
#include "services/GuardrailScan.h"
#include "services/wire/CatalogWire.h"
#include "services/wire/HealthWire.h"
#include "services/wire/ChatWire.h"
#include "services/wire/JudgeWire.h"
#include "services/wire/LearningStoreWire.h"
#include "services/wire/PreviewWire.h"
#include "services/wire/ProviderWire.h"
#include "services/wire/StreamWire.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qelt {

class MCPServerManager;

// The prompts of the automatic evaluation, in the order they are sent.
struct AutoEvalPrompts
{
    static const QStringList &all();
};

// The one application-state object: every screen reads its properties and
// calls its members. Members run on the main thread; asynchronous members
// suspend at their waits and resume there. Its member functions live in one
// source file per feature (AppState*.cpp).
//
// Observable properties announce each write through their feature's signal
// right after it took effect, and once per event-loop turn through
// refreshed(), which is what a screen repaints on.
class AppState : public QObject, public ChangeAnnouncer
{
    Q_OBJECT

public:
    // The running program's collaborators.
    AppState();
    explicit AppState(Collaborators collaborators);
    // Destroy only after the event loop has returned: running tasks hold the
    // state's lifetime flag and end at their next wait.
    ~AppState() override;

    // --- collaborators (fixed) -------------------------------------------------
    UserDefaults &defaults() const { return *m_c.defaults; }
    QString dataFolder() const { return m_c.dataFolder; }
    QDateTime now() const { return m_c.clock(); }
    QELTAPIClient &client() const { return *m_c.client; }
    LocalGatewayManager &gatewayManager() const { return *m_c.gatewayManager; }
    NmapServerManager &nmapServerManager() const { return *m_c.nmapServerManager; }
    CodeScanServerManager &codeScanServerManager() const { return *m_c.codeScanServerManager; }
    OpenRouterOAuthCoordinator &openRouterOAuth() const { return *m_c.openRouterOAuth; }
    MCPKeychainStore &keyStore() const { return *m_c.keyStore; }
    FilePicker &filePicker() const { return *m_c.filePicker; }
    ApplicationEvents &applicationEvents() const { return *m_c.applicationEvents; }
    ProcessActivity &processActivity() const { return *m_c.processActivity; }

    // --- shell and settings ----------------------------------------------------
    Observable<std::optional<ToolPanel>> activeToolPanel{this, StateGroup::shell};
    // The preferences shown over the main window; opening a tool panel hides them.
    Observable<bool> showPreferences{this, StateGroup::shell, false};
    std::optional<quint64> gatewayActivity;
    Observable<QString> userDisplayName{this, StateGroup::shell};
    Observable<double> defaultTemperature{this, StateGroup::shell, 0.7};
    Observable<double> temperature{this, StateGroup::shell, 0.7};
    Observable<bool> showInMenuBar{this, StateGroup::shell, false};
    Observable<bool> openLastSessionOnStartup{this, StateGroup::shell, false};
    Observable<bool> localGuardrailSensitiveInfo{this, StateGroup::shell, false};
    Observable<bool> localGuardrailPromptInjection{this, StateGroup::shell, false};
    Observable<std::optional<QString>> localGuardrailStatusMessage{this, StateGroup::shell};
    Observable<QString> gatewayURL{this, StateGroup::shell, QStringLiteral("http://127.0.0.1:8741")};
    Observable<bool> soloMode{this, StateGroup::shell, true};

    // --- sessions ----------------------------------------------------------------
    Observable<QList<ChatSession>> sessions{this, StateGroup::sessions};
    Observable<std::optional<QUuid>> selectedSessionID{this, StateGroup::sessions};
    QSet<QUuid> deletedSessionIDs;
    Observable<qint64> sessionCacheBytes{this, StateGroup::sessions, 0};
    Observable<QString> sessionCacheLabel{this, StateGroup::sessions, QStringLiteral("—")};
    Observable<SessionCacheHealth> sessionCacheHealth{this, StateGroup::sessions, SessionCacheHealth::healthy};
    Observable<std::optional<QString>> sessionCacheAlertMessage{this, StateGroup::sessions};
    // A file that could not be read or written (the cache, the settings):
    // what became of it, shown until the user dismisses it.
    Observable<std::optional<QString>> storageAlertMessage{this, StateGroup::sessions};
    // Sessions cleared here whose gateway copy may still hold the old transcript.
    QSet<QUuid> clearedSessionIDs;

    // --- budget gate ---------------------------------------------------------------
    Observable<BudgetCaps> budgetCaps{this, StateGroup::budget};
    Observable<bool> budgetEnabled{this, StateGroup::budget, false};
    Observable<double> dailySpendUsd{this, StateGroup::budget, 0};
    Observable<std::optional<QString>> budgetConfirmMessage{this, StateGroup::budget};
    PendingQuestion<bool> budgetConfirmContinuation{false};
    bool budgetBypassForEval = false;

    // --- context gate, system prompt, exchange log -------------------------------------
    Observable<std::optional<QString>> contextLimitMessage{this, StateGroup::context};
    PendingQuestion<ContextLimitDecision> contextLimitContinuation{ContextLimitDecision::cancel};
    QSet<QUuid> contextWarnAcknowledged;
    Observable<bool> systemPromptEnabled{this, StateGroup::context, false};
    Observable<QString> systemPrompt{this, StateGroup::context};
    Observable<bool> systemPromptDirty{this, StateGroup::context, false};
    QString systemPromptBaseline;
    Observable<QList<ExchangeLogEntry>> exchangeLog{this, StateGroup::context};

    // --- draft, prompt history, slash commands ------------------------------------------
    QString draft;
    Observable<quint64> draftRevision{this, StateGroup::draft, 0};
    Observable<QStringList> promptHistory{this, StateGroup::draft};
    std::optional<int> historyNavIndex;
    QString historyStash;
    Observable<int> slashMenuIndex{this, StateGroup::draft, 0};
    Observable<bool> slashMenuDismissed{this, StateGroup::draft, false};
    Observable<bool> showResetConfirmation{this, StateGroup::draft, false};

    // --- send pipeline, streaming, attachments ----------------------------------------------
    Observable<bool> isSending{this, StateGroup::send, false};
    Observable<GenerationPhase> generationPhase{this, StateGroup::send, GenerationPhase::idle};
    Observable<qint64> generationElapsedMs{this, StateGroup::send, 0};
    TaskHandle generationTimerTask;
    TaskHandle sendTask;
    Observable<std::optional<QString>> lastError{this, StateGroup::send};
    Observable<QString> lastCacheLabel{this, StateGroup::send, QStringLiteral("—")};
    Observable<std::optional<qint64>> lastLatencyMs{this, StateGroup::send};
    Observable<bool> webSearchEnabled{this, StateGroup::send, false};
    Observable<int> scrollMessagesToBottomToken{this, StateGroup::send, 0};
    QString lastUserPromptForPrefer;
    Observable<QList<PendingAttachment>> pendingAttachments{this, StateGroup::send};

    // --- gateway health and database status ------------------------------------------------
    Observable<bool> gatewayReady{this, StateGroup::health, false};
    Observable<QString> gatewayStatus{this, StateGroup::health, QStringLiteral("Gateway offline")};
    Observable<QString> chatProvider{this, StateGroup::health, QStringLiteral("stub")};
    Observable<bool> databaseReady{this, StateGroup::health, false};
    Observable<QString> databaseStatus{this, StateGroup::health, QStringLiteral("Database not ready")};
    Observable<QString> databasePath{this, StateGroup::health};
    Observable<QString> databaseDetail{this, StateGroup::health};
    Observable<QString> databaseEngine{this, StateGroup::health, QStringLiteral("sqlite")};
    Observable<QString> databaseSizeLabel{this, StateGroup::health, QStringLiteral("—")};
    Observable<std::optional<QString>> databaseCheckMessage{this, StateGroup::health};
    TaskHandle healthPollTask;
    int healthFailStreak = 0;
    std::optional<QMetaObject::Connection> becomeActiveObserver;

    // --- MCP servers --------------------------------------------------------------------------
    Observable<bool> mcpEnabled{this, StateGroup::mcp, false};
    Observable<QList<MCPServerConfig>> mcpServers{this, StateGroup::mcp};
    // The servers whose connection check is under way; each check owns its own id.
    Observable<QSet<QUuid>> mcpCheckingServerIDs{this, StateGroup::mcp};
    bool isCheckingMCPServer(QUuid id) const { return mcpCheckingServerIDs->contains(id); }
    Observable<bool> nmapServerRunning{this, StateGroup::mcp, false};
    Observable<bool> nmapInstalled{this, StateGroup::mcp, false};
    Observable<QString> nmapServerStatus{this, StateGroup::mcp};
    Observable<bool> nmapServerBusy{this, StateGroup::mcp, false};
    Observable<bool> codeScanServerRunning{this, StateGroup::mcp, false};
    Observable<bool> semgrepInstalled{this, StateGroup::mcp, false};
    Observable<QString> codeScanServerStatus{this, StateGroup::mcp};
    Observable<bool> codeScanServerBusy{this, StateGroup::mcp, false};
    // What the person last asked of a managed server while its start or stop
    // runs (the switch shows it); none once it has settled.
    Observable<std::optional<bool>> nmapServerPending{this, StateGroup::mcp};
    Observable<std::optional<bool>> codeScanServerPending{this, StateGroup::mcp};

    // --- OpenRouter account --------------------------------------------------------------------
    Observable<bool> openRouterConfigured{this, StateGroup::openRouter, false};
    Observable<QString> openRouterMaskedKey{this, StateGroup::openRouter};
    Observable<bool> openRouterKeyRequired{this, StateGroup::openRouter, true};
    Observable<QString> openRouterKeyDraft{this, StateGroup::openRouter};
    Observable<bool> isEditingOpenRouterKey{this, StateGroup::openRouter, false};
    Observable<std::optional<QString>> openRouterKeyMessage{this, StateGroup::openRouter};
    Observable<bool> openRouterReady{this, StateGroup::openRouter, false};
    Observable<QString> openRouterStatus{this, StateGroup::openRouter, QStringLiteral("OpenRouter not configured")};
    Observable<std::optional<QString>> openRouterCheckMessage{this, StateGroup::openRouter};
    Observable<std::optional<double>> openRouterCreditsRemaining{this, StateGroup::openRouter};
    Observable<QString> openRouterAuthMethod{this, StateGroup::openRouter};
    Observable<bool> isOpenRouterOAuthInFlight{this, StateGroup::openRouter, false};
    // The running sign-in can still be called off: it waits for the browser
    // or exchanges the code. Once the key is obtained it runs to its end.
    Observable<bool> canCancelOpenRouterSignIn{this, StateGroup::openRouter, false};

    // --- models, pricing, catalog, rankings --------------------------------------------------
    Observable<RouteMode> routeMode{this, StateGroup::models, RouteMode::auto_};
    Observable<QString> defaultModel{this, StateGroup::models, QStringLiteral("openai/gpt-4.1")};
    Observable<QString> selectedModel{this, StateGroup::models};
    Observable<QStringList> modelCatalog{this, StateGroup::models};
    Observable<RoutingProfile> routingProfile{this, StateGroup::models};
    Observable<QMap<QString, ModelPricingDTO>> modelPricingByID{this, StateGroup::models};
    Observable<bool> isLoadingModelPricing{this, StateGroup::models, false};
    Observable<QList<OpenRouterCatalogModelDTO>> openRouterCatalog{this, StateGroup::models};
    Observable<bool> isLoadingOpenRouterCatalog{this, StateGroup::models, false};
    Observable<std::optional<QString>> openRouterCatalogError{this, StateGroup::models};
    Observable<QList<OpenRouterWeeklyRankingDTO>> openRouterWeeklyRankings{this, StateGroup::models};
    Observable<bool> isLoadingWeeklyRankings{this, StateGroup::models, false};
    Observable<std::optional<QString>> weeklyRankingsError{this, StateGroup::models};

    // --- prompt analysis -------------------------------------------------------------------------
    Observable<double> analysisIdleSeconds{this, StateGroup::analysis, 2};
    Observable<bool> skipAnalysisOnJudgement{this, StateGroup::analysis, true};
    Observable<std::optional<PreviewResponse>> preview{this, StateGroup::analysis};
    Observable<AnalysisStatus> analysisStatus{this, StateGroup::analysis};
    Observable<bool> isPreviewing{this, StateGroup::analysis, false};
    Observable<bool> showIntelligencePanel{this, StateGroup::analysis, false};
    Observable<bool> showRoutingAnalysis{this, StateGroup::analysis, false};
    Observable<std::optional<qint64>> estimatedLatencyMs{this, StateGroup::analysis};
    TaskHandle previewTask;
    QString lastJudgementSkipPrompt;
    QString pinnedFullAnalysisPrompt;

    // --- Judge mode ----------------------------------------------------------------------------------
    Observable<QList<CompareResultDTO>> compareResults{this, StateGroup::judge};
    Observable<std::optional<RouteCategory>> compareRouteCategory{this, StateGroup::judge};
    Observable<QMap<QString, RouteCategory>> compareCategoryDraft{this, StateGroup::judge};
    Observable<QMap<QString, double>> compareAccuracyDraft{this, StateGroup::judge};
    Observable<std::optional<QString>> preferredCompareModel{this, StateGroup::judge};

    // --- learning store and automatic evaluation -----------------------------------------------
    using WinTable = WinCounts;
    Observable<QList<ClassificationRecordDTO>> classifications{this, StateGroup::learning};
    Observable<QList<StoreRecordDTO>> storeRecords{this, StateGroup::learning};
    Observable<std::optional<StoreStatsDTO>> storeStats{this, StateGroup::learning};
    Observable<WinTable> categoryPreferWins{this, StateGroup::learning};
    Observable<WinTable> fingerprintPreferWins{this, StateGroup::learning};
    Observable<QList<EvalLogEntry>> evalLog{this, StateGroup::learning};
    Observable<bool> isRunningAutoEval{this, StateGroup::learning, false};

    // --- in-app update ---------------------------------------------------------------------------------
    Observable<std::optional<QString>> updateConfirmMessage{this, StateGroup::update};
    std::optional<AppUpdateService::LatestRelease> pendingUpdateRelease;
    Observable<bool> isUpdatingApp{this, StateGroup::update, false};
    std::optional<QUuid> updateNoteID;

    // === core =============================================================================    // Asked before the later steps of a workflow a screen started: false once
    // that screen is gone (or no longer wants them). None means always.
    using StillWanted = std::function<bool()>;

    // Quit work; safe to call any number of times.
    void shutdown();
    // The quit work, then the application is asked to end (which runs it once more).
    void quitApplication();
    // Opens the panel in the tool flyout, or closes the flyout when it is open;
    // either way the preferences are hidden.
    void openToolPanel(ToolPanel panel);
    QString userLabel() const;
    QString appVersionString() const;
    // Whether the start-up sequence has run to its end (bootstrapFinished()).
    bool isBootstrapped() const { return m_bootstrapped; }
    // Whether the MCP keys have been read from the key store (mcpKeysLoaded()).
    bool mcpKeysReady() const { return m_mcpKeysReady; }

    // === settings ==================================================================================
    void setDefaultTemperature(double value);
    void setLocalGuardrailSensitiveInfo(bool on);
    void setLocalGuardrailPromptInjection(bool on);
    // Text typed into a field is stored once typing pauses for
    // kTypedSettingQuiet, when the field is left (the save member) or at
    // quit, not at every keystroke; stored as typed, untrimmed.
    static constexpr std::chrono::milliseconds kTypedSettingQuiet{500};
    // The property follows at once; the chat shows it trimmed.
    void setUserDisplayName(const QString &text);
    void saveUserDisplayName();
    // The folder of the gateway's sources ("" when unset), as the gateway
    // manager reads it when it launches.
    QString apiRoot() const;
    void setAPIRoot(const QString &text);
    void saveAPIRoot();
    // Stores the typed texts still waiting for their pause.
    void flushTypedSettings();
    bool hasPendingTypedSettings() const { return !m_typedSettings.isEmpty(); }
    void saveGatewayURL();
    void saveSoloMode();
    // The preferences' switches: the property, then its key.
    void setShowInTray(bool on);
    void setOpenLastSessionOnStartup(bool on);
    // Only the choice: no server starts or stops.
    void setMCPEnabled(bool on);
    void setBudgetEnabled(bool on);
    // The preferences window shown: the database status, then the key status.
    QCoro::Task<> refreshPreferencesStatuses();
    // The General tab shown: the key status, then a stored default temperature
    // outside 0…1 is corrected, while `whileShown` holds.
    QCoro::Task<> refreshGeneralPreferences(StillWanted whileShown = {});
    // "Check connection": the typed address is stored, then the gateway checked.
    QCoro::Task<> checkGatewayConnection();

    // === local session cache ============================================================================
    QString localSessionsURL() const;
    void loadDeletedSessionIDs();
    void loadLocalSessions();
    void handleSessionCacheOnLaunch();
    void saveLocalSessions();
    QList<ChatSession> sanitizedSessionsForCache() const;
    static QString sanitizeBulkyPayloads(const QString &text, int truncateAt, const QString &truncationMarker);
    static int placeholderCount(const ChatSession &session);
    static QString formatSessionCacheSize(qint64 bytes);
    void refreshSessionCacheStatus();
    // How often the cache file was written since creation.
    quint64 sessionCacheWriteCount() const { return m_cacheWrites; }
    // Waits (bounded) for the cache writes handed to the writer thread and
    // applies their outcome: the file's status, a failure's error.
    // False when a write was still on its way when the wait ran out.
    bool finishSessionCacheWrites();
    bool sessionCacheWriting() const { return m_cacheWriter && m_cacheWriter->busy(); }
    // The bytes of loaded cache files that memory still holds because
    // unchanged sessions point into them.
    qsizetype loadedCacheBytesHeld() const;
    // Neither holds the window while the cache writer finishes: the note of
    // a compaction waits for the size, a clear empties memory at once.
    QCoro::Task<> compactSessionCache(bool silent);
    QCoro::Task<> clearSessionCache();

    // === session history sync ===============================================================================
    QCoro::Task<> loadSessions(int retryCount);
    static QList<ChatSession> mergeSessions(const QList<ChatSession> &local, const QList<ChatSession> &remote);
    static ChatSession preferredSession(const ChatSession &a, const ChatSession &b);
    void reconcileSelection();
    // The session list came on screen: with nothing selected the first
    // session is, and from now on every change of the listed ids (order
    // included) leaves a session selected when there is one.
    void sessionListShown();

    // === session lifecycle ============================================================================
    void createSession();
    QCoro::Task<> persistSelectedSession();
    QCoro::Task<> deleteSession(QUuid id);
    // Empties the list at once, then asks the gateway: done when it took the
    // bulk request or, failing that, every single delete; otherwise the first
    // refused single delete's error. Leaves lastError alone.
    QCoro::Task<Result<void>> deleteAllSessions();
    // "Delete all past sessions": deleteAllSessions(), and its failure in lastError.
    QCoro::Task<> deleteAllPastSessions();
    void persistDeletedSessionIDs();
    // False when the settings file did not take the record.
    bool persistClearedSessionIDs();
    // Tombstoned sessions the gateway still lists are deleted there again;
    // cleared ones get their empty copy again. Quiet: the first try told the user.
    QCoro::Task<> retryPendingSessionChanges(QList<SessionSummaryDTO> listed);

    // === budget gate =====================================================================================
    void setBudgetCaps(BudgetCaps caps);
    // A cancelled send's refusal leaves lastError to whoever cancelled it.
    QCoro::Task<bool> passBudgetGate(CancellationToken cancel = {});
    BudgetGateResult evaluateBudgetGate(double estimate);
    double estimateOutgoingCostUsd() const;
    bool looksLikeImageGenModel(const QString &modelId) const;
    // The selected session's footers plus what it paid beside them.
    double sessionSpendUsd() const;
    // Spend of a session that no cost footer shows (the answers of a Judge
    // run nobody preferred); a negative amount moves spend into a footer.
    // Kept with the session in the local cache.
    void addSpendBesideTranscript(QUuid sessionID, double amount);
    // A paid run holds its estimate against its session and the day from its
    // start until it lands (the cost replaces it) or fails (it is given up).
    // Each id is settled once; settling again does nothing.
    quint64 reservePaidRun(QUuid sessionID, double estimate);
    // Ends the reservation; answers the part of `cost` not counted yet (a run
    // still out at quit was counted at its estimate).
    double settlePaidRun(quint64 id, double cost = 0);
    // The same for a run whose cost a footer shows.
    double settleFooteredRun(QUuid sessionID, quint64 id, double cost);
    // A run cut before its answer (Stop, a newer send, quit) is billed all the
    // same: it counts at its estimate, and a cost told later only adds the rest.
    void countRunAtEstimate(quint64 id);
    // Under a hard cap one paid request runs at a time, whatever its chat.
    bool paidRunHoldsSession() const;
    double reservedUsd(std::optional<QUuid> sessionID) const;
    static QString runStillAnsweredText();
    void accrueDailySpend(double amount);
    static QString localDayKey(const QDateTime &date);
    static budget::DailySpendLedger storedSpendLedger(const UserDefaults &defaults);
    static double loadDailySpendUsd(UserDefaults &defaults, const QDateTime &now);
    QCoro::Task<bool> requestBudgetConfirmation(QString message);
    void respondToBudgetConfirm(bool answer);

    // === context gate, system prompt, outgoing history =================================================
    QCoro::Task<> refreshContextLimits();
    QCoro::Task<bool> passContextGate(QString newUserText);
    QCoro::Task<ContextLimitDecision> requestContextLimitConfirmation(QString message);
    void respondToContextLimit(ContextLimitDecision decision);
    QString activeSystemPromptForAPI() const;
    void setSystemPromptEnabled(bool on);
    void updateSystemPromptDraft(const QString &text);
    void restoreDefaultSystemPrompt();
    void saveSystemPrompt();
    QString systemPromptShadowText() const;
    void persistSystemPromptText();
    QList<APIChatMessage> messagesForAPI(const QList<ChatMessage> &messages) const;
    void recordExchange(const QString &prompt, const QString &response, const QString &model, const QString &mode,
                        ExchangeLogEntry::Status status, std::optional<qint64> latencyMs,
                        std::optional<QString> errorMessage);
    static int estimateTokens(const QString &text);

    // === prompt history and slash commands ==============================================================
    // What a typed change of the prompt does: sets the draft, then ends
    // history browsing when the recalled text was edited, re-opens the
    // palette and restarts the analysis countdown, in that order. Nothing
    // when `text` is the draft already.
    void editDraftFromTyping(const QString &text);
    void noteDraftEditedFromTyping();
    void onDraftChangedForSlash();
    bool recallPreviousPrompt();
    bool recallNextPrompt();
    QList<SlashCommand> filteredSlashCommands() const;
    void slashMenuMove(int step);
    void insertSelectedSlash();
    void executeSelectedSlash();
    // A palette row clicked: that row becomes the selected one and runs.
    void executeSlashRow(int row);
    void reusePrompt(const QString &text);
    void recordPromptHistory(const QString &text);
    // The stored history as it is taken in: its last entries, each cut as when recorded.
    static QStringList keptPromptHistory(const QStringList &stored);
    bool handleSlashCommand(const QString &text);
    void clearCurrentTranscript();
    static QList<SlashCommand> slashCommands();
    // The table with the two MCP rows saying when their server is off.
    QList<SlashCommand> paletteCommands() const;
    QString slashHelpText() const;
    QString nmapExamplesNote() const;
    QString codeScanExamplesNote() const;

    // === status report ======================================================================================
    QCoro::Task<> runStatusCommand();

    // === send pipeline =======================================================================================
    void send(std::optional<QString> promptOverride = std::nullopt);
    // The footer error when it says why the last Enter sent nothing; shown
    // even while a reply streams.
    bool lastErrorIsSendRefusal() const;
    void beginGenerationTracking();
    // Runs as the send task; `cancel` is that task's token.
    QCoro::Task<> performSend(std::optional<QString> promptOverride, CancellationToken cancel = {});

    // === streaming reply ===========================================================================================
    void endGenerationTracking(std::optional<QString> error);
    // The input bar's stop control.
    void stopGeneration();
    void updateSession(QUuid id, const std::function<void(ChatSession &)> &change);
    // The note's id; none when no session could be made.
    std::optional<QUuid> appendLocalAssistantNote(const QString &text);
    void updateLastAssistantNote(QUuid id, const QString &text);
    double resolveActualCost(const QString &model, std::optional<double> reportedCost,
                             std::optional<qint64> inputTokens, std::optional<qint64> outputTokens) const;
    void applyActualCost(QUuid sessionID, QUuid assistantID, const QString &model, std::optional<double> reportedCost,
                         std::optional<qint64> inputTokens, std::optional<qint64> outputTokens);
    // Moves the reply's inline pictures into files, on a worker; true when the text changed.
    QCoro::Task<bool> persistInlineImages(QUuid sessionID, QUuid assistantID);
    // A finished reply's pictures to files, on their own: nothing the user
    // does meanwhile (Stop, a new send, a new chat) stops them.
    QCoro::Task<> writePicturesOfFinishedReply(QUuid sessionID, QUuid assistantID);
    QString generatedImagesDir() const;
    // Removes, on a worker, those of `candidates` (generated pictures that
    // deleted sessions linked) that nothing kept links any more: no session
    // here, no gateway original kept for an upload, no history file kept aside.
    // Pictures of chats only the gateway still holds are never candidates.
    QCoro::Task<> sweepGeneratedImages(QSet<QString> candidates = {});
    // The generated pictures a session links, its kept gateway originals included.
    QSet<QString> generatedImagesLinkedBy(QUuid id) const;

    // === attachments ===================================================================================================
    QCoro::Task<> attachFiles();
    void removeAttachment(QUuid id);
    static QString rewriteInlineImagesToFiles(const QString &text, const QString &directory);

    // === gateway health and database status ============================================================================
    QCoro::Task<> refreshHealth(bool reloadSessionsOnReady);
    // One GET /health on `url`, given up after the health check timeout.
    QCoro::Task<Result<HealthResponse>> checkHealth(QString url);
    void startHealthPolling();
    void stopHealthPolling();
    QCoro::Task<> refreshDatabaseStatus();
    QCoro::Task<> checkDatabase();
    void applyDatabaseStatus(const StoreStatusDTO &status);
    void markDatabaseUnavailable(const QString &reason);

    // === OpenRouter account ==========================================================================================
    QCoro::Task<> refreshOpenRouterKeyStatus();
    QCoro::Task<> refreshOpenRouterStatus();
    QCoro::Task<> checkOpenRouterConnection();
    QCoro::Task<> saveOpenRouterKey();
    QCoro::Task<> clearOpenRouterKey();
    void beginEditingOpenRouterKey();
    // The edit form's Cancel: back to the stored key, the typed one dropped.
    void cancelEditingOpenRouterKey();
    QCoro::Task<> connectOpenRouterWithOAuth();
    // Ends the sign-in while nothing has been stored; later it changes nothing.
    void cancelOpenRouterSignIn();
    void markOpenRouterUnavailable(const QString &reason);
    void applyOpenRouterConnectionStatus(const OpenRouterConnectionStatusDTO &status);
    // The account once the gateway accepted `key`: shown, stored with its
    // method ("manual" or "oauth"), not yet verified.
    void acceptOpenRouterKey(const OpenRouterKeyStatusDTO &status, const QString &key, const QString &method);
    // Hands `key` to the gateway.
    QCoro::Task<Result<OpenRouterKeyStatusDTO>> sendOpenRouterKey(QString key);

    // === models, pricing, catalog, rankings ========================================================================
    QStringList pricingModelIDs() const;
    void applyDefaultModelPricing();
    void fillMissingPricingWithDefaults();
    QCoro::Task<> refreshModelPricing(bool forceRefresh, std::optional<QString> focusing);
    std::optional<QString> pricingLabel(const QString &id) const;
    void saveRoutingProfile();
    void setRoutingModel(const QString &model, RouteCategory category);
    bool routingModelsDifferFromDefaults() const;
    void resetRoutingModelsToDefaults();
    void setDefaultModel(const QString &id);
    void selectModel(const QString &id);
    void promoteModelToCatalog(const QString &id);
    // A model picked in the catalog browser joins the shortlist first, then
    // becomes the chat's model, the default model or a category's model.
    void pickCatalogModel(const QString &id);
    void pickCatalogDefaultModel(const QString &id);
    void pickCatalogRoutingModel(const QString &id, RouteCategory category);
    void saveModelCatalog();
    RoutingProfile loadRoutingProfile() const;
    QStringList loadModelCatalog() const;
    QCoro::Task<> refreshOpenRouterCatalog(QString query, bool forceRefresh);
    QCoro::Task<> refreshWeeklyRankings(bool forceRefresh);
    // The browser's Refresh: the catalog for `query` as typed, then, when
    // `withRankings` holds once it has come, the weekly rankings.
    QCoro::Task<> refreshCatalogThenRankings(QString query, StillWanted withRankings);

    // === MCP servers ==================================================================================================
    QList<MCPServerConfig> loadMCPServers() const;
    void saveMCPServers();
    bool hasConfiguredMCPServers() const;
    bool nmapServerEnabled() const;
    bool codeScanServerEnabled() const;
    std::optional<MCPServerConfig> nmapPreset() const;
    std::optional<MCPServerConfig> codeScanPreset() const;
    void updateMCPServer(MCPServerConfig server);
    void addCustomMCPServer(MCPServerConfig server);
    void deleteMCPServer(QUuid id);
    void resetMCPPreset(QUuid id);
    void setMCPServerAPIKey(QUuid id, const QString &apiKey);
    void setMCPServerEnabled(QUuid id, bool enabled);
    QCoro::Task<> startNmapServer();
    QCoro::Task<> startCodeScanServer();
    // Return once the server has ended; the row says it is stopping till then.
    QCoro::Task<> stopNmapServer();
    QCoro::Task<> stopCodeScanServer();
    QCoro::Task<QString> ensureManagedToken(QUuid id);
    // Writes the queued key changes to the key store now.
    QCoro::Task<> flushKeyWrites();
    bool hasPendingKeyWrites() const { return !m_pendingKeyWrites.isEmpty() || m_keyFlushesRunning > 0; }
    QCoro::Task<> checkMCPServerConnection(QUuid id);

    // === prompt analysis =================================================================================================
    void setAnalysisIdleSeconds(double value);
    void setSkipAnalysisOnJudgement(bool value);
    void schedulePreview();
    // Puts a suggested prompt into the draft (the input bar reloads it when it
    // differs) and schedules its analysis like any edit.
    void useAlternativeAsDraft(const QString &text);
    // A run ended through `cancel` applies nothing and shows no error.
    QCoro::Task<> runPreview(bool forceFullAnalysis, bool updateJudgement, CancellationToken cancel = {});
    QCoro::Task<> redoAnalysis();
    // "Redo Analysis" in the routing-analysis sheet: the sheet closes, then the analysis runs again.
    QCoro::Task<> closeRoutingAnalysisAndRedo();
    void changeRouteMode(RouteMode mode);
    void resetPromptForModeChange();
    void updateCacheLabel(const PreviewResponse &preview);
    QCoro::Task<> refreshEstimatedLatency(QString model, CancellationToken cancel = {});

    // === Judge mode ==========================================================================================================
    // Runs inside the send task; `cancel` is its token. A cancelled run
    // still waits for its answers and counts their cost, showing nothing.
    // `paidRun` is its reservation, settled when the answers arrive.
    QCoro::Task<> sendCompare(QUuid sessionID, int index, QList<APIChatMessage> history,
                              CancellationToken cancel = {}, quint64 paidRun = 0);
    // The answers' cost on the day and on the run's session.
    void accrueJudgeRun(QUuid sessionID, const QList<CompareResultDTO> &results, quint64 paidRun = 0);
    // The error of a run that brought no answers.
    static QString noJudgeAnswersText();
    // Nothing unless `result` is on a card of the open run.
    QCoro::Task<> preferCompareResult(CompareResultDTO result);
    // One Judge card's category and confidence drafts; the other cards' stay.
    void setCompareCategory(const QString &model, RouteCategory category);
    void setCompareConfidence(const QString &model, double confidence);

    // === learning store and automatic evaluation =====================================================================
    QCoro::Task<> loadClassifications();
    QCoro::Task<> loadStoreBrowser();
    // The learning screen shown: the store browser, then the classifications
    // while `whileShown` holds.
    QCoro::Task<> loadLearningScreen(StillWanted whileShown = {});
    QCoro::Task<> updateStoreRetention(int retention);
    QCoro::Task<> deleteStoreRecord(QString id);
    QCoro::Task<> deleteAllStoreRecords(bool includeWins);
    // "Delete all records": the wins the gateway keeps come back with the
    // classifications loaded afterwards.
    QCoro::Task<> deleteAllRecordsKeepingWins();
    QCoro::Task<> updateClassification(QString id, std::optional<RouteCategory> category,
                                       std::optional<double> accuracy, bool removeAccuracy);
    QCoro::Task<> deleteClassification(QString id);
    QCoro::Task<> saveAnalysisOverride(RouteCategory category, std::optional<double> accuracy, bool overridden);
    // The eight prompts without budget questions; refused (lastError) when the
    // run would pass a hard cap, and ended at the prompt that would.
    QCoro::Task<> runAutoEval();
    void applyPreferencesSnapshot(const PreferencesSnapshotDTO &snapshot);
    // The analysis on screen runs again when it is complete, so it shows the changed store.
    QCoro::Task<> rerunReadyAnalysis();
    QCoro::Task<> refreshStoreStats();

    // === main-window questions ====================================================================================
    // One answer to the question shown: the button's action, or for
    // `dismiss` the question's decline.
    void answerAlert(AlertQuestion question, AlertChoice choice);
    // "Delete everything": every session, then the whole learning store with
    // the Judge wins; the note goes into a new session when both went
    // through, otherwise lastError says what was deleted and what failed.
    QCoro::Task<ResetOutcome> resetEverything();
    static QString resetCompleteNote();
    static std::optional<QString> resetFailureText(const ResetOutcome &outcome);

    // === in-app update =========================================================================================================
    QCoro::Task<> checkForAppUpdateOnLaunch();
    QCoro::Task<> runUpdateCommand();
    void respondToUpdateConfirm(bool confirmed);
    QCoro::Task<> performAppUpdate(AppUpdateService::LatestRelease release);
    QCoro::Task<std::optional<QString>> fetchLatestReleaseTag();
    // At start-up: finishes or clears what an installer that was cut off
    // left (off the UI thread) and says so; when the installer left word of
    // an install that stopped, says so in a note and removes it.
    QCoro::Task<> reportStoppedUpdate();
    // When start-up begins (the first window is shown): tells an installer
    // waiting for this program that it started, so it lets go of the old install.
    void answerUpdateInstaller();
    QString interruptedUpdateNote(const AppUpdateService::InterruptedInstall &found) const;
    QString appVersion() const;
    // The question before an install of `release` over `installRoot`.
    QString updateQuestion(const AppUpdateService::LatestRelease &release, const QString &installRoot) const;

    // Held by every task of the state across its waits: false once the
    // state is being destroyed, so a task resumed then does nothing more.
    class Lifetime
    {
    public:
        explicit Lifetime(std::shared_ptr<const bool> alive) : m_alive(std::move(alive)) {}
        explicit operator bool() const { return *m_alive; }

    private:
        std::shared_ptr<const bool> m_alive;
    };
    Lifetime lifetime() const { return Lifetime(m_alive); }
    // Tasks holding the flag now; falls back once a task has ended.
    long tasksHoldingLifetime() const { return m_alive.use_count() - 1; }
    // A refreshed() is queued for this event-loop turn.
    bool isRefreshPending() const { return m_refreshPending; }

    // ChangeAnnouncer
    void announce(StateGroup group) override;
    // The whole object changed: every feature signal, then one refresh.
    void announceAll();

signals:
    void shellChanged();
    void sessionsChanged();
    void budgetChanged();
    void contextChanged();
    void draftChanged();
    void sendChanged();
    void healthChanged();
    void mcpChanged();
    void openRouterChanged();
    void modelsChanged();
    void analysisChanged();
    void judgeChanged();
    void learningChanged();
    void updateChanged();
    // At most once per event-loop turn, after any change.
    void refreshed();
    void bootstrapFinished();
    // The key-store read of creation ended (failed reads included).
    void mcpKeysLoaded();
    // A flush of queued key writes ended.
    void keyWritesFlushed();

private:
    void readSettings();
    void applyFirstSessionRule();
    // What creation leaves to the event loop, run once: the writes it held,
    // the MCP key read and the start-up sequence.
    void beginStartUp();
    void writeWhatCreationHeld();
    void startMCPKeyLoad();
    QCoro::Task<> bootstrap();
    QCoro::Task<> loadMCPKeys(QList<QUuid> ids);
    // Ensures the local gateway and points gatewayURL at it; false when the
    // state went away meanwhile.
    QCoro::Task<bool> useLocalGateway();
    // Waits for the key-store read of creation; false when the state went away.
    QCoro::Task<bool> mcpKeysArrived();
    void scheduleRefresh();
    QCoro::Task<> previewCountdown(double delaySeconds, CancellationToken token);
    // One prompt of the automatic evaluation, run as the send task.
    QCoro::Task<> evalSend(QString prompt, CancellationToken token, OneShot<bool> finished);
    // What one evaluation prompt is expected to cost before it is analysed.
    double evalPromptEstimate() const;
    // Hides the analysis of a draft that will not be analysed.
    void clearAnalysisForUnanalysedDraft();
    void showDraftTooLongToAnalyse();
    // A price refresh focusing `model`, then a new analysis of a non-empty draft.
    QCoro::Task<> refreshPricingThenAnalysis(std::optional<QString> focusing);
    QCoro::Task<> applySoloMode();
    QCoro::Task<> pollHealth(CancellationToken token);
    // Shows a question to the user; a newer one answers the open one first
    // with its decline value.
    template<typename Answer>
    OneShot<Answer> openQuestion(PendingQuestion<Answer> &question, Observable<std::optional<QString>> &shown,
                                 const QString &message)
    {
        if (question.isOpen()) {
            shown = std::nullopt;
            question.decline();
        }
        const OneShot<Answer> answer = question.ask();
        shown = message;
        return answer;
    }
    // The model the image-generation check looks at.
    QString modelInView() const;
    // The block text when a send of `estimate` would pass a hard cap (budget on).
    std::optional<QString> hardCapBlock(double estimate);
    // Merges `incoming` into the sessions by id, drops tombstoned ones, sorts
    // newest first, selects `preferredSelection` when listed (else
    // reconciles) and saves.
    void adoptSessions(const QList<ChatSession> &incoming, const std::optional<QUuid> &preferredSelection);
    // Copies an unreadable cache file aside; false when that failed.
    bool setAsideUnreadableCache(const QString &path, const QString &reason);
    // The clear records against the cache file just read.
    void reconcileClearRecords(const sessioncache::Contents &contents);
    // The cleaned copy of `sessions`, reusing what the last save cleaned.
    QList<ChatSession> cleanSessionsForSave();
    // Writes the cleaned copies of `sessions` (after cleanSessionsForSave()).
    void writeSessionCache();
    // Reports a settings write that failed: the first one in an alert.
    void storeSetting(const Result<void> &written);
    static void logSettingFailure(const Result<void> &written);
    // Today's spend for the gate: see the definition.
    double dailySpendForToday();
    // Shows `text` in the storage alert, after what it already says.
    void announceStorageProblem(const QString &text);
    // Announces a settings file the settings store had to set aside.
    void announceSettingsSetAside();
    // The selection upkeep of a shown session list, once per event-loop turn
    // in which the sessions changed.
    void keepSelectionValid();
    // Empties the learning store; leaves lastError alone.
    QCoro::Task<Result<void>> clearLearningStore(bool includeWins);
    // The per-session view reset of a new or changed selection.
    void resetSessionView();
    // Sets the draft (and tells the input bar) when the text differs.
    void replaceDraft(const QString &text);
    // Empties a session's transcript in the gateway's store; true once it
    // took it (and the clear is then no longer pending). `remembered`: the
    // pending clear is in the settings file, so it outlives a quit.
    QCoro::Task<bool> clearStoredTranscript(QUuid id, QString title, bool tellFailure, bool remembered = true);
    // Empties the draft and drops its analysis and the Judge results.
    void clearDraftAndAnalysis();
    // Upserts one session to the gateway (not when empty or deleted).
    QCoro::Task<> persistSession(QUuid id);
    // One of the two servers this program runs itself, as the state shows it.
    struct ManagedServer
    {
        QString presetId;
        MCPServerManager &manager;
        Observable<bool> &busy;
        Observable<bool> &running;
        Observable<bool> &installed;
        Observable<QString> &status;
        QString stopText;
        Observable<std::optional<bool>> &pending;
        // Requests made of it so far: a step whose outcome a later request
        // overtook leaves its result unapplied.
        quint64 &requests;
    };
    ManagedServer managedServer(bool codeScan);
    // Starts or stops a managed server, one step at a time, until it is as
    // last asked; a request while a step runs is taken up after it (a stop
    // cuts a start short).
    QCoro::Task<> switchManagedServer(bool codeScan, bool on);
    bool m_managedSwitching[2] = {false, false};
    quint64 m_managedRequests[2] = {0, 0};
    QCoro::Task<> startManagedServer(bool codeScan);
    QCoro::Task<> stopManagedServer(bool codeScan);
    qsizetype serverIndex(QUuid id) const;
    void queueKeyWrite(QUuid id, const QString &key);
    // A key the key store refused: logged and shown on the server's row.
    void showKeyWriteFailure(QUuid id, const Error &error);
    // At quit: waits, for a bounded time, until queued key edits are stored.
    void finishKeyWritesBeforeQuit();
    // The usable MCP servers as a chat request offers them.
    QList<MCPServerInRequestDTO> mcpServersForRequest() const;

    // The reply of one send, streamed into its placeholder: text waiting for
    // the next event-loop turn, and whether any token came at all.
    struct ReplyStream
    {
        QUuid sessionID;
        QUuid assistantID;
        CancellationToken cancel;
        QString pending;
        bool sawToken = false;
        bool flushQueued = false;
        quint64 paidRun = 0; // its reservation, settled when the cost is known
        bool billed = false; // "done" told its cost: the reservation holds it until counted
    };
    // The files the next send takes (none in Judge mode).
    QList<PendingAttachment> attachmentsForSend() const;
    QCoro::Task<> tickGeneration(QElapsedTimer started, CancellationToken token);
    QCoro::Task<> streamReply(std::shared_ptr<ReplyStream> reply, QString messageText, ChatRequest request);
    QCoro::Task<> completeReply(ReplyStream &reply, QString messageText, StreamDoneEvent done);
    // "done" with no text but a cost or output tokens: counted, never asked again.
    bool billedWithoutText(const StreamDoneEvent &done) const;
    QCoro::Task<> acceptBilledEmptyReply(ReplyStream &reply, QString messageText, StreamDoneEvent done);
    QCoro::Task<> fallbackReply(ReplyStream &reply, QString messageText, ChatRequest request);
    // Upsert and health check after a reply.
    QCoro::Task<> finishReply(QUuid sessionID);
    void queueReplyText(const std::shared_ptr<ReplyStream> &reply, const QString &text);
    void flushReplyText(ReplyStream &reply);
    void applyToolProgress(ReplyStream &reply, const QString &server, const QString &tool, const QString &phase,
                           const std::optional<QString> &note);
    // Session and message positions in `sessions`.
    std::optional<std::pair<qsizetype, qsizetype>> findMessage(QUuid sessionID, QUuid messageID) const;
    QString placeholderText(QUuid sessionID, QUuid assistantID) const;
    // Drops a reply placeholder that received nothing at all.
    void removeEmptyPlaceholder(QUuid sessionID, QUuid assistantID);
    void moveSessionToTop(QUuid sessionID);
    void applyCostFooter(QUuid sessionID, QUuid assistantID, const QString &model, double cost,
                         std::optional<qint64> inputTokens, std::optional<qint64> outputTokens);
    // "Auto", "Manual" or "Judge", as the exchange log names the mode.
    QString routeModeLabel() const;

    Collaborators m_c;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Cancelled when the state goes: wakes its sleeping tasks.
    CancellationToken m_lifetimeToken;
    bool m_startUpBegun = false;
    bool m_bootstrapped = false;
    bool m_mcpKeysReady = false;
    bool m_refreshPending = false;
    bool m_sessionsChangedThisTurn = false;
    // The listed session ids as the selection upkeep last saw them; none
    // until the session list is first shown.
    std::optional<QList<QUuid>> m_listedSessionIDs;
    // Analysis runs are numbered; the status "request in flight" belongs to
    // the run that set it, so only that run may end it.
    quint64 m_previewRuns = 0;
    // The last guardrail scan, for the send after a typing pause.
    GuardrailScan m_guardrailScan;
    quint64 m_analysisStatusRun = 0;
    // Browser sign-ins are numbered: one cancelled by the person and then
    // superseded leaves the running flag and the message to the newer one.
    quint64 m_signInRuns = 0;
    struct CleanedSession
    {
        ChatSession source;  // as it was in memory
        ChatSession cleaned; // as stored
        sessions::GatewayOriginals originals; // stored with it
        QByteArray json;     // as written in the file
        size_t jsonHash = 0;
        // The file as loaded, when `json` points into it rather than owning a copy.
        QByteArray loadedFile;
        // Bytes of `json` that are the gateway's originals, not the history.
        qsizetype originalsBytes = 0;
    };
    QHash<QUuid, CleanedSession> m_cleanedSessions;
    // Replies (message id to session id) whose inline pictures are not yet
    // in files: a save stores their storage form but leaves memory whole, so
    // writing the pictures, after the end or a stop, still has them.
    QHash<QUuid, QUuid> m_repliesKeptWhole;
    // The cleaned copy as memory shows it: replies kept whole as they are.
    QList<ChatSession> shownAfterCleaning(QList<ChatSession> cleaned) const;
    // At quit: replies kept whole are stored so, their pictures inline.
    void storeUnwrittenPicturesInline();
    bool m_storePicturesInline = false;
    void keepUnwrittenPictures(const ChatSession &session, ChatSession &cleaned) const;
    // Loaded replies stored with their pictures inline (session, reply):
    // kept whole until their pictures are written.
    QList<std::pair<QUuid, QUuid>> keepUnwrittenPicturesWhole(const QList<ChatSession> &loaded);
    // False only while the running send's request is out and its answer has
    // not arrived: a newer send then cuts a reply.
    bool m_sendAnswered = false;
    // This send cut a reply short: its "Generation stopped" stays in the
    // footer through this send's own clears, as a Stop's would.
    bool m_cutAReply = false;
    // Why the last send was refused while a run was out: it stays in the
    // footer until a send is taken, whatever that run does meanwhile.
    std::optional<QString> m_sendRefusal;
    // Clears this send's footer error, all but the word for a reply it cut
    // and a refusal made since it began.
    void clearSendError();
    void releaseLoadedFilesMostlyUnused();
    // What the cache file holds as far as this state knows: the content it
    // last wrote (by size and a hash made of the sessions' hashes) and the
    // file's stamp right after.
    struct CacheFingerprint
    {
        qsizetype size = 0;
        size_t hash = 0;
        qsizetype originalsBytes = 0; // of `size`
        bool operator==(const CacheFingerprint &) const = default;
    };
    std::optional<CacheFingerprint> m_lastWrittenCache;
    std::optional<FileStamp> m_lastWrittenStamp;
    // The file just read, while its sessions are adopted: a save that would
    // write the very same bytes leaves the file alone.
    QByteArray m_loadedCacheBytes;
    // An unreadable cache that could not be copied aside is never overwritten.
    bool m_cacheFileProtected = false;
    // The file could not be read for a passing reason (no descriptor or
    // memory left): protected until a later read gets it.
    bool m_cacheReadDeferred = false;
    quint64 m_cacheWrites = 0;
    // Saves reach the disk on a thread of their own; the content of each
    // save handed over and not yet written, by its number.
    std::unique_ptr<BackgroundFileWriter> m_cacheWriter;
    QMap<quint64, CacheFingerprint> m_cacheWritesInFlight;
    quint64 m_cacheWritesHandedOver = 0;
    void sessionCacheWritten(const BackgroundFileWriter::Outcome &outcome);
    // Creation holds the save of the session its first-session rule opens
    // until start-up begins or the next save.
    bool m_holdingCacheWrite = false;
    bool m_cacheWriteHeld = false;
    // Typed settings waiting for a pause in typing: key -> text.
    QMap<QString, QString> m_typedSettings;
    QTimer *m_typedSettingsTimer = nullptr;
    void storeTypedSetting(const QString &key, const QString &text);
    // Key changes not yet in the key store: server id -> key ("" removes).
    QMap<QUuid, QString> m_pendingKeyWrites;
    QTimer *m_keyWriteTimer = nullptr;
    int m_keyFlushesRunning = 0;
    // Servers whose key was edited before the key store first answered.
    QSet<QUuid> m_keysEditedBeforeLoad;
    // The first failed settings write is announced; later ones only logged.
    bool m_settingsWriteAnnounced = false;
    // Each day's spend as counted in this run: a failed write must not lose
    // spend the gate has to count.
    budget::DailySpendLedger m_spendLedger;
    // Gateway sessions answered 404 to a repeated delete in this run.
    QSet<QUuid> m_deletesGone;
    // The gateway's own form of restored sessions, by session id: what an
    // upload sends for messages held here in a lossy form.
    QHash<QUuid, sessions::GatewayOriginals> m_gatewayOriginals;
    void keepGatewayOriginals(const QHash<QUuid, sessions::GatewayOriginals> &fetched);
    // Before an upload: a message held here only as a placeholder gets the
    // gateway's original from the session's detail (originals kept in the
    // cache need none). Fails, with why, while one still lacks it; a
    // cancelled error when a clear overtook the fetch.
    QCoro::Task<Result<void>> holdOriginalsForUpload(QUuid id);
    // Sessions whose held-back upload the user was told of; told again only
    // after one of their uploads went out.
    QSet<QUuid> m_toldUploadHeld;
    // The send of the automatic evaluation that may pass the budget gate unasked.
    std::optional<CancellationToken> m_evalSendToken;
    // The gate refused an evaluation send at a hard cap: the run ends there.
    bool m_evalStoppedAtHardCap = false;
    // Paid runs not answered yet: id -> their session and estimate.
    struct PaidRun
    {
        QUuid sessionID;
        double estimate = 0;
    };
    QHash<quint64, PaidRun> m_paidRuns;
    QHash<quint64, double> m_paidRunsCountedAtQuit;
    quint64 m_lastPaidRun = 0;
    // At quit the runs still out count at their estimate: their answers
    // arrive when nobody is left to count them.
    void accrueUnansweredRunsAtQuit();
    // The session a Judge run belongs to, for the answer the user prefers.
    std::optional<QUuid> m_judgeSessionID;
    // The per-message limit the gateway reported; the session upload cuts
    // longer texts to it. None until it reports one: nothing is cut.
    std::optional<int> m_gatewayMessageLimit;
    // Messages whose cut upload the user was already told about.
    QSet<QUuid> m_toldUploadCut;
    // Writes into and sweeps of the generated-images folder, one at a time:
    // a sweep must not remove a picture a reply is about to link.
    std::unique_ptr<AsyncQueue> m_generatedImagesQueue = std::make_unique<AsyncQueue>();
    // Reply pictures that took a decoder helper to a limit in this run.
    std::shared_ptr<inlineimages::SpentPictures> m_spentPictures = std::make_shared<inlineimages::SpentPictures>();
    // Per session, when this run last cleared it (a tick of m_clearClock): a
    // copy fetched from the gateway before that tick is older than the clear.
    QHash<QUuid, quint64> m_clearMarks;
    quint64 m_clearClock = 0;
    // Per session, its uploads one after another: the gateway keeps the copy
    // it took last, so a clear's empty copy must follow any older one.
    QHash<QUuid, AsyncQueue> m_sessionUploads;
    // Sessions the gateway holds as far as this run knows (it listed them,
    // showed their detail, or took an upload).
    QSet<QUuid> m_gatewayHolds;
    // Whether the gateway holds the session, by its own detail: a list may
    // name only the first ones. Fails when the gateway does not answer.
    QCoro::Task<Result<bool>> gatewayHoldsSession(QUuid id);
    // Sessions read from the history file: the gateway may hold a copy of
    // them this run has not seen.
    QSet<QUuid> m_restoredFromCache;
    // Sends the person began in this run.
    quint64 m_sendsBegun = 0;
    // Sessions whose gateway copy this run knows (fetched, uploaded or made
    // here): an upload needs no fetch of the gateway's originals first.
    QSet<QUuid> m_gatewayCopyKnown;
    // Clears whose emptied transcript is not on disk yet: session -> the
    // cache write carrying it. Told once when that write fails.
    QHash<QUuid, quint64> m_clearsAwaitingDisk;
    QSet<QUuid> m_toldClearNotKept;
    // Whether the emptied transcript of a clear is on disk by now.
    bool clearOnDisk(QUuid id) const;
    // Whether the emptied transcript of a clear reached the disk; waits,
    // bounded and without blocking, for the writes on their way.
    QCoro::Task<bool> clearReachedDisk(QUuid id);
    // Resumed once per batch of cache writes applied (true), or at the bound (false).
    QList<OneShot<bool>> m_cacheWriteWaiters;
    // The clear of a session is done at the gateway: its record goes, once
    // the emptied transcript is on disk (else a crash brings the old one back).
    QCoro::Task<> clearDoneAtGateway(QUuid id);
    // Waits (bounded, without holding the window) until the cache writes on
    // their way are done; false when the bound ran out.
    QCoro::Task<bool> sessionCacheWritesSettled();
};

} // namespace qelt
