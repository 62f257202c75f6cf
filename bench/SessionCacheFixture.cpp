#include "SessionCacheFixture.h"

#include "models/rules/SessionCacheFile.h"

namespace qelt::bench {

QByteArray sessionCacheOf(int count, int repeat, bool selectFirst)
{
    QList<ChatSession> sessions;
    const QString line = QStringLiteral("A sentence of an ordinary chat about code and its review. ");
    for (int s = 0; s < count; ++s) {
        ChatSession session = ChatSession::fresh();
        session.title = QStringLiteral("Session %1").arg(s);
        session.updatedAt -= s; // newest first, the order the program keeps
        for (int m = 0; m < 10; ++m) {
            const auto role = m % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user;
            session.messages.append(ChatMessage{
                QUuid::createUuid(), role, QStringLiteral("Session %1, message %2: ").arg(s).arg(m) + line.repeated(repeat)});
        }
        sessions.append(session);
    }
    return sessioncache::encode(selectFirst ? std::optional<QUuid>(sessions.first().id) : std::nullopt, sessions);
}

QByteArray diagramSessionCache(bool diagram)
{
    ChatSession session = ChatSession::fresh();
    session.title = QStringLiteral("A diagram");
    session.messages.append(
        ChatMessage{QUuid::createUuid(), ChatMessage::Role::user, QStringLiteral("Draw the request flow.")});
    session.messages.append(ChatMessage{
        QUuid::createUuid(), ChatMessage::Role::assistant,
        QStringLiteral("Here it is:\n\n%1flowchart LR\n  A[Client] --> B{Gateway}\n  B -->|cached| C[Reply]\n"
                       "  B -->|new| D[Model]\n  D --> C\n%2\n\nThe gateway answers from its cache when it can.")
            .arg(diagram ? QStringLiteral("```mermaid\n") : QString(), diagram ? QStringLiteral("```") : QString())});
    return sessioncache::encode(session.id, {session});
}

} // namespace qelt::bench
