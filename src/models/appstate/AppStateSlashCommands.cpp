// Prompt history and the slash commands of the input bar.
#include "models/appstate/AppState.h"

namespace qelt {

void AppState::noteDraftEditedFromTyping()
{
}

void AppState::onDraftChangedForSlash()
{
}

bool AppState::recallPreviousPrompt()
{
    return false;
}

bool AppState::recallNextPrompt()
{
    return false;
}

QList<SlashCommand> AppState::filteredSlashCommands() const
{
    return {};
}

void AppState::slashMenuMove(int)
{
}

void AppState::insertSelectedSlash()
{
}

void AppState::executeSelectedSlash()
{
}

void AppState::reusePrompt(const QString &)
{
}

void AppState::recordPromptHistory(const QString &)
{
}

bool AppState::handleSlashCommand(const QString &)
{
    return false;
}

void AppState::clearCurrentTranscript()
{
}

QList<SlashCommand> AppState::slashCommands()
{
    return {};
}

} // namespace qelt
