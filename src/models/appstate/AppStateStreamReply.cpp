// The streamed reply, its cost footer, and the transcript edits every feature uses.
#include "models/appstate/AppState.h"

#include "foundation/DateCoding.h"
#include "foundation/Paths.h"
#include "models/rules/SessionRules.h"

#include <algorithm>

namespace qelt {

void AppState::endGenerationTracking(std::optional<QString>)
{
}

void AppState::stopGeneration()
{
}

void AppState::updateSession(QUuid id, const std::function<void(ChatSession &)> &change)
{
    const qsizetype index = sessions::indexOf(sessions(), id);
    if (index < 0)
        return;
    const double stamp = referenceSecondsFrom(now());
    sessions.mutate([&](QList<ChatSession> &list) {
        ChatSession session = list.takeAt(index);
        change(session);
        session.updatedAt = stamp;
        list.prepend(std::move(session));
    });
    saveLocalSessions();
}

void AppState::appendLocalAssistantNote(const QString &text)
{
    if (!selectedSessionID())
        createSession();
    const auto selected = selectedSessionID();
    if (!selected)
        return;
    updateSession(*selected, [&](ChatSession &session) {
        session.messages.append(ChatMessage{QUuid::createUuid(), ChatMessage::Role::assistant, text});
    });
}

void AppState::updateLastAssistantNote(QUuid id, const QString &text)
{
    const auto selected = selectedSessionID();
    if (!selected)
        return;
    for (qsizetype s = 0; s < sessions().size(); ++s) {
        if (sessions().at(s).id != *selected)
            continue;
        const auto &messages = sessions().at(s).messages;
        for (qsizetype m = 0; m < messages.size(); ++m) {
            if (messages.at(m).id == id) {
                sessions.mutate([&](QList<ChatSession> &list) { list[s].messages[m].content = text; });
                saveLocalSessions();
                return;
            }
        }
        return;
    }
}

double AppState::resolveActualCost(const QString &, std::optional<double>, std::optional<qint64>,
                                   std::optional<qint64>) const
{
    return 0;
}

void AppState::applyActualCost(QUuid, QUuid, const QString &, std::optional<double>, std::optional<qint64>,
                               std::optional<qint64>)
{
}

bool AppState::persistInlineImages(QUuid, QUuid)
{
    return false;
}

QString AppState::generatedImagesDir() const
{
    const QString folder = dataFolder() + QStringLiteral("/GeneratedImages");
    // Made on every read; a failure shows later as images left inline.
    (void)paths::ensurePrivateFolder(folder);
    return folder;
}

} // namespace qelt
