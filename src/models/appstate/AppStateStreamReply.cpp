// The streamed reply, its cost footer, and the transcript edits every feature uses.
#include "models/appstate/AppState.h"

namespace qelt {

void AppState::endGenerationTracking(std::optional<QString>)
{
}

void AppState::stopGeneration()
{
}

void AppState::updateSession(QUuid, const std::function<void(ChatSession &)> &)
{
}

void AppState::appendLocalAssistantNote(const QString &)
{
}

void AppState::updateLastAssistantNote(QUuid, const QString &)
{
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
    return dataFolder() + QStringLiteral("/GeneratedImages");
}

} // namespace qelt
