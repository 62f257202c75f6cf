#include "support/AppStateHarness.h"

#include "foundation/UserDefaults.h"
#include "services/MCPKeychainStore.h"
#include "services/OpenRouterOAuthCoordinator.h"
#include "services/QELTAPIClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace qelt::test {

FakeGatewayManager::FakeGatewayManager(UserDefaults &defaults, quint16 port, CallLog log,
                                       const LaunchEnvironment &environment)
    : LocalGatewayManager(defaults, port, environment, Timings{}), m_log(std::move(log))
{
}

QCoro::Task<void> FakeGatewayManager::ensureRunning()
{
    m_log->append(QStringLiteral("gateway.ensureRunning"));
    if (onEnsure)
        onEnsure();
    co_return;
}

void FakeGatewayManager::stopNow()
{
    m_log->append(QStringLiteral("gateway.stop"));
    if (hasChild) {
        hasChild = false;
        ++terminated;
    }
}

QCoro::Task<void> FakeGatewayManager::stop()
{
    stopNow();
    co_return;
}

QCoro::Task<SecretBackend::ReadResult> MemorySecretBackend::read(QString account)
{
    const auto shared = s;
    if (shared->readGate)
        co_await *shared->readGate;
    if (shared->readFailure)
        co_return ReadResult{ReadResult::Status::failed, {}, *shared->readFailure};
    if (!shared->items.contains(account))
        co_return ReadResult{ReadResult::Status::notFound, {}, {}};
    co_return ReadResult{ReadResult::Status::found, shared->items.value(account), {}};
}

QCoro::Task<Result<void>> MemorySecretBackend::write(QString account, QString text)
{
    if (s->writeFailure)
        co_return Error::io(*s->writeFailure);
    s->writes.append(account);
    s->items.insert(account, text);
    co_return Result<void>{};
}

QCoro::Task<Result<void>> MemorySecretBackend::remove(QString account)
{
    s->writes.append(account);
    s->items.remove(account);
    co_return Result<void>{};
}

void RecordingApplicationEvents::requestQuit()
{
    m_log->append(QStringLiteral("app.requestQuit"));
}

quint64 RecordingActivity::begin(const QString &reason)
{
    m_log->append(QStringLiteral("activity.begin ") + reason);
    return ProcessActivity::begin(reason);
}

void RecordingActivity::end(quint64 token)
{
    m_log->append(QStringLiteral("activity.end"));
    ProcessActivity::end(token);
}

AppStateHarness::AppStateHarness()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    gateway.setFallback([this](const FakeGateway::Request &request, FakeGateway::Responder &responder) {
        log->append(QString::fromLatin1(request.method + ' ' + request.path));
        responder.sendJson(404, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Not Found")}});
    });
}

AppStateHarness::~AppStateHarness()
{
    // Tasks the destroyed state woke finish from the event loop.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

QString AppStateHarness::settingsPath() const
{
    return home.configHome() + QStringLiteral("/QELT/QELT.json");
}

QString AppStateHarness::dataFolder() const
{
    return home.dataHome() + QStringLiteral("/QELT");
}

UserDefaults &AppStateHarness::settings()
{
    if (!m_setup)
        m_setup = std::make_unique<UserDefaults>(settingsPath());
    return *m_setup;
}

Collaborators AppStateHarness::collaborators()
{
    m_setup.reset(); // the state's own store reads the file afresh
    QDir().mkpath(dataFolder());

    LaunchEnvironment environment;
    environment.dataFolder = dataFolder();

    Collaborators c;
    c.defaults = std::make_unique<UserDefaults>(settingsPath());
    c.dataFolder = dataFolder();
    c.clock = [clock = clock] { return *clock; };
    c.client = std::make_unique<QELTAPIClient>(apiTimeouts);
    auto gatewayFake = std::make_unique<FakeGatewayManager>(*c.defaults, gateway.port(), log, environment);
    gatewayManager = gatewayFake.get();
    if (!gatewayStartFailure.isEmpty())
        gatewayFake->onEnsure = [manager = gatewayFake.get(), reason = gatewayStartFailure] { manager->failToStart(reason); };
    c.gatewayManager = std::move(gatewayFake);
    auto nmapFake = std::make_unique<FakeMCPManager<NmapServerManager>>(
        *c.defaults, nmapPort ? nmapPort : quint16(gateway.port()), log, QStringLiteral("nmap"), environment);
    nmapManager = nmapFake.get();
    c.nmapServerManager = std::move(nmapFake);
    auto codeScanFake = std::make_unique<FakeMCPManager<CodeScanServerManager>>(
        *c.defaults, codeScanPort ? codeScanPort : quint16(gateway.port()), log, QStringLiteral("codescan"),
        environment);
    codeScanManager = codeScanFake.get();
    c.codeScanServerManager = std::move(codeScanFake);
    c.openRouterOAuth = std::make_unique<OpenRouterOAuthCoordinator>([](const QUrl &) { return false; });
    c.keyStore = std::make_unique<MCPKeychainStore>(std::make_unique<MemorySecretBackend>(secrets));
    c.updateSetup = [this, feed = gateway.url(QStringLiteral("/releases/latest"))] {
        AppUpdateService::Setup setup = AppUpdateService::Setup::forThisProgram();
        setup.feedURL = feed;
        if (adjustUpdateSetup)
            adjustUpdateSetup(setup);
        return setup;
    };
    c.filePicker = std::make_unique<FilePicker>();
    std::unique_ptr<ApplicationEvents> events = recordQuit ? std::make_unique<RecordingApplicationEvents>(log)
                                                           : std::make_unique<ApplicationEvents>();
    applicationEvents = events.get();
    c.applicationEvents = std::move(events);
    c.processActivity = std::make_unique<RecordingActivity>(log);
    c.version = version;
    c.findNmap = [this] {
        log->append(QStringLiteral("findNmap"));
        return nmapFound;
    };
    c.findSemgrep = [this] {
        log->append(QStringLiteral("findSemgrep"));
        return semgrepFound;
    };
    c.scheduleStartUp = [this](std::function<void()> begin) {
        m_beginStartUp = begin;
        QTimer::singleShot(0, [begin] { begin(); });
    };
    c.healthPollInterval = healthPollInterval;
    c.writeSessionCacheFile = writeSessionCacheFile;
    c.sessionCacheWriteAtQuit = sessionCacheWriteAtQuit;
    c.healthCheckTimeout = healthCheckTimeout;
    c.sessionRetryPause = sessionRetryPause;
    c.analysisHalfSecond = analysisHalfSecond;
    c.keyWriteDelay = keyWriteDelay;
    c.keyStoreWait = keyStoreWait;
    return c;
}

void AppStateHarness::beginStartUp()
{
    if (m_beginStartUp)
        m_beginStartUp();
}

void AppStateHarness::finishCacheWrites() const
{
    if (m_made)
        m_made->finishSessionCacheWrites();
}

std::unique_ptr<AppState> AppStateHarness::make(bool waitForStartUp)
{
    auto state = std::make_unique<AppState>(collaborators());
    m_made = state.get();
    if (waitForStartUp && !state->isBootstrapped()) {
        QSignalSpy finished(state.get(), &AppState::bootstrapFinished);
        if (!finished.wait(20000))
            qFatal("the start-up sequence did not finish"); // every later check would mislead
    }
    return state;
}

} // namespace qelt::test
