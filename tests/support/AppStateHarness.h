#pragma once

#include "foundation/OneShot.h"
#include "models/appstate/AppState.h"
#include "services/CodeScanServerManager.h"
#include "services/LocalGatewayManager.h"
#include "services/NmapServerManager.h"
#include "services/QELTAPIClient.h"
#include "services/SecretBackend.h"
#include "support/FakeGateway.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qelt::test {

// What the collaborators were asked, in order: "gateway.ensureRunning",
// "nmap.stop", "findSemgrep", "activity.begin", "GET /v1/meta/limits", …
using CallLog = std::shared_ptr<QStringList>;

// The gateway manager without a process: ensureRunning() only records the
// call and runs `onEnsure`; its address is the fake gateway's.
class FakeGatewayManager : public LocalGatewayManager
{
public:
    FakeGatewayManager(UserDefaults &defaults, quint16 port, CallLog log, const LaunchEnvironment &environment);
    QCoro::Task<void> ensureRunning() override;
    QCoro::Task<void> stop() override;
    void stopBy(QDeadlineTimer) override { stopNow(); }
    void stopNow();

    // The manager's own word for a start that failed.
    void failToStart(const QString &reason) { failStart(reason); }

    std::function<void()> onEnsure;
    bool hasChild = false; // pretends a launched gateway
    int terminated = 0;    // children asked to end

private:
    CallLog m_log;
};

// A managed MCP server manager without a process.
template<typename Manager>
class FakeMCPManager : public Manager
{
public:
    FakeMCPManager(UserDefaults &defaults, quint16 port, CallLog log, QString name,
                   const LaunchEnvironment &environment)
        : Manager(defaults, port, environment, typename Manager::Timings{}), m_log(std::move(log)),
          m_name(std::move(name))
    {
    }
    QCoro::Task<bool> ensureRunning(QString token) override
    {
        m_log->append(m_name + QStringLiteral(".ensureRunning"));
        tokens.append(token);
        if (startGate)
            co_await *startGate;
        co_return ensureResult;
    }
    void stopBy(QDeadlineTimer) override { stopNow(); }
    bool holdsChild() const override { return hasChild; }
    QCoro::Task<void> stop() override
    {
        if (stopGate)
            co_await *stopGate;
        stopNow();
    }
    void stopNow()
    {
        m_log->append(m_name + QStringLiteral(".stop"));
        if (hasChild) {
            hasChild = false;
            ++terminated;
        }
    }

    bool ensureResult = true;
    std::optional<OneShot<bool>> startGate; // a start waits until it is set
    std::optional<OneShot<bool>> stopGate;  // a stop ends its child once it is set
    QStringList tokens;
    bool hasChild = false;
    int terminated = 0;

private:
    CallLog m_log;
    QString m_name;
};

// Secrets in memory; reads can be held back or fail.
class MemorySecretBackend final : public SecretBackend
{
public:
    struct Shared
    {
        QMap<QString, QString> items; // account -> text
        std::optional<QString> readFailure;
        std::optional<QString> writeFailure; // writes fail with this text
        std::optional<OneShot<bool>> readGate; // reads wait until it is set
        QStringList writes;                   // accounts written or removed
    };
    explicit MemorySecretBackend(std::shared_ptr<Shared> shared) : s(std::move(shared)) {}
    QCoro::Task<ReadResult> read(QString account) override;
    QCoro::Task<Result<void>> write(QString account, QString text) override;
    QCoro::Task<Result<void>> remove(QString account) override;

private:
    std::shared_ptr<Shared> s;
};

// Records "app.requestQuit" in the log instead of ending the event loop.
class RecordingApplicationEvents final : public ApplicationEvents
{
public:
    explicit RecordingApplicationEvents(CallLog log) : m_log(std::move(log)) {}
    void requestQuit() override;

private:
    CallLog m_log;
};

class RecordingActivity final : public ProcessActivity
{
public:
    explicit RecordingActivity(CallLog log) : m_log(std::move(log)) {}
    quint64 begin(const QString &reason) override;
    void end(quint64 token) override;

private:
    CallLog m_log;
};

// A temporary HOME, a fake gateway on loopback and recording stand-ins for
// every collaborator of the application state. Write settings with
// settings() before make(); afterwards read them through state->defaults().
class AppStateHarness
{
public:
    AppStateHarness();
    ~AppStateHarness();

    TemporaryHome home;
    FakeGateway gateway;
    CallLog log = std::make_shared<QStringList>();
    std::shared_ptr<MemorySecretBackend::Shared> secrets = std::make_shared<MemorySecretBackend::Shared>();
    std::shared_ptr<QDateTime> clock = std::make_shared<QDateTime>(QDateTime::currentDateTime());
    bool nmapFound = false;
    bool semgrepFound = false;
    std::chrono::milliseconds healthPollInterval{std::chrono::seconds(20)};
    // Stands in for the session cache's file write on the writer's thread.
    BackgroundFileWriter::WriteFunction writeSessionCacheFile;
    // How long quitting or clearing waits for a cache write on its way.
    std::chrono::milliseconds sessionCacheWriteAtQuit{std::chrono::seconds(10)};
    std::chrono::milliseconds healthCheckTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds keyStoreWait{std::chrono::seconds(10)};
    // Short by default: most tests do not care how often the list is retried.
    std::chrono::milliseconds sessionRetryPause{5};
    // One half-second step of the analysis countdown.
    std::chrono::milliseconds analysisHalfSecond{20};
    // How long key edits gather before they reach the key store.
    std::chrono::milliseconds keyWriteDelay{20};
    // How long the gateway client waits; its own defaults unless a test shortens them.
    QELTAPIClient::Timeouts apiTimeouts;
    // The compiled-in version the state sees.
    VersionInfo version{QStringLiteral("1.2.3"), QStringLiteral("45")};
    // Applied to the updater's setup each time the state asks for it (after
    // the feed is pointed at the fake gateway).
    std::function<void(AppUpdateService::Setup &)> adjustUpdateSetup;
    // Installs RecordingApplicationEvents, so a quit request only lands in the log.
    bool recordQuit = false;
    // When not empty, every start of the fake gateway manager fails with it.
    QString gatewayStartFailure;
    // Ports of the two managed MCP servers; 0 takes the fake gateway's.
    quint16 nmapPort = 0;
    quint16 codeScanPort = 0;

    // Settings written before creation.
    UserDefaults &settings();
    QString settingsPath() const;
    QString dataFolder() const;

    // Fresh collaborators; the fakes are reachable below until the next call.
    Collaborators collaborators();
    // Creates the state; `waitForStartUp` also runs the start-up sequence.
    std::unique_ptr<AppState> make(bool waitForStartUp = true);
    // Begins the start-up of the state made last (the writes its creation
    // held, the key read, the start-up sequence) now instead of on the next
    // event-loop turn.
    void beginStartUp();
    // Lets the cache writes of the state made last reach the disk (they run
    // on a thread of their own) and applies their outcome.
    void finishCacheWrites() const;

    FakeGatewayManager *gatewayManager = nullptr;
    FakeMCPManager<NmapServerManager> *nmapManager = nullptr;
    FakeMCPManager<CodeScanServerManager> *codeScanManager = nullptr;
    ApplicationEvents *applicationEvents = nullptr;

private:
    std::unique_ptr<UserDefaults> m_setup;
    std::function<void()> m_beginStartUp;
    QPointer<AppState> m_made;
};

} // namespace qelt::test
