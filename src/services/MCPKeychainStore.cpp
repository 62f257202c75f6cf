#include "services/MCPKeychainStore.h"

#include "foundation/Json.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace qelt {

MCPKeychainStore::MCPKeychainStore(std::unique_ptr<SecretBackend> backend)
    : m_backend(std::move(backend))
{
}

MCPKeychainStore::~MCPKeychainStore()
{
    *m_alive = false;
}

QString MCPKeychainStore::idText(const QUuid &id)
{
    return json::uuidText(id);
}

QCoro::Task<Result<MCPKeychainStore::KeyMap>> MCPKeychainStore::readConsolidated()
{
    // A copy on purpose: QCoro 0.8 moves from a non-const lvalue handed to
    // co_return when it converts it to the task's type, which would empty
    // the cache.
    if (m_cache)
        co_return Result<KeyMap>(*m_cache);
    const auto alive = m_alive;
    const auto item = co_await m_backend->read(kAccount);
    if (!*alive)
        co_return Error::cancelled();
    if (item.status == SecretBackend::ReadResult::Status::failed)
        co_return Error::io(item.error);

    KeyMap map;
    if (item.status == SecretBackend::ReadResult::Status::found) {
        // Content of another shape counts as no keys; the next write replaces it.
        const QJsonDocument document = QJsonDocument::fromJson(item.text.toUtf8());
        const QJsonObject object = document.object();
        bool allStrings = document.isObject();
        for (auto it = object.begin(); allStrings && it != object.end(); ++it) {
            allStrings = it.value().isString();
            map.insert(it.key(), it.value().toString());
        }
        if (!allStrings)
            map.clear();
    }
    m_cache = map;
    co_return map;
}

QCoro::Task<Result<void>> MCPKeychainStore::writeConsolidated(KeyMap map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    const auto alive = m_alive;
    auto written = co_await m_backend->write(kAccount, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    if (!*alive)
        co_return Error::cancelled();
    // After a failed write only the keyring knows what it holds: read it again.
    if (written)
        m_cache = std::move(map);
    else
        m_cache.reset();
    co_return written;
}

QCoro::Task<Result<MCPKeychainStore::KeyMap>> MCPKeychainStore::load(QList<QUuid> serverIDs)
{
    const auto alive = m_alive;
    const auto turn = co_await m_queue.turn();
    if (!*alive)
        co_return Error::cancelled();
    auto read = co_await readConsolidated();
    if (!read)
        co_return read.error();
    KeyMap map = *read;

    QList<QString> migrated;
    for (const QUuid &id : serverIDs) {
        const QString key = idText(id);
        if (!map.value(key).isEmpty())
            continue;
        const auto legacy = co_await m_backend->read(key);
        if (!*alive)
            co_return Error::cancelled();
        if (legacy.status == SecretBackend::ReadResult::Status::found && !legacy.text.trimmed().isEmpty()) {
            map.insert(key, legacy.text); // kept as it was stored
            migrated.append(key);
        }
    }
    if (!migrated.isEmpty()) {
        // The older items go only once the map holding them is safely written.
        const auto written = co_await writeConsolidated(map);
        if (written) {
            for (const QString &key : migrated) {
                (void)co_await m_backend->remove(key);
                if (!*alive)
                    co_return Error::cancelled();
            }
        }
    }
    co_return map;
}

QCoro::Task<Result<void>> MCPKeychainStore::save(QUuid serverID, QString apiKey)
{
    const QString trimmed = apiKey.trimmed();
    // Built before the co_await: GCC 12 destroys a conditional's temporary
    // inside a co_await expression twice.
    std::optional<QString> key;
    if (!trimmed.isEmpty())
        key = trimmed;
    co_return co_await store(serverID, std::move(key));
}

QCoro::Task<Result<void>> MCPKeychainStore::remove(QUuid serverID)
{
    co_return co_await store(serverID, std::nullopt);
}

QCoro::Task<Result<void>> MCPKeychainStore::store(QUuid serverID, std::optional<QString> key)
{
    const auto alive = m_alive;
    const auto turn = co_await m_queue.turn();
    if (!*alive)
        co_return Error::cancelled();
    auto read = co_await readConsolidated();
    if (!read)
        co_return read.error();
    KeyMap map = *read;
    const QString id = idText(serverID);
    if (key)
        map.insert(id, *key);
    else
        map.remove(id);
    const auto written = co_await writeConsolidated(map);
    // The older layout's item goes only once the map is safely written: it
    // may hold the only copy of this server's key.
    if (written)
        (void)co_await m_backend->remove(id);
    co_return written;
}

} // namespace qelt
