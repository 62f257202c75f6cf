#include "models/appstate/AppState.h"

#include "foundation/OneShot.h"
#include "foundation/SecretText.h"
#include "foundation/SettingsKeys.h"
#include "foundation/UserDefaults.h"
#include "models/rules/SessionRules.h"
#include "models/rules/SettingsRules.h"
#include "services/ChildProcess.h"
#include "services/ChildRecord.h"
#include "services/CodeScanServerManager.h"
#include "services/LocalGatewayManager.h"
#include "services/MCPKeychainStore.h"
#include "services/NmapServerManager.h"
#include "services/OpenRouterOAuthCoordinator.h"
#include "services/QELTAPIClient.h"

#include <QNetworkReply>
#include <QDeadlineTimer>
#include <QTimer>

namespace qelt {

AppState::AppState()
    : AppState(Collaborators::production())
{
}

AppState::AppState(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
    // What creation stores (the budget schema, today's spend date, the new
    // session of the first-session rule) is written when start-up begins, or
    // with the next write: the settings file takes one write, none when
    // nothing changed, and the first window need not wait for the disk.
    defaults().holdWrites();
    // The stored OpenRouter key is held from the start: no text shows it.
    text::rememberSecret(defaults().string(settingkeys::openRouterAPIKey.name()).value_or(QString()));
    readSettings();
    loadDeletedSessionIDs();
    loadLocalSessions();
    handleSessionCacheOnLaunch();
    m_holdingCacheWrite = true;
    applyFirstSessionRule();
    m_holdingCacheWrite = false;
    applyDefaultModelPricing();
    defaults().stopHoldingWrites();
    announceAll();
    // Like a task handed to the main loop: it begins once creation has returned.
    const auto begin = [this, self = lifetime()] {
        if (self)
            beginStartUp();
    };
    if (m_c.scheduleStartUp)
        m_c.scheduleStartUp(begin);
    else
        QTimer::singleShot(0, this, begin);
}

AppState::~AppState()
{
    // Every task of the state checks its lifetime after each wait; from here
    // on they end there. Wake them all so none stays suspended for ever.
    *m_alive = false;
    if (becomeActiveObserver)
        disconnect(*becomeActiveObserver);
    sendTask.cancel();
    previewTask.cancel();
    generationTimerTask.cancel();
    healthPollTask.cancel();
    m_lifetimeToken.cancel();
    // Waits for the cache writer time out through this state's own timers,
    // which go with it.
    for (const OneShot<bool> &waiter : std::exchange(m_cacheWriteWaiters, {}))
        waiter.set(false);
    budgetConfirmContinuation.decline();
    contextLimitContinuation.decline();
    if (!m_mcpKeysReady)
        emit mcpKeysLoaded();
    // Requests still out end now, while the client is alive.
    for (QNetworkReply *reply : client().network()->findChildren<QNetworkReply *>())
        reply->abort();
}

// --- creation --------------------------------------------------------------------

void AppState::readSettings()
{
    namespace keys = settingkeys;
    UserDefaults &d = defaults();
    announceSettingsSetAside();
    promptHistory = keptPromptHistory(d.stringArray(keys::promptHistory.name()).value_or(QStringList()));
    routingProfile = loadRoutingProfile();
    openRouterAuthMethod =
        d.string(keys::openRouterAuthMethod.name()).value_or(keys::openRouterAuthMethod.fallback);
    localGuardrailSensitiveInfo = d.boolReading(keys::localGuardrailSensitiveInfo.name());
    localGuardrailPromptInjection = d.boolReading(keys::localGuardrailPromptInjection.name());

    defaultModel = d.string(keys::defaultModel.name()).value_or(keys::defaultModel.fallback);
    selectedModel = d.string(keys::lastModel.name()).value_or(defaultModel());
    modelCatalog = loadModelCatalog();
    gatewayURL = d.string(keys::gatewayURL.name()).value_or(keys::gatewayURL.fallback);
    soloMode = d.storedBool(keys::soloMode.name()).value_or(keys::soloMode.fallback);
    userDisplayName = d.string(keys::userDisplayName.name()).value_or(keys::userDisplayName.fallback);
    const double temperatureSetting = settings::storedTemperature(d.storedNumber(keys::defaultTemperature.name()));
    defaultTemperature = temperatureSetting;
    temperature = temperatureSetting;
    analysisIdleSeconds = settings::storedAnalysisIdleSeconds(d.storedNumber(keys::analysisIdleSeconds.name()));
    skipAnalysisOnJudgement =
        d.storedBool(keys::skipAnalysisOnJudgement.name()).value_or(keys::skipAnalysisOnJudgement.fallback);
    showInMenuBar = d.storedBool(keys::showInMenuBar.name()).value_or(keys::showInMenuBar.fallback);
    openLastSessionOnStartup =
        d.storedBool(keys::openLastSessionOnStartup.name()).value_or(keys::openLastSessionOnStartup.fallback);
    mcpEnabled = d.storedBool(keys::mcpEnabled.name()).value_or(keys::mcpEnabled.fallback);
    mcpServers = loadMCPServers();

    systemPromptEnabled = d.storedBool(keys::systemPromptEnabled.name()).value_or(keys::systemPromptEnabled.fallback);
    systemPrompt = d.string(keys::systemPrompt.name()).value_or(keys::systemPrompt.fallback);
    systemPromptBaseline = systemPrompt();
    systemPromptDirty = false;

    (void)BudgetCaps::migrateIfNeeded(d);
    budgetCaps = BudgetCaps::load(d);
    budgetEnabled = d.storedBool(keys::budgetEnabled.name()).value_or(keys::budgetEnabled.fallback);
    dailySpendUsd = loadDailySpendUsd(d, now());
}

void AppState::applyFirstSessionRule()
{
    if (sessions::wantsNewSession(openLastSessionOnStartup(), sessions()))
        createSession();
}

// --- start-up ---------------------------------------------------------------------

void AppState::beginStartUp()
{
    if (m_startUpBegun)
        return;
    m_startUpBegun = true;
    // First: the installer gives the program only so long to show up.
    answerUpdateInstaller();
    writeWhatCreationHeld();
    startMCPKeyLoad();
    bootstrap();
}

void AppState::writeWhatCreationHeld()
{
    storeSetting(defaults().commitHeldWrites());
    if (m_cacheWriteHeld)
        writeSessionCache();
}

QCoro::Task<> AppState::bootstrap()
{
    const auto self = lifetime();
    loadLocalSessions();
    // Servers a crashed run left behind would answer with its old tokens,
    // whatever this run's settings: ended before anything talks to a port.
    co_await childrecord::endOrphans(childrecord::path(dataFolder()));
    if (!self)
        co_return;

    if (soloMode()) {
        const bool stillHere = co_await useLocalGateway();
        if (!stillHere)
            co_return;
    }
    co_await refreshHealth(false);
    if (!self)
        co_return;
    co_await refreshContextLimits();
    if (!self)
        co_return;
    co_await loadSessions(8);
    if (!self)
        co_return;
    reconcileSelection();
    // A chat the person is already sending from (or just sent from) stays
    // on screen: the rule is for a start nobody has used yet.
    if (!isSending() && m_sendsBegun == 0)
        applyFirstSessionRule();
    saveLocalSessions();
    // In the session the person will look at first.
    co_await reportStoppedUpdate();
    if (!self)
        co_return;
    applyDefaultModelPricing();
    if (openRouterConfigured()) {
        co_await refreshModelPricing(true, std::nullopt);
        if (!self)
            co_return;
    } else {
        fillMissingPricingWithDefaults();
    }

    const bool nmapFound = m_c.findNmap();
    nmapServerManager().setNmapInstalled(nmapFound);
    nmapInstalled = nmapFound;
    if (mcpEnabled() && nmapPreset() && nmapPreset()->enabled) {
        const bool keysHere = co_await mcpKeysArrived();
        if (!keysHere)
            co_return;
        co_await startNmapServer();
        if (!self)
            co_return;
    }
    const bool semgrepFound = m_c.findSemgrep();
    codeScanServerManager().setSemgrepInstalled(semgrepFound);
    semgrepInstalled = semgrepFound;
    if (mcpEnabled() && codeScanPreset() && codeScanPreset()->enabled) {
        const bool keysHere = co_await mcpKeysArrived();
        if (!keysHere)
            co_return;
        co_await startCodeScanServer();
        if (!self)
            co_return;
    }

    if (!gatewayActivity)
        gatewayActivity = processActivity().begin(QStringLiteral("Keep Voze gateway responsive for status and chat"));
    startHealthPolling();
    // Runs on by itself, after this sequence has announced its end.
    QTimer::singleShot(0, this, [this] { checkForAppUpdateOnLaunch(); });
    announceAll();
    m_bootstrapped = true;
    emit bootstrapFinished();
}

QCoro::Task<bool> AppState::useLocalGateway()
{
    const auto self = lifetime();
    // The manager reads the sources folder from the settings when it launches.
    saveAPIRoot();
    // A gateway not ready shows why its start failed as soon as the manager
    // knows, not "Starting gateway…" through the whole wait.
    QObject context; // the hook goes with this frame
    connect(&gatewayManager(), &LocalGatewayManager::lastMessageChanged, &context, [this] {
        if (soloMode() && !gatewayReady() && !gatewayManager().startFailure().isEmpty())
            gatewayStatus = gatewayManager().startFailure();
    });
    co_await gatewayManager().ensureRunning();
    if (!self)
        co_return false;
    gatewayURL = gatewayManager().baseURL(); // used, not stored
    co_return true;
}

QCoro::Task<bool> AppState::mcpKeysArrived()
{
    // A managed server needs its token from the key store.
    if (m_mcpKeysReady)
        co_return true;
    const auto self = lifetime();
    const OneShot<bool> arrived;
    QObject context; // both hooks go with this frame
    connect(this, &AppState::mcpKeysLoaded, &context, [arrived] { arrived.set(true); });
    // A keyring waiting for an unlock nobody answers must not hold up the
    // rest of start-up: the server then starts with a fresh token.
    QTimer::singleShot(m_c.keyStoreWait, &context, [arrived] { arrived.set(false); });
    co_await arrived;
    co_return bool(self);
}

// --- quit ------------------------------------------------------------------------------

void AppState::shutdown()
{
    m_startUpBegun = true; // a start-up still scheduled must not relaunch what quitting stops
    writeWhatCreationHeld(); // a quit before start-up began
    flushTypedSettings();
    stopHealthPolling();
    const bool anyEmpty = std::any_of(sessions().cbegin(), sessions().cend(),
                                      [](const ChatSession &s) { return s.messages.isEmpty(); });
    if (anyEmpty) {
        auto pruned = sessions::withoutEmptySessions(sessions(), selectedSessionID());
        sessions = std::move(pruned.sessions);
        if (selectedSessionID() != pruned.selected)
            selectedSessionID = pruned.selected;
    }
    accrueUnansweredRunsAtQuit();
    storeUnwrittenPicturesInline();
    saveLocalSessions();
    // A disk that did not answer within the bound is not waited for a second
    // time when the writer goes.
    if (m_cacheWriter && !m_cacheWriter->finish(m_c.sessionCacheWriteAtQuit))
        m_cacheWriter->setDestructionBound(std::chrono::milliseconds(0));
    finishKeyWritesBeforeQuit();
    // Every child this run launched, held by a manager or let go, is asked
    // to end at once, then all share one grace before the ones still running
    // are killed: none outlives the client.
    const QDeadlineTimer grace(m_c.childGraceAtQuit);
    endLaunchedChildren(grace);
    nmapServerManager().stopBy(grace);
    codeScanServerManager().stopBy(grace);
    gatewayManager().stopBy(grace);
}

void AppState::quitApplication()
{
    shutdown();
    applicationEvents().requestQuit();
}

// --- shell ----------------------------------------------------------------------------------

void AppState::openToolPanel(ToolPanel panel)
{
    if (showPreferences())
        showPreferences = false;
    if (activeToolPanel() == panel)
        activeToolPanel = std::nullopt;
    else
        activeToolPanel = panel;
}

QString AppState::userLabel() const
{
    return settings::userLabel(userDisplayName());
}

QString AppState::appVersionString() const
{
    return settings::appVersionString(m_c.version);
}

// --- announcements --------------------------------------------------------------------------

void AppState::announce(StateGroup group)
{
    switch (group) {
    case StateGroup::shell: emit shellChanged(); break;
    case StateGroup::sessions:
        m_sessionsChangedThisTurn = true;
        emit sessionsChanged();
        break;
    case StateGroup::budget: emit budgetChanged(); break;
    case StateGroup::context: emit contextChanged(); break;
    case StateGroup::draft: emit draftChanged(); break;
    case StateGroup::send: emit sendChanged(); break;
    case StateGroup::health: emit healthChanged(); break;
    case StateGroup::mcp: emit mcpChanged(); break;
    case StateGroup::openRouter: emit openRouterChanged(); break;
    case StateGroup::models: emit modelsChanged(); break;
    case StateGroup::analysis: emit analysisChanged(); break;
    case StateGroup::judge: emit judgeChanged(); break;
    case StateGroup::learning: emit learningChanged(); break;
    case StateGroup::update: emit updateChanged(); break;
    }
    scheduleRefresh();
}

void AppState::announceAll()
{
    for (const StateGroup group : {StateGroup::shell, StateGroup::sessions, StateGroup::budget, StateGroup::context,
                                   StateGroup::draft, StateGroup::send, StateGroup::health, StateGroup::mcp,
                                   StateGroup::openRouter, StateGroup::models, StateGroup::analysis,
                                   StateGroup::judge, StateGroup::learning, StateGroup::update})
        announce(group);
}

void AppState::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Still pending here, so a selection it moves joins this refresh.
            if (std::exchange(m_sessionsChangedThisTurn, false))
                keepSelectionValid();
            m_refreshPending = false;
            emit refreshed();
        },
        Qt::QueuedConnection);
}

} // namespace qelt
