#include "services/LocalGatewayManager.h"

#include "foundation/InBackground.h"
#include "foundation/OneShot.h"
#include "foundation/Paths.h"
#include "foundation/RegularFile.h"
#include "foundation/SecretText.h"
#include "foundation/SettingsKeys.h"
#include "foundation/UserDefaults.h"
#include "services/ChildRecord.h"
#include "services/LoopbackProbe.h"
#include "services/PortListeners.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThreadPool>

#include <csignal>

namespace qelt {

namespace {

const QString kKeyPrefix = QStringLiteral("OPENROUTER_API_KEY=");
// Far more than any key file; a larger one is not read.
constexpr qint64 kMaxEnvFileBytes = 16 * 1024 * 1024;
// Present when they answer anything but 404; "/v1/mcp/check" takes POST, so
// a refused GET still shows it exists.
const QStringList kPresenceRoutes{QStringLiteral("/v1/mcp/check"), QStringLiteral("/v1/models/rankings/weekly")};

QCoro::Task<int> routeStatus(QString baseURL, QString path, std::chrono::milliseconds timeout)
{
    co_return (co_await probeGet(QUrl(baseURL + path), timeout)).status;
}

QCoro::Task<bool> healthOK(QString baseURL, std::chrono::milliseconds timeout)
{
    co_return co_await routeStatus(baseURL, QStringLiteral("/health"), timeout) == 200;
}

// The routes this client needs, in order, stopping at the first missing one.
QCoro::Task<bool> gatewayAPICompatible(QString baseURL, std::chrono::milliseconds timeout)
{
    if (co_await routeStatus(baseURL, QStringLiteral("/v1/store/stats"), timeout) != 200)
        co_return false;
    for (const QString &path : kPresenceRoutes) {
        const int status = co_await routeStatus(baseURL, path, timeout);
        if (status == 0 || status == 404)
            co_return false;
    }
    co_return true;
}

// Spaces and tabs only, unlike QString::trimmed().
QStringView trimBlanks(QStringView line)
{
    const auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    while (!line.isEmpty() && isBlank(line.front()))
        line = line.mid(1);
    while (!line.isEmpty() && isBlank(line.back()))
        line.chop(1);
    return line;
}

bool isLineBreak(QChar c)
{
    return (c >= u'\n' && c <= u'\r') || c == QChar(0x85) || c == QChar(0x2028) || c == QChar(0x2029);
}

// Reading and decoding a large ".env" must not hold up the event loop.
QCoro::Task<std::optional<QString>> readOpenRouterKeyInBackground(QString envFilePath)
{
    const OneShot<std::optional<QString>> key;
    QThreadPool::globalInstance()->start([envFilePath, key] {
        auto read = LocalGatewayManager::readOpenRouterKey(envFilePath);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [key, read] { key.set(read); }, Qt::QueuedConnection);
    });
    co_return co_await key;
}

} // namespace

LocalGatewayManager::LocalGatewayManager(UserDefaults &defaults, quint16 port, QObject *parent)
    : LocalGatewayManager(defaults, port, LaunchEnvironment::system(), Timings{}, parent)
{
}

LocalGatewayManager::LocalGatewayManager(UserDefaults &defaults, quint16 port, LaunchEnvironment environment,
                                         Timings timings, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_port(port)
    , m_environment(std::move(environment))
    , m_timings(timings)
{
}

LocalGatewayManager::~LocalGatewayManager() = default;

QString LocalGatewayManager::baseURL() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(m_port);
}

QCoro::Task<void> LocalGatewayManager::ensureRunning()
{
    QPointer<LocalGatewayManager> self(this);
    const quint64 finishedBefore = m_finishedEnsures;
    const auto turn = co_await m_ensureQueue.turn();
    // One that ran while this call waited has already done its work.
    if (!self || m_finishedEnsures != finishedBefore)
        co_return;
    co_await ensureOnce();
    if (self)
        ++m_finishedEnsures;
}

QCoro::Task<void> LocalGatewayManager::ensureOnce()
{
    QPointer<LocalGatewayManager> self(this);
    const QString base = baseURL();
    const Timings timings = m_timings;

    // A gateway a crashed run left behind is ended, not taken for one running.
    co_await childrecord::endOrphans(childrecord::path(m_environment.dataFolder));
    if (!self)
        co_return;
    if (co_await healthOK(base, timings.probeTimeout)) {
        const bool compatible = co_await gatewayAPICompatible(base, timings.probeTimeout);
        if (!self)
            co_return;
        if (compatible) {
            m_startFailure.clear();
            setLastMessage(QStringLiteral("Local gateway already running"));
            co_return;
        }
        setLastMessage(QStringLiteral("Recycling outdated local gateway…"));
        co_await recyclePortListener();
    }
    if (!self)
        co_return;
    co_await start();

    // Whatever the launch reported: a gateway someone else starts counts too.
    for (int attempt = 0; attempt < timings.attempts; ++attempt) {
        co_await QCoro::sleepFor(timings.pollInterval);
        if (!self)
            co_return;
        bool ready = co_await healthOK(base, timings.probeTimeout);
        if (ready)
            ready = co_await gatewayAPICompatible(base, timings.probeTimeout);
        if (!self)
            co_return;
        if (ready) {
            m_startFailure.clear();
            setLastMessage(QStringLiteral("Voze gateway started on port ") + QString::number(m_port));
            co_return;
        }
    }
    // A launch that failed said why; the wait adds nothing to that.
    if (!m_launchFailed)
        failStart(QStringLiteral("Could not start local gateway — nothing answered on port ") + QString::number(m_port));
}

QCoro::Task<void> LocalGatewayManager::stop()
{
    QPointer<LocalGatewayManager> self(this);
    const QPointer<QProcess> ending = m_child.watch();
    co_await m_child.end(m_timings.stopGrace);
    if (!self)
        co_return;
    // A child launched meanwhile is not the one this stop ended.
    if (ending && !m_child.holds(ending))
        co_return;
    m_child.release();
    setManagingProcess(false);
}

void LocalGatewayManager::stopBy(QDeadlineTimer deadline)
{
    m_child.terminate();
    m_child.endBy(deadline);
    m_child.release();
    setManagingProcess(false);
}

QCoro::Task<void> LocalGatewayManager::recyclePortListener()
{
    QPointer<LocalGatewayManager> self(this);
    co_await stop();
    if (!self)
        co_return;
    const QList<qint64> listeners = co_await ports::listeningProcesses(m_port);
    if (!self)
        co_return;
    // Only gateways this client launches, by whoever: anything else on the
    // port is not ours to end.
    for (const qint64 pid : listeners) {
        if (ports::isGatewayLaunch(ports::commandLine(pid)))
            ::kill(pid_t(pid), SIGTERM);
    }
    co_await QCoro::sleepFor(m_timings.recyclePause);
}

QCoro::Task<void> LocalGatewayManager::start()
{
    QPointer<LocalGatewayManager> self(this);
    m_launchFailed = false;
    const auto launch = resolveLaunch();
    if (!launch) {
        m_launchFailed = true;
        failStart(QStringLiteral("QELT gateway not found (bundle Resources or services/qelt-api)"));
        co_return;
    }
    // A held child that stopped answering has ended before its successor
    // starts; its handle stays until a new child replaces it.
    if (m_child) {
        co_await m_child.end(m_timings.stopGrace);
        if (!self)
            co_return;
    }
    const QProcessEnvironment environment = co_await gatewayEnvironment();
    if (!self)
        co_return;
    auto started = co_await startChild(*launch, environment, childLogPath(m_environment.dataFolder, QStringLiteral("gateway")),
                                       childrecord::path(m_environment.dataFolder));
    if (!self) {
        if (started)
            started->release();
        co_return;
    }
    if (!started) {
        m_launchFailed = true;
        failStart(QStringLiteral("Failed to launch gateway: ") + started.error().text);
        co_return;
    }
    m_child = std::move(*started);
    setManagingProcess(true);
    setLastMessage(launch->isBundled ? QStringLiteral("Starting bundled Voze gateway…")
                                     : QStringLiteral("Starting solo gateway…"));
}

std::optional<ServerLaunch> LocalGatewayManager::resolveLaunch() const
{
    const LaunchRecipe recipe{
        settingkeys::apiRoot.name(),
        QStringLiteral("app/main.py"),
        {},
        {QStringLiteral("-m"), QStringLiteral("uvicorn"), QStringLiteral("app.main:app"), QStringLiteral("--host"),
         QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(m_port)},
    };
    return launch::resolve(recipe, m_defaults, m_environment);
}

QCoro::Task<QProcessEnvironment> LocalGatewayManager::gatewayEnvironment()
{
    QPointer<LocalGatewayManager> self(this);
    const QString dataDir = applicationSupportDataDir();
    // Whatever ".env" holds is the gateway's to keep: none of it is shown or logged here.
    const auto reading = inBackground([path = dataDir + QStringLiteral("/.env")] { return readEnvValues(path); });
    const QStringList envValues = co_await reading;
    for (const QString &value : envValues) {
        if (text::couldBeSecret(value))
            text::rememberSecret(value);
    }
    if (!self)
        co_return QProcessEnvironment();
    const std::optional<QString> key = co_await resolvedOpenRouterAPIKey(dataDir);
    if (!self)
        co_return QProcessEnvironment();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QELT_ENV"), QStringLiteral("production"));
    environment.insert(QStringLiteral("QELT_HOST"), QStringLiteral("127.0.0.1"));
    environment.insert(QStringLiteral("QELT_PORT"), QString::number(m_port));
    environment.insert(QStringLiteral("QELT_DATA_DIR"), dataDir);
    if (key)
        environment.insert(QStringLiteral("OPENROUTER_API_KEY"), *key);
    co_return environment;
}

QString LocalGatewayManager::applicationSupportDataDir() const
{
    // A folder that cannot be made is still handed over; the gateway reports it.
    (void)paths::ensurePrivateFolder(m_environment.dataFolder);
    return m_environment.dataFolder;
}

QCoro::Task<std::optional<QString>> LocalGatewayManager::resolvedOpenRouterAPIKey(QString dataDir)
{
    // The stored key goes out as stored; blank counts as none.
    if (const auto stored = m_defaults.string(settingkeys::openRouterAPIKey.name()); stored && !stored->trimmed().isEmpty())
        co_return *stored;
    QPointer<LocalGatewayManager> self(this);
    const auto key = co_await readOpenRouterKeyInBackground(dataDir + QStringLiteral("/.env"));
    if (key)
        text::rememberSecret(*key);
    if (key && self)
        (void)m_defaults.setString(settingkeys::openRouterAPIKey.name(), *key);
    co_return key;
}

QStringList LocalGatewayManager::readEnvValues(const QString &envFilePath)
{
    const auto read = readRegularFile(envFilePath, kMaxEnvFileBytes);
    if (!read)
        return {};
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(*read);
    if (utf8.hasError())
        return {};
    static const QRegularExpression assignment(QStringLiteral(R"(^(?:export\s+)?[A-Za-z_][A-Za-z0-9_.]*\s*=\s*(.*)$)"));
    QStringList values;
    qsizetype lineStart = 0;
    while (lineStart <= text.size()) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < text.size() && !isLineBreak(text[lineEnd]))
            ++lineEnd;
        const QString line = trimBlanks(QStringView(text).mid(lineStart, lineEnd - lineStart)).toString();
        lineStart = lineEnd + 1;
        const auto match = assignment.match(line);
        if (!match.hasMatch())
            continue;
        QStringView value = match.capturedView(1).trimmed();
        if (!value.isEmpty() && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.size() >= 2 ? value.mid(1, value.size() - 2) : QStringView();
        if (!value.isEmpty())
            values.append(value.toString());
    }
    return values;
}

std::optional<QString> LocalGatewayManager::readOpenRouterKey(const QString &envFilePath)
{
    // A FIFO or device there would block or never end: read as no file.
    const auto read = readRegularFile(envFilePath, kMaxEnvFileBytes);
    if (!read)
        return std::nullopt;
    const QByteArray &bytes = *read;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;

    // Only the first key line counts, even when it holds nothing.
    qsizetype lineStart = 0;
    while (lineStart <= text.size()) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < text.size() && !isLineBreak(text[lineEnd]))
            ++lineEnd;
        const QStringView line = trimBlanks(QStringView(text).mid(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;
        if (!line.startsWith(kKeyPrefix)) // blank lines and comments included
            continue;
        QStringView value = line.mid(kKeyPrefix.size()).trimmed();
        if (!value.isEmpty() && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.size() >= 2 ? value.mid(1, value.size() - 2) : QStringView();
        if (value.isEmpty())
            return std::nullopt;
        return value.toString();
    }
    return std::nullopt;
}

void LocalGatewayManager::setManagingProcess(bool value)
{
    if (m_isManagingProcess == value)
        return;
    m_isManagingProcess = value;
    emit isManagingProcessChanged(value);
}

void LocalGatewayManager::failStart(const QString &reason)
{
    m_startFailure = reason;
    setLastMessage(reason);
}

void LocalGatewayManager::setLastMessage(const QString &text)
{
    if (m_lastMessage == text)
        return;
    m_lastMessage = text;
    emit lastMessageChanged(text);
}

} // namespace qelt
