#pragma once

#include "foundation/BackgroundFileWriter.h"
#include "models/appstate/Platform.h"
#include "services/AppUpdateService.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace qelt {

class CodeScanServerManager;
class LocalGatewayManager;
class MCPKeychainStore;
class NmapServerManager;
class OpenRouterOAuthCoordinator;
class QELTAPIClient;
class UserDefaults;

// Everything the application state works with but does not decide: the
// settings store, the data folder, the clock, the gateway client, the three
// process managers, the sign-in, the key store, the updater and the
// platform. production() builds the real ones; tests hand in their own.
struct Collaborators
{
    std::unique_ptr<UserDefaults> defaults;
    QString dataFolder;
    std::function<QDateTime()> clock;
    std::unique_ptr<QELTAPIClient> client;
    std::unique_ptr<LocalGatewayManager> gatewayManager;
    std::unique_ptr<NmapServerManager> nmapServerManager;
    std::unique_ptr<CodeScanServerManager> codeScanServerManager;
    std::unique_ptr<OpenRouterOAuthCoordinator> openRouterOAuth;
    std::unique_ptr<MCPKeychainStore> keyStore;
    std::function<AppUpdateService::Setup()> updateSetup;
    std::unique_ptr<FilePicker> filePicker;
    std::unique_ptr<ApplicationEvents> applicationEvents;
    std::unique_ptr<ProcessActivity> processActivity;
    VersionInfo version;
    // Runs `begin` once the state may go beyond creation (write what creation
    // stored, read the MCP keys, run the start-up sequence). Unset: on the
    // next event-loop turn; the program waits for the main window's first frame.
    std::function<void(std::function<void()> begin)> scheduleStartUp;
    // Scanner detection of the start-up sequence.
    std::function<bool()> findNmap;
    std::function<bool()> findSemgrep;
    // Pause between two periodic health checks.
    std::chrono::milliseconds healthPollInterval{std::chrono::seconds(20)};
    // Longest wait for one health answer before the check counts as failed.
    std::chrono::milliseconds healthCheckTimeout{std::chrono::seconds(10)};
    // Longest wait of start-up for the key store before managed servers start.
    std::chrono::milliseconds keyStoreWait{std::chrono::seconds(10)};
    // Pause before asking the gateway for its session list again.
    std::chrono::milliseconds sessionRetryPause{350};
    // How long one half-second step of the analysis countdown really takes.
    std::chrono::milliseconds analysisHalfSecond{500};
    // How long key edits gather before they reach the key store.
    std::chrono::milliseconds keyWriteDelay{500};
    // Longest wait at quit for key edits still on their way to the key store.
    std::chrono::milliseconds keyFlushAtQuit{3000};
    // Writes the session cache file on the writer's thread. Unset: writeFileAtomically.
    BackgroundFileWriter::WriteFunction writeSessionCacheFile;
    // Longest wait at quit for the session cache still on its way to the disk.
    std::chrono::milliseconds sessionCacheWriteAtQuit{std::chrono::seconds(10)};
    // How long quitting waits for the children it launched before killing them.
    std::chrono::milliseconds childGraceAtQuit{std::chrono::seconds(3)};

    Collaborators();
    Collaborators(Collaborators &&) noexcept;
    Collaborators &operator=(Collaborators &&) noexcept;
    ~Collaborators();

    // The running program's: its settings file and data folder, the system
    // clock, the managers on ports 8741, 8742 and 8743, the Secret Service.
    static Collaborators production();
};

} // namespace qelt
