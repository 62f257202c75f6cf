#include "services/MCPServerManager.h"

#include "foundation/Paths.h"
#include "foundation/PrivateFolder.h"
#include "foundation/SaveFile.h"
#include "services/ChildRecord.h"
#include "services/LoopbackProbe.h"
#include "services/ToolLookup.h"

#include <QCoroTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/stat.h>

namespace qelt {

MCPServerManager::MCPServerManager(Kind kind, UserDefaults &defaults, quint16 port, LaunchEnvironment environment,
                                   Timings timings, QObject *parent)
    : QObject(parent)
    , m_kind(std::move(kind))
    , m_defaults(defaults)
    , m_port(port)
    , m_environment(std::move(environment))
    , m_timings(timings)
    , m_toolInstalled(resolveToolPath(m_kind).has_value())
{
}

MCPServerManager::~MCPServerManager() = default;

std::optional<QString> MCPServerManager::resolveToolPath(const Kind &kind)
{
    return tools::find(kind.toolName, kind.toolFolders);
}

void MCPServerManager::setToolInstalled(bool installed)
{
    if (m_toolInstalled == installed)
        return;
    m_toolInstalled = installed;
    emit toolInstalledChanged(installed);
}

QString MCPServerManager::baseURL() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(m_port);
}

QCoro::Task<bool> MCPServerManager::ensureRunning(QString token)
{
    QPointer<MCPServerManager> self(this);
    const quint64 finishedBefore = m_finishedEnsures;
    const auto turn = co_await m_ensureQueue.turn();
    if (!self)
        co_return false;
    // One that ran while this call waited answers it too.
    if (m_finishedEnsures != finishedBefore)
        co_return m_lastEnsureResult;
    const quint64 cancels = m_startCancels;
    const bool running = co_await ensureOnce(token);
    // One given up on answers nobody else: its false is not the server's state.
    if (self && m_startCancels == cancels) {
        m_lastEnsureResult = running;
        ++m_finishedEnsures;
    }
    co_return running;
}

QCoro::Task<bool> MCPServerManager::ensureOnce(QString token)
{
    QPointer<MCPServerManager> self(this);
    const QString port = QString::number(m_port);
    const Timings timings = m_timings;
    const quint64 cancels = m_startCancels;
    const auto cancelled = [&] { return !self || m_startCancels != cancels; };
    // A start given up on after its launch ends the server it launched.
    const auto giveUp = [&]() -> QCoro::Task<bool> {
        if (self)
            co_await stop();
        co_return false;
    };
    setToolInstalled(resolveToolPath(m_kind).has_value());

    // A server a crashed run left behind is ended, not adopted with its old token.
    co_await childrecord::endOrphans(childrecord::path(m_environment.dataFolder), timings.orphanGrace);
    if (!self)
        co_return false;
    // Whatever answers is taken, launched by us or not, whatever its token.
    const bool answering = co_await healthOK();
    if (!self)
        co_return false;
    if (answering) {
        setLastMessage(m_kind.displayName + QStringLiteral(" already running on port ") + port);
        setManagingProcess(bool(m_child));
        co_return true;
    }

    if (!writeConfig(token)) {
        setLastMessage(QStringLiteral("Could not write ") + m_kind.displayName + QStringLiteral(" config"));
        co_return false;
    }
    if (cancelled())
        co_return false;
    if (!co_await start())
        co_return false;
    if (cancelled())
        co_return co_await giveUp();

    for (int attempt = 0; attempt < timings.attempts; ++attempt) {
        co_await QCoro::sleepFor(timings.pollInterval);
        if (cancelled())
            co_return co_await giveUp();
        const bool healthy = co_await healthOK();
        if (cancelled())
            co_return co_await giveUp();
        if (healthy) {
            setLastMessage(m_kind.displayName + QStringLiteral(" started on port ") + port);
            co_return true;
        }
    }
    setLastMessage(QStringLiteral("Could not start ") + m_kind.displayName + QStringLiteral(" server"));
    co_await stop();
    co_return false;
}

QCoro::Task<void> MCPServerManager::stop()
{
    QPointer<MCPServerManager> self(this);
    const QPointer<QProcess> ending = m_child.watch();
    const bool ended = co_await m_child.end(m_timings.stopGrace);
    if (!self)
        co_return;
    // A child launched meanwhile is not the one this stop ended.
    if (ending && !m_child.holds(ending))
        co_return;
    // One that will not end is let go of: later starts are not held by it.
    m_child.release();
    m_endedAtLastStop = ended;
    if (!ended)
        setLastMessage(m_kind.displayName + QStringLiteral(" did not stop"));
    setManagingProcess(false);
}

void MCPServerManager::stopBy(QDeadlineTimer deadline)
{
    m_child.terminate();
    m_endedAtLastStop = m_child.endBy(deadline);
    m_child.release();
    setManagingProcess(false);
}

QCoro::Task<bool> MCPServerManager::healthOK()
{
    QPointer<MCPServerManager> self(this);
    const QString healthKey = m_kind.healthKey;
    const ProbeAnswer answer = co_await probeGet(QUrl(baseURL() + QStringLiteral("/health")), m_timings.healthTimeout);
    if (answer.status != 200)
        co_return false;
    // The server knows best whether its tool is there.
    const QJsonValue installed = QJsonDocument::fromJson(answer.body).object().value(healthKey);
    if (self && installed.isBool())
        setToolInstalled(installed.toBool());
    co_return true;
}

bool MCPServerManager::writeConfig(const QString &token) const
{
    const auto tool = resolveToolPath(m_kind);
    QJsonObject config = m_kind.extraConfig;
    config.insert(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    config.insert(QStringLiteral("port"), int(m_port));
    config.insert(QStringLiteral("path"), QStringLiteral("/mcp"));
    config.insert(QStringLiteral("token"), token);
    config.insert(m_kind.toolPathKey, tool.value_or(m_kind.toolName));
    config.insert(QStringLiteral("scan_timeout"), 300);
    // It holds the bearer token: readable by the user alone, and written
    // only as our own regular file in our own folders, never through a link
    // at the file or at any folder on its way.
    const auto folder = paths::PrivateFolder::open(m_environment.dataFolder, {m_kind.configFolder});
    if (!folder)
        return false;
    const QString path = folder->filePath(QStringLiteral("config.json"));
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode))
        return false;
    return bool(writeFileAtomically(path, QJsonDocument(config).toJson(QJsonDocument::Indented),
                                    QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

QCoro::Task<bool> MCPServerManager::start()
{
    QPointer<MCPServerManager> self(this);
    const auto launch = resolveLaunch();
    if (!launch) {
        setLastMessage(m_kind.displayName + QStringLiteral(" server binary not found (bundle Resources or services/qelt-api)"));
        co_return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    // A held server that stopped answering has ended before its successor starts.
    if (m_child) {
        co_await m_child.end(m_timings.stopGrace);
        if (!self)
            co_return false;
    }
    auto started = co_await startChild(*launch, environment, childLogPath(m_environment.dataFolder, m_kind.configFolder),
                                       childrecord::path(m_environment.dataFolder));
    if (!self) {
        if (started)
            started->release();
        co_return false;
    }
    if (!started) {
        m_child.release();
        setManagingProcess(false);
        setLastMessage(QStringLiteral("Failed to launch ") + m_kind.displayName + QStringLiteral(": ") + started.error().text);
        co_return false;
    }
    m_child = std::move(*started);
    setManagingProcess(true);
    setLastMessage((launch->isBundled ? QStringLiteral("Starting bundled ") : QStringLiteral("Starting "))
                   + m_kind.displayName + QStringLiteral("…"));
    co_return true;
}

QString MCPServerManager::configDir() const
{
    // Made by writeConfig, which writes the file through the folder it opened.
    return m_environment.dataFolder + u'/' + m_kind.configFolder;
}

QString MCPServerManager::configPath() const
{
    return QFileInfo(configDir() + QStringLiteral("/config.json")).absoluteFilePath();
}

std::optional<ServerLaunch> MCPServerManager::resolveLaunch() const
{
    const QString config = configPath();
    const LaunchRecipe recipe{
        m_kind.sourceFolderKey,
        m_kind.markerFile,
        {m_kind.subcommand, QStringLiteral("--config"), config},
        {QStringLiteral("-m"), m_kind.pythonModule, QStringLiteral("--config"), config},
    };
    return launch::resolve(recipe, m_defaults, m_environment);
}

void MCPServerManager::setManagingProcess(bool value)
{
    if (m_isManagingProcess == value)
        return;
    m_isManagingProcess = value;
    emit isManagingProcessChanged(value);
}

void MCPServerManager::setLastMessage(const QString &text)
{
    if (m_lastMessage == text)
        return;
    m_lastMessage = text;
    emit lastMessageChanged(text);
}

} // namespace qelt
