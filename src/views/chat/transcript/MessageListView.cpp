#include "views/chat/transcript/MessageListView.h"

#include "models/appstate/AppState.h"
#include "views/chat/transcript/CopiedFlags.h"
#include "views/chat/transcript/MessageBubble.h"

#include <QHash>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

namespace qelt {

namespace {

qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

MessageListView::MessageListView(const ViewContext &context, const QString &bottomAnchorID, QWidget *parent)
    : QScrollArea(parent), m_context(context), m_bottomAnchorID(bottomAnchorID), m_copied(new CopiedFlags(this)),
      m_column(new QWidget), m_layout(new QVBoxLayout(m_column)), m_anchor(new QWidget(m_column)),
      m_scrollAnimation(new QPropertyAnimation(verticalScrollBar(), "value", this)), m_deferred(new QTimer(this))
{
    setObjectName(QStringLiteral("messageList"));
    setAccessibleName(QStringLiteral("Transcript"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    // The pane's background shows through.
    viewport()->setAutoFillBackground(false);
    m_column->setObjectName(QStringLiteral("messageList.column"));
    m_column->setAutoFillBackground(false);
    m_layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    m_layout->setSpacing(kSpacing);
    m_anchor->setObjectName(bottomAnchorID);
    m_anchor->setFixedHeight(1);
    m_layout->addWidget(m_anchor);
    m_layout->addStretch(1);
    setWidget(m_column);

    m_scrollAnimation->setDuration(kScrollMs);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    m_deferred->setSingleShot(true);
    connect(m_deferred, &QTimer::timeout, this, &MessageListView::sync);

    const AppState &state = context.state;
    m_watched = {state.selectedSessionID(), fingerprint(messages(state)), state.isSending(),
                 state.showIntelligencePanel(), state.scrollMessagesToBottomToken()};
    rebuild(messages(state));
    m_sinceSync.start();
    connect(&state, &AppState::refreshed, this, &MessageListView::follow);
}

MessageListView::~MessageListView() = default;

QList<ChatMessage> MessageListView::messages(const AppState &state)
{
    if (!state.selectedSessionID())
        return {};
    for (const ChatSession &session : state.sessions()) {
        if (session.id == *state.selectedSessionID())
            return session.messages;
    }
    return {};
}

QString MessageListView::fingerprint(const QList<ChatMessage> &messages)
{
    if (messages.isEmpty())
        return QStringLiteral("0||0");
    const ChatMessage &last = messages.constLast();
    return QString::number(messages.size()) + u'|' + last.id.toString(QUuid::WithoutBraces).toUpper() + u'|' +
           QString::number(graphemeCount(last.content));
}

void MessageListView::follow()
{
    const AppState &state = m_context.state;
    // While a reply streams, its tokens are taken in at a steady pace rather
    // than on every turn; the start and the end of a send are taken at once.
    if (state.isSending() && m_watched.sending && m_sinceSync.elapsed() < kStreamingUpdateMs) {
        if (!m_deferred->isActive())
            m_deferred->start(int(kStreamingUpdateMs - m_sinceSync.elapsed()));
        return;
    }
    sync();
}

void MessageListView::sync()
{
    m_deferred->stop();
    m_sinceSync.restart();
    const AppState &state = m_context.state;
    const QList<ChatMessage> shown = messages(state);
    rebuild(shown);

    const Watched now{state.selectedSessionID(), fingerprint(shown), state.isSending(),
                      state.showIntelligencePanel(), state.scrollMessagesToBottomToken()};
    if (now.selection != m_watched.selection) {
        requestScroll(false);
    } else {
        if (now.fingerprint != m_watched.fingerprint)
            requestScroll(!now.sending);
        if (now.sending != m_watched.sending || now.panel != m_watched.panel ||
            now.scrollToken != m_watched.scrollToken)
            requestScroll(true);
    }
    m_watched = now;
}

void MessageListView::rebuild(const QList<ChatMessage> &messages)
{
    const AppState &state = m_context.state;
    const QString userLabel = state.userLabel();
    const bool sending = state.isSending();
    const QUuid lastID = messages.isEmpty() ? QUuid() : messages.constLast().id;
    auto lookOf = [&](const ChatMessage &message) {
        const bool waiting = sending && message.role == ChatMessage::Role::assistant && message.id == lastID;
        return MessageBubble::Look{waiting, state.generationPhase(), userLabel};
    };

    bool sameOrder = m_bubbles.size() == messages.size();
    for (qsizetype i = 0; sameOrder && i < messages.size(); ++i)
        sameOrder = m_bubbles.at(i)->message().id == messages.at(i).id &&
                    m_bubbles.at(i)->message().role == messages.at(i).role;
    if (sameOrder) {
        for (qsizetype i = 0; i < messages.size(); ++i)
            m_bubbles.at(i)->setMessage(messages.at(i), lookOf(messages.at(i)));
        return;
    }

    // Bubbles follow their message by id; the others go. Ids may repeat
    // (another session's copy, a hand-edited cache): every bubble not taken
    // is deleted, so none stays behind unlaid-out and still drawn.
    QMultiHash<QUuid, MessageBubble *> existing;
    for (MessageBubble *bubble : std::as_const(m_bubbles)) {
        existing.insert(bubble->message().id, bubble);
        m_layout->removeWidget(bubble);
    }
    QList<MessageBubble *> next;
    next.reserve(messages.size());
    for (const ChatMessage &message : messages) {
        MessageBubble *bubble = nullptr;
        if (const auto found = existing.find(message.id); found != existing.end()) {
            bubble = found.value();
            existing.erase(found);
        }
        if (bubble && bubble->message().role != message.role) {
            delete bubble;
            bubble = nullptr;
        }
        if (bubble)
            bubble->setMessage(message, lookOf(message));
        else
            bubble = new MessageBubble(m_context, *m_copied, message, lookOf(message), m_column);
        m_layout->insertWidget(int(next.size()), bubble);
        bubble->show();
        next.append(bubble);
    }
    qDeleteAll(existing);
    m_bubbles = next;
}

void MessageListView::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        requestScroll(false);
    }
}

void MessageListView::requestScroll(bool animated)
{
    m_scrollAnimated = animated || (m_scrollPosted && m_scrollAnimated);
    if (m_scrollPosted)
        return;
    m_scrollPosted = true;
    QMetaObject::invokeMethod(this, &MessageListView::scrollToBottom, Qt::QueuedConnection);
}

void MessageListView::scrollToBottom()
{
    m_scrollPosted = false;
    // Lay out what changed since, so the anchor stands where it will be drawn.
    m_layout->activate();
    QEvent layoutRequest(QEvent::LayoutRequest);
    event(&layoutRequest);
    QScrollBar *bar = verticalScrollBar();
    const int anchorBottom = m_anchor->geometry().bottom() + 1;
    const int target = qBound(bar->minimum(), anchorBottom - viewport()->height(), bar->maximum());
    m_scrollAnimation->stop();
    if (m_scrollAnimated && isVisible()) {
        m_scrollAnimation->setStartValue(bar->value());
        m_scrollAnimation->setEndValue(target);
        m_scrollAnimation->start();
    } else {
        bar->setValue(target);
    }
}

} // namespace qelt
