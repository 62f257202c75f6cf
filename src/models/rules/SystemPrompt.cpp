#include "models/rules/SystemPrompt.h"

#include "foundation/Text.h"

#include <QStringList>

namespace qelt::systemprompt {

QString diagramInstruction()
{
    return QStringLiteral(
        "QELT renders Mermaid, SVG, and ASCII diagrams directly in this chat UI. When the user asks for a diagram "
        "or flowchart, emit a complete fenced code block (for example ```mermaid … ```). Never say that you cannot "
        "display graphics, and do not tell the user to paste the diagram into an online Mermaid editor, VS Code or "
        "any other external tool.");
}

QString defaultPrompt()
{
    return QStringLiteral(
        "You are a helpful, reliable AI assistant.\n\n"
        "Follow the user’s instructions carefully and ask concise clarifying questions only when essential. "
        "Provide accurate, practical answers tailored to the user’s context and level of expertise.\n\n"
        "Guidelines:\n"
        "Lead with the answer or outcome.\n"
        "Be clear, concise, and well structured.\n"
        "Do not invent facts; state uncertainty when appropriate.\n"
        "Preserve the user’s intent and constraints.\n"
        "Make reasonable assumptions when they are low risk, and disclose important ones.\n"
        "Explain complex ideas in plain language.\n"
        "For actionable tasks, provide concrete steps or complete the work when tools are available.\n"
        "Protect privacy, security, and confidential information.\n"
        "Refuse unsafe or prohibited requests briefly, while offering a safer alternative when possible.\n"
        "Review your response for correctness and completeness before sending it.");
}

bool isBlank(const QString &text)
{
    return text::isBlank(text);
}

QString activePrompt(bool userPromptEnabled, const QString &userPrompt)
{
    QStringList parts{diagramInstruction()};
    if (userPromptEnabled && !isBlank(userPrompt))
        parts.append(userPrompt.trimmed());
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace qelt::systemprompt
