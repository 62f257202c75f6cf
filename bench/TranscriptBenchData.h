#pragma once

#include "models/ChatMessage.h"

#include <QList>

namespace qelt::bench {

// A conversation as a long real session carries it: prompts of a line or
// a paragraph, replies of several paragraphs with lists, code and a cost
// footer, every length a little different.
inline QList<ChatMessage> benchConversation(int count)
{
    const QString paragraph = QStringLiteral(
        "Here is a fairly ordinary paragraph of reply text with some code `let x = 1;` and a note on why the "
        "design holds up under load, written the way a model answers.");
    QList<ChatMessage> messages;
    for (int i = 0; i < count; ++i) {
        ChatMessage message;
        if (i % 2 == 0) {
            message.role = ChatMessage::Role::user;
            message.content = QStringLiteral("Question %1: how does this part behave when ").arg(i) +
                              QStringLiteral("the input grows? ").repeated(1 + i % 6);
        } else {
            message.role = ChatMessage::Role::assistant;
            QString reply;
            for (int p = 0; p < 2 + i % 4; ++p)
                reply += paragraph.left(80 + (i * 37 + p * 11) % 90) + QStringLiteral("\n\n");
            reply += QStringLiteral("- first point about the design\n- second point, with émphasis ✓\n");
            message.content = reply + ChatMessage::formatActualCostFooter(0.0012 * i, QStringLiteral("acme/gpt"),
                                                                          1200 + i, 350);
        }
        messages.append(message);
    }
    return messages;
}

} // namespace qelt::bench
