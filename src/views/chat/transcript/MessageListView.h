#pragma once

#include "models/ChatMessage.h"
#include "views/ViewContext.h"

#include <QElapsedTimer>
#include <QList>
#include <QScrollArea>
#include <QUuid>

#include <optional>

class QPropertyAnimation;
class QTimer;
class QVBoxLayout;

namespace qelt {

class CopiedFlags;
class MessageBubble;

// The selected session's transcript: one bubble per message, in order, then
// an invisible row named `bottomAnchorID` that the list scrolls to when new
// content arrives or the user asks for the end.
class MessageListView final : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int kMargin = 28;
    static constexpr int kSpacing = 16;
    static constexpr int kScrollMs = 200;
    // While a reply streams the transcript follows it at most this often.
    static constexpr int kStreamingUpdateMs = 50;

    MessageListView(const ViewContext &context, const QString &bottomAnchorID, QWidget *parent = nullptr);
    ~MessageListView() override;

    QString bottomAnchorID() const { return m_bottomAnchorID; }
    QWidget *bottomAnchor() const { return m_anchor; }
    QList<MessageBubble *> bubbles() const { return m_bubbles; }

    // The selected session's messages; empty with no or an unknown selection.
    static QList<ChatMessage> messages(const AppState &state);
    // "count|UPPER-UUID|length of the last message in graphemes".
    static QString fingerprint(const QList<ChatMessage> &messages);

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Watched
    {
        std::optional<QUuid> selection;
        QString fingerprint;
        bool sending = false;
        bool panel = false;
        int scrollToken = 0;
    };

    void follow();
    void sync();
    void rebuild(const QList<ChatMessage> &messages);
    void requestScroll(bool animated);
    void scrollToBottom();

    ViewContext m_context;
    QString m_bottomAnchorID;
    CopiedFlags *m_copied;
    QWidget *m_column;
    QVBoxLayout *m_layout;
    QWidget *m_anchor;
    QList<MessageBubble *> m_bubbles;
    Watched m_watched;
    bool m_shownOnce = false;
    bool m_scrollPosted = false;
    bool m_scrollAnimated = false;
    QPropertyAnimation *m_scrollAnimation;
    QTimer *m_deferred;
    QElapsedTimer m_sinceSync;
};

} // namespace qelt
