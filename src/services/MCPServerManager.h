#pragma once

#include "foundation/AsyncQueue.h"
#include "services/ChildProcess.h"
#include "services/ServerLaunch.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace qelt {

class UserDefaults;

// Runs one of the client's own MCP servers (NmapServerManager,
// CodeScanServerManager): uses whatever answers its health check, else
// writes the server's "config.json", launches it and waits for it.
class MCPServerManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isManagingProcess READ isManagingProcess NOTIFY isManagingProcessChanged)
    Q_PROPERTY(QString lastMessage READ lastMessage NOTIFY lastMessageChanged)
    Q_PROPERTY(bool toolInstalled READ toolInstalled WRITE setToolInstalled NOTIFY toolInstalledChanged)
    Q_PROPERTY(QString baseURL READ baseURL CONSTANT)

public:
    struct Timings
    {
        std::chrono::milliseconds pollInterval{300};                      // before each health check after a launch
        int attempts = 40;                                                // health checks after a launch
        std::chrono::milliseconds healthTimeout{std::chrono::seconds(2)}; // every health check
        std::chrono::milliseconds orphanGrace{std::chrono::seconds(2)};   // before a left-behind server is killed
        std::chrono::milliseconds stopGrace{std::chrono::seconds(2)};     // before a server being stopped is killed
    };

    // Leaves a launched server running.
    ~MCPServerManager() override;

    bool isManagingProcess() const { return m_isManagingProcess; }
    QString lastMessage() const { return m_lastMessage; }
    // Whether the scanner tool is present; the owner may set it too.
    bool toolInstalled() const { return m_toolInstalled; }
    void setToolInstalled(bool installed);
    QString baseURL() const;
    quint16 port() const { return m_port; }
    // In the status texts: "Nmap MCP".
    QString displayName() const { return m_kind.displayName; }

    // True when the server answers its health check at the end. A call made
    // while another runs ends with that one's result.
    virtual QCoro::Task<bool> ensureRunning(QString token);
    // Ends the held server's tree (SIGTERM, SIGKILL after the stop grace)
    // and forgets it; returns once none of it is left, or a few seconds after
    // the SIGKILL when some of it will not end ("… did not stop").
    virtual QCoro::Task<void> stop();
    // Whether the last stop saw all of its server end.
    bool endedAtLastStop() const { return m_endedAtLastStop; }
    // A start under way gives up at its next step, saying nothing: a stop follows.
    void cancelStart() { ++m_startCancels; }
    // For quit: stop() that waits until `deadline` for the child to end,
    // then kills it.
    virtual void stopBy(QDeadlineTimer deadline);
    // SIGTERM to the held child, which stays held: several children can
    // then be given the same grace at quit.
    void signalStop() { m_child.terminate(); }
    // Whether a child this run launched is held; an answering server
    // without one runs outside the client.
    virtual bool holdsChild() const { return bool(m_child); }

signals:
    void isManagingProcessChanged(bool isManagingProcess);
    void lastMessageChanged(const QString &lastMessage);
    void toolInstalledChanged(bool installed);

protected:
    // Everything in which the two servers differ.
    struct Kind
    {
        QString displayName;       // in the status texts: "Nmap MCP"
        QString toolName;          // "nmap"
        QStringList toolFolders;   // looked in, in order, before PATH
        QString healthKey;         // "nmap_installed" in the health answer
        QString configFolder;      // below the data folder: "nmap-mcp"
        QString toolPathKey;       // "nmap_path" in config.json
        QJsonObject extraConfig;   // further members of config.json
        QString sourceFolderKey;   // one of settingkeys
        QString subcommand;        // of the gateway executable: "nmap-mcp"
        QString pythonModule;      // "app.nmap_mcp"
        QString markerFile;        // of a source checkout
    };

    MCPServerManager(Kind kind, UserDefaults &defaults, quint16 port, LaunchEnvironment environment,
                     Timings timings, QObject *parent);

    static std::optional<QString> resolveToolPath(const Kind &kind);

private:
    QCoro::Task<bool> ensureOnce(QString token);
    QCoro::Task<bool> healthOK();
    bool writeConfig(const QString &token) const;
    QCoro::Task<bool> start();
    QString configDir() const;
    QString configPath() const;
    std::optional<ServerLaunch> resolveLaunch() const;
    void setManagingProcess(bool value);
    void setLastMessage(const QString &text);

    const Kind m_kind;
    UserDefaults &m_defaults;
    const quint16 m_port;
    const LaunchEnvironment m_environment;
    const Timings m_timings;
    ChildHandle m_child;
    bool m_isManagingProcess = false;
    bool m_toolInstalled = false;
    QString m_lastMessage;
    AsyncQueue m_ensureQueue;
    quint64 m_finishedEnsures = 0;
    bool m_lastEnsureResult = false;
    bool m_endedAtLastStop = true;
    quint64 m_startCancels = 0;
};

} // namespace qelt
