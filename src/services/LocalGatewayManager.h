#pragma once

#include "foundation/AsyncQueue.h"
#include "services/ChildProcess.h"
#include "services/ServerLaunch.h"

#include <QCoroTask>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <optional>

namespace qelt {

class UserDefaults;

// Runs the gateway on this machine (Voze mode): uses one that answers with
// every route this client needs, replaces an outdated one, else launches one
// and waits for it. The outcome shows only in lastMessage.
class LocalGatewayManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isManagingProcess READ isManagingProcess NOTIFY isManagingProcessChanged)
    Q_PROPERTY(QString lastMessage READ lastMessage NOTIFY lastMessageChanged)
    Q_PROPERTY(QString baseURL READ baseURL CONSTANT)

public:
    static constexpr quint16 kDefaultPort = 8741;

    struct Timings
    {
        std::chrono::milliseconds pollInterval{300};                      // before each wait attempt
        int attempts = 40;                                                // wait attempts after a launch
        std::chrono::milliseconds probeTimeout{std::chrono::seconds(60)}; // every HTTP probe
        std::chrono::milliseconds recyclePause{400};                      // after signalling an outdated gateway
        std::chrono::milliseconds stopGrace{std::chrono::seconds(2)};     // before a gateway being stopped is killed
    };

    explicit LocalGatewayManager(UserDefaults &defaults, quint16 port = kDefaultPort, QObject *parent = nullptr);
    LocalGatewayManager(UserDefaults &defaults, quint16 port, LaunchEnvironment environment, Timings timings,
                        QObject *parent = nullptr);
    // Leaves a launched gateway running.
    ~LocalGatewayManager() override;

    bool isManagingProcess() const { return m_isManagingProcess; }
    QString lastMessage() const { return m_lastMessage; }
    // Why the last start brought no gateway up: the launch's own failure,
    // else the wait's; empty until a start fails and again once a gateway
    // answers. Changes with lastMessage, which then shows the same text.
    QString startFailure() const { return m_startFailure; }
    QString baseURL() const;
    quint16 port() const { return m_port; }

    // Returns once the gateway answers with every needed route, or after the
    // wait gave up. A call made while another runs ends with that one.
    virtual QCoro::Task<void> ensureRunning();
    // Ends the held child (SIGTERM, SIGKILL after the stop grace) and
    // forgets it; returns once it has ended.
    virtual QCoro::Task<void> stop();
    // For quit: stop() that waits until `deadline` for the child to end,
    // then kills it.
    virtual void stopBy(QDeadlineTimer deadline);
    // SIGTERM to the held child, which stays held: several children can
    // then be given the same grace at quit.
    void signalStop() { m_child.terminate(); }

    // The key of the first "OPENROUTER_API_KEY=" line of a ".env" file, read
    // whole on the calling thread (ensureRunning reads it on a worker).
    static std::optional<QString> readOpenRouterKey(const QString &envFilePath);
    // Every value assigned in a ".env" file, without one pair of surrounding quotes.
    static QStringList readEnvValues(const QString &envFilePath);

signals:
    void isManagingProcessChanged(bool isManagingProcess);
    void lastMessageChanged(const QString &lastMessage);

protected:
    // Records `reason` as the start's failure and shows it.
    void failStart(const QString &reason);

private:
    QCoro::Task<void> ensureOnce();
    QCoro::Task<void> recyclePortListener();
    QCoro::Task<void> start();
    std::optional<ServerLaunch> resolveLaunch() const;
    QCoro::Task<QProcessEnvironment> gatewayEnvironment();
    QString applicationSupportDataDir() const;
    QCoro::Task<std::optional<QString>> resolvedOpenRouterAPIKey(QString dataDir);
    void setManagingProcess(bool value);
    void setLastMessage(const QString &text);

    UserDefaults &m_defaults;
    const quint16 m_port;
    const LaunchEnvironment m_environment;
    const Timings m_timings;
    ChildHandle m_child;
    bool m_isManagingProcess = false;
    QString m_lastMessage;
    QString m_startFailure;
    bool m_launchFailed = false; // this start's launch failed: its reason stays the word
    AsyncQueue m_ensureQueue;
    quint64 m_finishedEnsures = 0;
};

} // namespace qelt
