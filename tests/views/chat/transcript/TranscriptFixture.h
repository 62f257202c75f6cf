#pragma once

// A transcript on the real state in a window of its own, and messages to
// seed it with.
#include "models/appstate/AppState.h"
#include "support/GatewayRequests.h"
#include "support/gui/PaneFixture.h"
#include "views/chat/transcript/MessageBubble.h"
#include "views/chat/transcript/MessageListView.h"
#include "views/chat/transcript/RefreshPacer.h"

#include <QScrollBar>
#include <QVBoxLayout>
#include <QTest>

namespace qelt::test {

inline const QString kAnchor = QStringLiteral("qelt.message.bottom");

inline QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QByteArray tokenEvent(const QString &text)
{
    return FakeGateway::sse("token", compact({{QStringLiteral("content"), text}}));
}

inline QByteArray doneEvent()
{
    return FakeGateway::sse("done", compact({{QStringLiteral("model"), QStringLiteral("acme/replier")},
                                             {QStringLiteral("session_id"), QString()},
                                             {QStringLiteral("cached"), false},
                                             {QStringLiteral("cost_usd"), 0.0042},
                                             {QStringLiteral("input_tokens"), 1200},
                                             {QStringLiteral("output_tokens"), 345}}));
}

inline ChatMessage message(ChatMessage::Role role, const QString &content)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    return m;
}

// Enough alternating prompts and replies to overflow the viewport.
inline QList<ChatMessage> conversation(int count, const QString &tag = QStringLiteral("line"))
{
    QList<ChatMessage> messages;
    for (int i = 0; i < count; ++i) {
        messages.append(message(i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user,
                                QStringLiteral("%1 %2\nsecond row of %2").arg(tag).arg(i)));
    }
    return messages;
}

struct ListFixture : PaneFixture
{
    ListFixture()
    {
        state.compareResults = {};
        state.showIntelligencePanel = false;
        window.resize(700, 500);
    }
    QUuid seed(const QList<ChatMessage> &messages, bool select = true)
    {
        ChatSession session = ChatSession::fresh();
        session.messages = messages;
        state.sessions.mutate([&](QList<ChatSession> &list) { list.prepend(session); });
        if (select)
            state.selectedSessionID = session.id;
        return session.id;
    }
    bool open()
    {
        list = new MessageListView(context, kAnchor, &window);
        // "Copied" shows long enough to be seen between two presses, no longer.
        list->copiedFlags().setInterval(std::chrono::milliseconds(300));
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(list);
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    // The anchor's lower edge at the viewport's lower edge.
    bool atBottom() const
    {
        QWidget *anchor = list->bottomAnchor();
        return anchor->mapTo(list->viewport(), QPoint(0, anchor->height())).y() == list->viewport()->height();
    }
    void markAnalysed()
    {
        state.preview = PreviewResponse{};
        state.analysisStatus = AnalysisStatus::ready();
    }
    QScrollBar *bar() const { return list->verticalScrollBar(); }
    // Streamed changes wait until the test moves `pacerNow` a minute on.
    void holdPacer()
    {
        list->pacer().setClock([this] { return pacerNow; });
        list->pacer().setIntervalMs(60000);
    }

    // A reply with `content` after the first session's messages, and the
    // send under way: the reply's bubble once the list shows it, else null.
    MessageBubble *startReply(const QString &content)
    {
        state.sessions.mutate([&](QList<ChatSession> &sessions) {
            sessions.first().messages.append(message(ChatMessage::Role::assistant, content));
        });
        state.isSending = true;
        const qsizetype row = state.sessions().first().messages.size() - 1;
        if (!QTest::qWaitFor([&] { return list->bubbleAt(row) != nullptr; }))
            return nullptr;
        return list->bubbleAt(row);
    }

    qint64 pacerNow = 0;

    QWidget window;
    MessageListView *list = nullptr;
};

} // namespace qelt::test
