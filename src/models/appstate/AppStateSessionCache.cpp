// The local session cache file and the tombstones of deleted sessions.
#include "models/appstate/AppState.h"

#include "foundation/UserDefaults.h"

namespace qelt {

QString AppState::localSessionsURL() const
{
    return dataFolder() + QStringLiteral("/sessions-cache.json");
}

void AppState::loadDeletedSessionIDs()
{
    QSet<QUuid> ids;
    for (const QString &text : defaults().stringArray(QStringLiteral("qelt.deletedSessionIDs")).value_or(QStringList())) {
        const QUuid id = QUuid::fromString(text);
        if (!id.isNull())
            ids.insert(id);
    }
    deletedSessionIDs = ids;
}

void AppState::loadLocalSessions()
{
}

void AppState::handleSessionCacheOnLaunch()
{
}

void AppState::saveLocalSessions()
{
}

QList<ChatSession> AppState::sanitizedSessionsForCache() const
{
    return sessions();
}

QString AppState::sanitizeBulkyPayloads(const QString &text, int, const QString &)
{
    return text;
}

int AppState::placeholderCount(const ChatSession &)
{
    return 0;
}

QString AppState::formatSessionCacheSize(qint64)
{
    return QStringLiteral("—");
}

void AppState::refreshSessionCacheStatus()
{
}

void AppState::compactSessionCache(bool)
{
}

void AppState::clearSessionCache()
{
}

} // namespace qelt
