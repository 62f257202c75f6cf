#pragma once

#include <QString>

// The system message that opens every outgoing history.
namespace qelt::systemprompt {

// Always sent: the chat window draws diagrams itself.
QString diagramInstruction();
// What the preferences offer when the user's own prompt is empty.
QString defaultPrompt();
// The instruction, then the user's prompt trimmed when it is on and not blank.
QString activePrompt(bool userPromptEnabled, const QString &userPrompt);

// A text with nothing but white space and line breaks.
bool isBlank(const QString &text);

} // namespace qelt::systemprompt
