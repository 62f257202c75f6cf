#pragma once

#include "foundation/AsyncQueue.h"
#include "foundation/Result.h"
#include "services/SecretBackend.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QUuid>

#include <memory>
#include <optional>

namespace qelt {

// The MCP servers' keys (the managed servers' bearer tokens included) in one
// keyring item: a JSON map from upper-case server id to key. Keys of an older
// layout, one item per server, move into the map the first time they are
// looked up. Operations run one at a time, in the order they were asked.
//
// Only "no such item" means "no keys yet": when the keyring cannot be read
// (locked, no backend, D-Bus failure) the error reaches the caller and
// nothing is written, so a map built from a failed read can never erase the
// other servers' keys.
class MCPKeychainStore
{
public:
    static inline const QString kService = QStringLiteral("com.qelt.app.mcp");
    static inline const QString kAccount = QStringLiteral("qelt-mcp-tokens");

    explicit MCPKeychainStore(std::unique_ptr<SecretBackend> backend = makeKeyringBackend(kService));
    // Operations still waiting on the keyring end without touching the store.
    ~MCPKeychainStore();
    MCPKeychainStore(const MCPKeychainStore &) = delete;
    MCPKeychainStore &operator=(const MCPKeychainStore &) = delete;

    using KeyMap = QMap<QString, QString>; // upper-case server id -> key

    // Every stored key; `serverIDs` missing from the map are looked up in the
    // older layout and moved into it.
    QCoro::Task<Result<KeyMap>> load(QList<QUuid> serverIDs);
    // Stores the key trimmed; an empty key removes the entry.
    QCoro::Task<Result<void>> save(QUuid serverID, QString apiKey);
    QCoro::Task<Result<void>> remove(QUuid serverID);

    static QString idText(const QUuid &id);

private:
    QCoro::Task<Result<KeyMap>> readConsolidated();
    QCoro::Task<Result<void>> writeConsolidated(KeyMap map);
    QCoro::Task<Result<void>> store(QUuid serverID, std::optional<QString> key);

    std::unique_ptr<SecretBackend> m_backend;
    std::optional<KeyMap> m_cache;
    AsyncQueue m_queue;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qelt
