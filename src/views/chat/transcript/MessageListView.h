#pragma once

#include "models/ChatMessage.h"
#include "theme/Spacing.h"
#include "views/ViewContext.h"
#include "views/chat/transcript/BubbleHeightCache.h"
#include "views/chat/transcript/MessageBubble.h"
#include "views/chat/transcript/RowStack.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>

class QPropertyAnimation;

namespace qelt {

class BubbleEstimate;
class RefreshPacer;

// The selected session's transcript: one bubble per message, in order, then
// an invisible row named `bottomAnchorID` that the list scrolls to when new
// content arrives or the user asks for the end. Only the bubbles in or near
// the viewport exist; the others are heights, measured once built and
// estimated before that.
class MessageListView final : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr int kMargin = 28; // the transcript's own edge, wider than the steps'
    static constexpr int kSpacing = spacing::kScreen;
    static constexpr int kScrollMs = 200;
    // While a reply streams the transcript follows it at most this often.
    static constexpr int kStreamingUpdateMs = 50;
    // Bubbles are built this far above and below the viewport.
    static constexpr int kOverscan = 300;
    // Bubbles scrolled out of that range kept hidden to show the next
    // messages of their role, rather than built anew.
    static constexpr int kSpareBubbles = 8;

    MessageListView(const ViewContext &context, const QString &bottomAnchorID, QWidget *parent = nullptr);
    ~MessageListView() override;

    QString bottomAnchorID() const { return m_bottomAnchorID; }
    QWidget *bottomAnchor() const { return m_anchor; }
    // The bubbles that exist, in message order.
    QList<MessageBubble *> bubbles() const;
    CopiedFlags &copiedFlags() const { return *m_copied; }
    // The bubble of the message at `index`, when it exists.
    MessageBubble *bubbleAt(qsizetype index) const;
    qsizetype messageCount() const { return m_messages.size(); }
    // The height the list gives the message at `index` now.
    int rowHeight(qsizetype index) const { return m_rows.height(index); }
    const BubbleHeightCache &heights() const { return m_heights; }
    RefreshPacer &pacer() const { return *m_pacer; }

    // The selected session's messages; empty with no or an unknown selection.
    static QList<ChatMessage> messages(const AppState &state);
    // "count|UPPER-UUID|length of the last message in graphemes".
    static QString fingerprint(const QList<ChatMessage> &messages);

signals:
    // The state's changes were taken in.
    void updateApplied();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Watched
    {
        std::optional<QUuid> selection;
        QString fingerprint;
        bool sending = false;
        bool panel = false;
        int scrollToken = 0;
    };
    struct Live
    {
        MessageBubble *bubble = nullptr;
        bool dirty = true; // to be measured
    };
    struct Anchor
    {
        qsizetype row = -1;
        qint64 offset = 0;
    };

    void follow();
    void sync();
    void takeMessages(const QList<ChatMessage> &messages);
    MessageBubble::Look lookOf(const ChatMessage &message) const;
    int contentWidth() const;
    int estimatedHeight(qsizetype row);
    void reckonAllRows();
    void reckonRowsInSight();
    void layoutWindow();
    bool fillWindow();
    void placeChildren();
    void updateScrollRange();
    qint64 contentTop(qsizetype row) const { return kMargin + m_rows.top(row); }
    int endTarget() const;
    // The list stands at its end (and no scroll to it is under way).
    bool standsAtEnd() const;
    Anchor anchor() const;
    void restore(const Anchor &anchor);
    int measure(MessageBubble *bubble) const;
    MessageBubble *bubbleFor(const ChatMessage &message);
    void dropSpares();
    BubbleEstimate &estimate();
    void requestScroll(bool animated);
    void scrollToBottom();
    void settleAtEnd();

    ViewContext m_context;
    QString m_bottomAnchorID;
    CopiedFlags *m_copied;
    QWidget *m_anchor;
    QList<ChatMessage> m_messages;
    QUuid m_lastID;
    bool m_sending = false;
    GenerationPhase m_phase = GenerationPhase::idle;
    QString m_userLabel;
    RowStack m_rows{kSpacing};
    int m_rowsWidth = -1; // the width the rows' heights are for; -1: not reckoned
    BubbleHeightCache m_heights;
    std::unique_ptr<BubbleEstimate> m_estimate;
    std::map<qsizetype, Live> m_live;
    QList<MessageBubble *> m_spare;
    bool m_inLayout = false;
    bool m_layoutAgain = false;
    Watched m_watched;
    bool m_shownOnce = false;
    bool m_endWhenShown = false;
    bool m_scrollPosted = false;
    bool m_scrollAnimated = false;
    bool m_settleAfterAnimation = false;
    bool m_settling = false;
    QPropertyAnimation *m_scrollAnimation;
    RefreshPacer *m_pacer;
};

} // namespace qelt
