#include "BenchHarness.h"

#include "models/ChatSession.h"

namespace {

using qelt::ChatMessage;
using qelt::ChatSession;

// 2,000 messages of about 2 KB: mixed text, footers, image links and every
// third exchange repeated, as a long real session carries them.
QList<ChatMessage> longSession()
{
    const QString paragraph = QStringLiteral(
        "Here is a fairly ordinary paragraph of reply text with some code `let x = 1;` and a list:\n"
        "- first point about the design\n- second point, with émphasis and ünïcode ✓\n\n");
    QList<ChatMessage> messages;
    for (int i = 0; messages.size() < 2000; ++i) {
        ChatMessage prompt;
        prompt.role = ChatMessage::Role::user;
        prompt.content = QStringLiteral("Question %1: ").arg(i) + paragraph.repeated(8);
        ChatMessage reply;
        reply.role = ChatMessage::Role::assistant;
        reply.content = paragraph.repeated(12).left(1900)
            + (i % 5 == 0 ? QStringLiteral("\n![chart](file:///home/u/.local/share/QELT/GeneratedImages/img-%1.png)").arg(i) : QString())
            + ChatMessage::formatActualCostFooter(0.0012 * i, QStringLiteral("openai/gpt-4.1"), 1200 + i, 350);
        messages << prompt << reply;
        if (i % 3 == 0 && messages.size() < 1998)
            messages << prompt << reply; // a repeated exchange
    }
    return messages;
}

const qelt::bench::Register dedupe("transcript/dedupe-and-richness", [] {
    const QList<ChatMessage> messages = longSession();
    qsizetype kept = 0;
    long long score = 0;
    const double ms = qelt::bench::medianMs(5, [&] {
        const QList<ChatMessage> result = ChatSession::deduplicatedMessages(messages);
        kept = result.size();
        for (const ChatMessage &message : result)
            score += ChatMessage::contentRichness(message.content);
    });
    (void)score;
    return qelt::bench::report("dedupe + richness, 2,000 messages of ~2 KB", ms, 50.0);
});

} // namespace

