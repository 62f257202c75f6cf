// MCP servers: the stored list with its keys, the two managed servers.
#include "models/appstate/AppState.h"

#include "foundation/Json.h"
#include "foundation/SecretText.h"

#include "foundation/SettingsKeys.h"
#include "foundation/UserDefaults.h"
#include "models/rules/MCPServerMerge.h"
#include "services/CodeScanServerManager.h"
#include "services/MCPKeychainStore.h"
#include "services/NmapServerManager.h"
#include "services/QELTAPIClient.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>


#include <algorithm>

namespace qelt {

namespace {

const QString kServersKey = settingkeys::mcpServers.name();
const QString kUnreadableKey = settingkeys::mcpServersUnreadable.name();
const QString &kNmapPreset = MCPServerConfig::kNmapPreset;
const QString &kCodeScanPreset = MCPServerConfig::kCodeScanPreset;

// What a connection check tried: its outcome belongs to these settings only.
bool sameCheckedSettings(const MCPServerConfig &a, const MCPServerConfig &b)
{
    return a.url == b.url && a.apiKey.trimmed() == b.apiKey.trimmed() && a.enabled == b.enabled
        && a.authStyle == b.authStyle && a.authHeaderName == b.authHeaderName;
}

// An edit of what a check tried leaves no outcome of older settings behind.
void forgetCheck(MCPServerConfig &server)
{
    server.lastCheckStatus = MCPCheckStatus::unknown;
    server.lastCheckMessage.clear();
}

std::optional<MCPServerConfig> firstWithPreset(const QList<MCPServerConfig> &servers, const QString &presetId)
{
    for (const auto &server : servers) {
        if (server.presetId == presetId)
            return server;
    }
    return std::nullopt;
}

// Takes a request at once: the switch shows it, a start under way gives up.
template<typename Managed>
void takeRequest(const Managed &managed, bool on)
{
    ++managed.requests;
    managed.pending = on;
    // A start under way ends early, so the stop comes next.
    if (!on)
        managed.manager.cancelStart();
}

} // namespace

QList<MCPServerConfig> AppState::loadMCPServers() const
{
    QList<MCPServerConfig> stored;
    if (const auto bytes = defaults().data(kServersKey)) {
        const auto list = mcp::decodeStoredList(*bytes);
        stored = list.servers;
        // What could not be read is kept before any save replaces it.
        if (list.damaged) {
            qWarning("QELT: some stored MCP servers could not be read; the stored list is kept as %s",
                     qPrintable(kUnreadableKey));
            logSettingFailure(defaults().setData(kUnreadableKey, *bytes));
        }
    } else if (defaults().contains(kServersKey)) {
        // A value of another kind (a hand edit) is no list either, and is kept the same way.
        const QJsonValue raw = QJsonValue::fromVariant(defaults().object(kServersKey));
        const QByteArray copy = raw.isArray()    ? QJsonDocument(raw.toArray()).toJson(QJsonDocument::Compact)
                                : raw.isObject() ? QJsonDocument(raw.toObject()).toJson(QJsonDocument::Compact)
                                                 : raw.toVariant().toString().toUtf8();
        qWarning("QELT: the stored MCP servers are not a list; they are kept as %s", qPrintable(kUnreadableKey));
        logSettingFailure(defaults().setData(kUnreadableKey, copy));
    }
    return mcp::mergeWithPresets(stored);
}

void AppState::startMCPKeyLoad()
{
    QList<QUuid> ids;
    for (const auto &server : mcpServers())
        ids.append(server.id);
    loadMCPKeys(ids);
}

QCoro::Task<> AppState::loadMCPKeys(QList<QUuid> ids)
{
    const auto self = lifetime();
    const auto keys = co_await keyStore().load(ids);
    if (!self)
        co_return;
    // A failed read leaves the keys unknown; the servers that need one stay
    // unusable, and nothing derived from the failure is ever stored.
    if (keys) {
        // A key the user changed meanwhile is newer than the one read.
        auto read = keys.value();
        for (const QUuid &edited : std::as_const(m_keysEditedBeforeLoad))
            read.remove(MCPKeychainStore::idText(edited));
        for (const QString &key : std::as_const(read))
            text::rememberSecret(key);
        const auto filled = mcp::withKeys(mcpServers(), read);
        if (filled != mcpServers())
            mcpServers = filled;
    } else {
        qWarning("QELT: MCP keys could not be read: %s", qPrintable(keys.error().text));
    }
    m_mcpKeysReady = true;
    emit mcpKeysLoaded();
}

void AppState::saveMCPServers()
{
    // The stored form leaves every key out; keys live in the key store. A
    // check message may echo one: what is stored has every held key hidden.
    QList<MCPServerConfig> stored = mcpServers();
    for (const MCPServerConfig &server : std::as_const(stored))
        text::rememberSecret(server.apiKey);
    for (MCPServerConfig &server : stored) {
        server.lastCheckMessage = text::withoutSecrets(server.lastCheckMessage);
    }
    storeSetting(defaults().setData(kServersKey, MCPServerConfig::listToJson(stored)));
}

bool AppState::hasConfiguredMCPServers() const
{
    return mcpEnabled() && std::any_of(mcpServers().cbegin(), mcpServers().cend(),
                                       [](const MCPServerConfig &server) { return server.isReady(); });
}

QList<MCPServerInRequestDTO> AppState::mcpServersForRequest() const
{
    QList<MCPServerInRequestDTO> offered;
    if (!mcpEnabled())
        return offered;
    for (const MCPServerConfig &server : mcpServers()) {
        if (!server.isReady())
            continue;
        MCPServerInRequestDTO entry;
        entry.id = json::uuidText(server.id);
        entry.name = server.name;
        entry.url = server.url;
        entry.authStyle = rawValue(server.authStyle);
        entry.authHeaderName = server.authHeaderName;
        // A key pasted with a line break would not authenticate.
        const QString key = server.apiKey.trimmed();
        if (!key.isEmpty())
            entry.apiKey = key;
        offered.append(entry);
    }
    return offered;
}

bool AppState::nmapServerEnabled() const
{
    const auto preset = nmapPreset();
    return mcpEnabled() && preset && preset->enabled;
}

bool AppState::codeScanServerEnabled() const
{
    const auto preset = codeScanPreset();
    return mcpEnabled() && preset && preset->enabled;
}

std::optional<MCPServerConfig> AppState::nmapPreset() const
{
    return firstWithPreset(mcpServers(), kNmapPreset);
}

std::optional<MCPServerConfig> AppState::codeScanPreset() const
{
    return firstWithPreset(mcpServers(), kCodeScanPreset);
}

void AppState::updateMCPServer(MCPServerConfig server)
{
    const qsizetype index = serverIndex(server.id);
    if (index < 0)
        return;
    if (server.isDeferred)
        server.enabled = false;
    if (!sameCheckedSettings(mcpServers().at(index), server))
        forgetCheck(server);
    mcpServers.mutate([&](QList<MCPServerConfig> &list) { list[index] = server; });
    queueKeyWrite(server.id, server.apiKey);
    saveMCPServers();
}

void AppState::addCustomMCPServer(MCPServerConfig server)
{
    server.presetId = std::nullopt;
    server.isEditable = true;
    server.isDeferred = false;
    if (server.transport == MCPTransport::stdio)
        server.transport = MCPTransport::http;
    mcpServers.mutate([&](QList<MCPServerConfig> &list) { list.append(server); });
    queueKeyWrite(server.id, server.apiKey);
    saveMCPServers();
}

void AppState::deleteMCPServer(QUuid id)
{
    const qsizetype index = serverIndex(id);
    if (index < 0 || mcpServers().at(index).presetId)
        return;
    queueKeyWrite(id, QString());
    mcpServers.mutate([&](QList<MCPServerConfig> &list) { list.removeAt(index); });
    saveMCPServers();
}

void AppState::resetMCPPreset(QUuid id)
{
    const qsizetype index = serverIndex(id);
    if (index < 0 || !mcpServers().at(index).presetId)
        return;
    const QString presetId = *mcpServers().at(index).presetId;
    const auto presets = MCPServerConfig::builtInPresets();
    const auto preset = std::find_if(presets.cbegin(), presets.cend(),
                                     [&](const MCPServerConfig &p) { return p.presetId == presetId; });
    if (preset == presets.cend())
        return;
    MCPServerConfig fresh = *preset;
    fresh.id = id;
    fresh.apiKey.clear();
    mcpServers.mutate([&](QList<MCPServerConfig> &list) { list[index] = fresh; });
    queueKeyWrite(id, QString());
    saveMCPServers();
}

void AppState::setMCPServerAPIKey(QUuid id, const QString &apiKey)
{
    const qsizetype index = serverIndex(id);
    if (index < 0)
        return;
    mcpServers.mutate([&](QList<MCPServerConfig> &list) {
        if (list[index].apiKey.trimmed() != apiKey.trimmed())
            forgetCheck(list[index]);
        list[index].apiKey = apiKey;
    });
    queueKeyWrite(id, apiKey);
    saveMCPServers();
}

void AppState::setMCPServerEnabled(QUuid id, bool enabled)
{
    const qsizetype index = serverIndex(id);
    if (index < 0)
        return;
    const MCPServerConfig &server = mcpServers().at(index);
    if (server.isDeferred)
        return;
    if (server.isManaged()) {
        // The start or the stop decides the switch; the last request wins.
        // The switch shows the request from now on; the steps run after.
        const bool codeScan = *server.presetId == kCodeScanPreset;
        const ManagedServer managed = managedServer(codeScan);
        takeRequest(managed, enabled);
        QTimer::singleShot(0, this, [this, codeScan] {
            // A later click taken meanwhile stands; one settled already needs nothing.
            if (const auto wanted = managedServer(codeScan).pending())
                switchManagedServer(codeScan, *wanted);
        });
        return;
    }
    mcpServers.mutate([&](QList<MCPServerConfig> &list) {
        if (list[index].enabled != enabled)
            forgetCheck(list[index]);
        list[index].enabled = enabled;
    });
    saveMCPServers();
}

AppState::ManagedServer AppState::managedServer(bool codeScan)
{
    if (codeScan) {
        return {kCodeScanPreset, codeScanServerManager(), codeScanServerBusy, codeScanServerRunning,
                semgrepInstalled, codeScanServerStatus, QStringLiteral("Code Scan MCP stopped"), codeScanServerPending,
                m_managedRequests[1]};
    }
    return {kNmapPreset, nmapServerManager(), nmapServerBusy, nmapServerRunning,
            nmapInstalled, nmapServerStatus, QStringLiteral("Nmap MCP stopped"), nmapServerPending,
            m_managedRequests[0]};
}

QCoro::Task<> AppState::startNmapServer()
{
    co_await switchManagedServer(false, true);
}

QCoro::Task<> AppState::startCodeScanServer()
{
    co_await switchManagedServer(true, true);
}

QCoro::Task<> AppState::switchManagedServer(bool codeScan, bool on)
{
    const auto self = lifetime();
    const ManagedServer managed = managedServer(codeScan);
    takeRequest(managed, on);
    // The running steps take the request up when they are done.
    if (m_managedSwitching[codeScan])
        co_return;
    m_managedSwitching[codeScan] = true;
    while (self && managed.pending().has_value()) {
        const bool wanted = *managed.pending();
        const quint64 asked = managed.requests;
        if (wanted)
            co_await startManagedServer(codeScan);
        else
            co_await stopManagedServer(codeScan);
        if (!self)
            co_return;
        // Settled only when nothing was asked meanwhile: off then on again
        // while a start ran still needs the start that follows.
        if (managed.requests == asked)
            managed.pending = std::nullopt;
    }
    m_managedSwitching[codeScan] = false;
}

QCoro::Task<> AppState::startManagedServer(bool codeScan)
{
    const auto self = lifetime();
    const ManagedServer managed = managedServer(codeScan);
    const auto preset = firstWithPreset(mcpServers(), managed.presetId);
    if (!preset)
        co_return;
    const QUuid id = preset->id;
    managed.busy = true;
    const quint64 asked = managed.requests;
    const QString token = co_await ensureManagedToken(id);
    if (!self)
        co_return;
    // Asked again meanwhile: the step that follows has the last word, not this start.
    const auto overtaken = [&requests = managed.requests, asked] { return requests != asked; };
    if (overtaken()) {
        managed.busy = false;
        co_return;
    }
    const bool ok = co_await managed.manager.ensureRunning(token);
    if (!self)
        co_return;
    if (overtaken()) {
        managed.busy = false;
        co_return;
    }
    managed.running = ok;
    managed.installed = managed.manager.toolInstalled();
    managed.status = managed.manager.lastMessage();
    // The list may have changed meanwhile: the entry is found again.
    const qsizetype index = serverIndex(id);
    if (index >= 0) {
        const QString url = managed.manager.baseURL() + QStringLiteral("/mcp");
        const QString message = managed.manager.lastMessage();
        mcpServers.mutate([&](QList<MCPServerConfig> &list) {
            MCPServerConfig &server = list[index];
            server.apiKey = token;
            server.url = url;
            server.enabled = ok;
            if (!ok) {
                server.lastCheckStatus = MCPCheckStatus::failed;
                server.lastCheckMessage = message;
            } else if (server.lastCheckStatus == MCPCheckStatus::failed) {
                // An earlier failure no longer holds.
                forgetCheck(server);
            }
        });
        saveMCPServers();
    }
    managed.busy = false;
}

QCoro::Task<> AppState::stopNmapServer()
{
    co_await switchManagedServer(false, false);
}

QCoro::Task<> AppState::stopCodeScanServer()
{
    co_await switchManagedServer(true, false);
}

QCoro::Task<> AppState::stopManagedServer(bool codeScan)
{
    const auto self = lifetime();
    const ManagedServer managed = managedServer(codeScan);
    // A server this run did not launch keeps running: that is said, not "stopped".
    const bool outside = managed.running() && !managed.manager.holdsChild();
    // "Stopped" only once it has ended: one that ignores SIGTERM takes the grace.
    const bool ending = managed.manager.holdsChild();
    if (ending) {
        managed.busy = true;
        managed.status = QStringLiteral("Stopping ") + managed.manager.displayName() + QStringLiteral("…");
    }
    co_await managed.manager.stop();
    if (!self)
        co_return;
    if (ending)
        managed.busy = false;
    if (outside) {
        managed.status = managed.manager.displayName() + QStringLiteral(" is running outside QELT");
    } else if (ending && !managed.manager.endedAtLastStop()) {
        // Given up on: said as it is, and later starts are not held by it.
        managed.running = false;
        managed.status = managed.manager.lastMessage();
    } else {
        managed.running = false;
        managed.status = managed.stopText;
    }
    const auto preset = firstWithPreset(mcpServers(), managed.presetId);
    if (!preset)
        co_return;
    const qsizetype index = serverIndex(preset->id);
    mcpServers.mutate([&](QList<MCPServerConfig> &list) { list[index].enabled = false; });
    saveMCPServers();
}

QCoro::Task<QString> AppState::ensureManagedToken(QUuid id)
{
    const auto self = lifetime();
    const qsizetype index = serverIndex(id);
    const QString current = index >= 0 ? mcpServers().at(index).apiKey.trimmed() : QString();
    if (!current.isEmpty())
        co_return current;
    const QString pending = m_pendingKeyWrites.value(id).trimmed();
    if (!pending.isEmpty())
        co_return pending;
    // A key store that has not answered yet (a locked keyring) must not hold
    // the server back: it then gets a new token, stored once the store answers.
    const bool storeAnswers = m_mcpKeysReady && !m_pendingKeyWrites.contains(id);
    if (storeAnswers) {
        const QList<QUuid> ids{id};
        const auto stored = co_await keyStore().load(ids);
        if (!self)
            co_return QString();
        const QString held = stored ? stored->value(MCPKeychainStore::idText(id)).trimmed() : QString();
        if (!held.isEmpty())
            co_return held;
    }
    const QString token = NmapServerManager::generateToken();
    text::rememberSecret(token);
    if (!storeAnswers) {
        queueKeyWrite(id, token);
        co_return token;
    }
    const auto saved = co_await keyStore().save(id, token);
    if (!saved)
        showKeyWriteFailure(id, saved.error());
    co_return token;
}

QCoro::Task<> AppState::checkMCPServerConnection(QUuid id)
{
    const auto self = lifetime();
    const qsizetype index = serverIndex(id);
    if (index < 0)
        co_return;
    const MCPServerConfig server = mcpServers().at(index);
    if (server.isDeferred) {
        mcpServers.mutate([&](QList<MCPServerConfig> &list) {
            list[index].lastCheckStatus = MCPCheckStatus::deferred;
            list[index].lastCheckMessage = QStringLiteral("Coming soon — requires local Node (stdio).");
        });
        saveMCPServers();
        co_return;
    }
    // Its Check button is off meanwhile; a second call for it changes nothing.
    if (isCheckingMCPServer(id))
        co_return;
    mcpCheckingServerIDs.mutate([&](QSet<QUuid> &ids) { ids.insert(id); });
    const QString base = gatewayURL();
    const QString style = rawValue(server.authStyle);
    const QString key = server.apiKey.trimmed();
    const auto answer = co_await client().checkMCPServer(base, server.url, style, server.authHeaderName, key);
    if (!self)
        co_return;
    const MCPCheckStatus status = answer && answer->ok ? MCPCheckStatus::ok : MCPCheckStatus::failed;
    // The server's answer may echo the key it was sent.
    text::rememberSecret(key);
    const QString message = text::withoutSecrets(answer ? mcp::checkMessage(*answer) : answer.error().text, {key});
    // Only the outcome is applied, and only to the settings it checked: an
    // entry edited meanwhile keeps its edits and shows no outcome.
    const qsizetype now = serverIndex(id);
    if (now >= 0 && sameCheckedSettings(mcpServers().at(now), server)) {
        mcpServers.mutate([&](QList<MCPServerConfig> &list) {
            list[now].lastCheckStatus = status;
            list[now].lastCheckMessage = message;
        });
    }
    saveMCPServers();
    mcpCheckingServerIDs.mutate([&](QSet<QUuid> &ids) { ids.remove(id); });
}

void AppState::finishKeyWritesBeforeQuit()
{
    if (!hasPendingKeyWrites())
        return;
    QEventLoop loop;
    connect(this, &AppState::keyWritesFlushed, &loop, [this, &loop] {
        if (!hasPendingKeyWrites())
            loop.quit();
    });
    QTimer::singleShot(m_c.keyFlushAtQuit, &loop, &QEventLoop::quit);
    if (!m_pendingKeyWrites.isEmpty())
        flushKeyWrites();
    if (hasPendingKeyWrites())
        loop.exec();
}

qsizetype AppState::serverIndex(QUuid id) const
{
    const auto &list = mcpServers();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).id == id)
            return i;
    }
    return -1;
}

void AppState::queueKeyWrite(QUuid id, const QString &key)
{
    // The key field writes on every keystroke; the keyring sees the last value.
    m_pendingKeyWrites.insert(id, key);
    if (!m_mcpKeysReady)
        m_keysEditedBeforeLoad.insert(id);
    if (!m_keyWriteTimer) {
        m_keyWriteTimer = new QTimer(this);
        m_keyWriteTimer->setSingleShot(true);
        connect(m_keyWriteTimer, &QTimer::timeout, this, [this] { flushKeyWrites(); });
    }
    m_keyWriteTimer->start(m_c.keyWriteDelay);
}

QCoro::Task<> AppState::flushKeyWrites()
{
    const auto self = lifetime();
    if (m_keyWriteTimer)
        m_keyWriteTimer->stop();
    const auto pending = std::exchange(m_pendingKeyWrites, {});
    ++m_keyFlushesRunning;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        text::rememberSecret(it.value());
        // An empty key removes the server's entry.
        const auto written = co_await keyStore().save(it.key(), it.value());
        if (!self)
            co_return;
        if (!written)
            showKeyWriteFailure(it.key(), written.error());
    }
    --m_keyFlushesRunning;
    emit keyWritesFlushed();
}

void AppState::showKeyWriteFailure(QUuid id, const Error &error)
{
    qWarning("QELT: an MCP key could not be stored: %s", qPrintable(error.text));
    // Said on the server's row: the key works until quit, then it is gone.
    const qsizetype index = serverIndex(id);
    if (index < 0)
        return;
    mcpServers.mutate([&](QList<MCPServerConfig> &list) {
        list[index].lastCheckStatus = MCPCheckStatus::failed;
        list[index].lastCheckMessage = QStringLiteral("The key was not saved in the keyring (") + text::withoutSecrets(error.text)
                                       + QStringLiteral("). It is used until QELT quits; enter it again later.");
    });
    saveMCPServers();
}

} // namespace qelt
