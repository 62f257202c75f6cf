#include "models/appstate/AppState.h"

#include "foundation/OneShot.h"
#include "foundation/UserDefaults.h"
#include "models/rules/SessionRules.h"
#include "models/rules/SettingsRules.h"
#include "services/CodeScanServerManager.h"
#include "services/LocalGatewayManager.h"
#include "services/MCPKeychainStore.h"
#include "services/NmapServerManager.h"
#include "services/OpenRouterOAuthCoordinator.h"
#include "services/QELTAPIClient.h"

#include <QNetworkReply>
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
    UserDefaults &d = defaults();
    promptHistory = d.stringArray(QStringLiteral("qelt.promptHistory")).value_or(QStringList());
    routingProfile = loadRoutingProfile();
    openRouterAuthMethod = d.string(QStringLiteral("qelt.openRouterAuthMethod")).value_or(QString());
    localGuardrailSensitiveInfo = d.boolReading(QStringLiteral("qelt.localGuardrailSensitiveInfo"));
    localGuardrailPromptInjection = d.boolReading(QStringLiteral("qelt.localGuardrailPromptInjection"));

    defaultModel = d.string(QStringLiteral("qelt.defaultModel")).value_or(QStringLiteral("openai/gpt-4.1"));
    selectedModel = d.string(QStringLiteral("qelt.lastModel")).value_or(defaultModel());
    modelCatalog = loadModelCatalog();
    gatewayURL = d.string(QStringLiteral("qelt.gatewayURL")).value_or(QStringLiteral("http://127.0.0.1:8741"));
    soloMode = d.storedBool(QStringLiteral("qelt.soloMode")).value_or(true);
    userDisplayName = d.string(QStringLiteral("qelt.userDisplayName")).value_or(QString());
    const double temperatureSetting =
        settings::storedTemperature(d.storedNumber(QStringLiteral("qelt.defaultTemperature")));
    defaultTemperature = temperatureSetting;
    temperature = temperatureSetting;
    analysisIdleSeconds = settings::storedAnalysisIdleSeconds(d.storedNumber(QStringLiteral("qelt.analysisIdleSeconds")));
    skipAnalysisOnJudgement = d.storedBool(QStringLiteral("qelt.skipAnalysisOnJudgement")).value_or(true);
    showInMenuBar = d.storedBool(QStringLiteral("qelt.showInMenuBar")).value_or(false);
    openLastSessionOnStartup = d.storedBool(QStringLiteral("qelt.openLastSessionOnStartup")).value_or(false);
    mcpEnabled = d.storedBool(QStringLiteral("qelt.mcpEnabled")).value_or(false);
    mcpServers = loadMCPServers();

    systemPromptEnabled = d.storedBool(QStringLiteral("qelt.systemPromptEnabled")).value_or(false);
    systemPrompt = d.string(QStringLiteral("qelt.systemPrompt")).value_or(QString());
    systemPromptBaseline = systemPrompt();
    systemPromptDirty = false;

    (void)BudgetCaps::migrateIfNeeded(d);
    budgetCaps = BudgetCaps::load(d);
    budgetEnabled = d.storedBool(QStringLiteral("qelt.budget.enabled")).value_or(false);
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
    applyFirstSessionRule();
    saveLocalSessions();
    // In the session the person will look at first.
    reportStoppedUpdate();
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
    stopHealthPolling();
    const bool anyEmpty = std::any_of(sessions().cbegin(), sessions().cend(),
                                      [](const ChatSession &s) { return s.messages.isEmpty(); });
    if (anyEmpty) {
        auto pruned = sessions::withoutEmptySessions(sessions(), selectedSessionID());
        sessions = std::move(pruned.sessions);
        if (selectedSessionID() != pruned.selected)
            selectedSessionID = pruned.selected;
    }
    saveLocalSessions();
    // A disk that did not answer within the bound is not waited for a second
    // time when the writer goes.
    if (m_cacheWriter && !m_cacheWriter->finish(m_c.sessionCacheWriteAtQuit))
        m_cacheWriter->setDestructionBound(std::chrono::milliseconds(0));
    finishKeyWritesBeforeQuit();
    // Each manager forgets its child after asking it to end; nothing waits.
    nmapServerManager().stop();
    codeScanServerManager().stop();
    gatewayManager().stop();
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
