#include "views/chat/transcript/MessageListView.h"

#include "foundation/Text.h"
#include "models/appstate/AppState.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/BubbleEstimate.h"
#include "views/chat/transcript/LayoutPause.h"
#include "views/chat/transcript/RefreshPacer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMultiHash>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <limits>

namespace qelt {

namespace {

constexpr int kScrollLineStep = 20;
// Rounds of building, measuring and placing before the window is taken as
// settled; estimates are close enough that two rounds nearly always do.
constexpr int kMaxLayoutRounds = 8;

bool sameText(const QString &a, const QString &b)
{
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// `widget` and the widgets under it that lay out their children, outermost
// first. Children of a widget without a layout do not count in its height.
void collectLaidOut(QWidget *widget, QList<QWidget *> &out)
{
    out.append(widget);
    for (QObject *child : widget->children()) {
        if (!child->isWidgetType())
            continue;
        auto *inner = static_cast<QWidget *>(child);
        if (inner->layout() && !inner->isWindow())
            collectLaidOut(inner, out);
    }
}

// The height `widget` takes at `width` with every change inside it taken in
// now: nested layouts pass a change upwards one event-loop turn at a time.
int measureAt(QWidget *widget, int width)
{
    QList<QWidget *> laidOut;
    collectLaidOut(widget, laidOut);
    // A layout shows what was added to a visible widget on a later turn;
    // counted now, a new line is not left out of the height. All are shown
    // first and laid out once below, not each with a pass of its own.
    {
        const LayoutPause pause(widget);
        for (QWidget *parent : std::as_const(laidOut)) {
            for (QObject *child : parent->children()) {
                if (child->isWidgetType())
                    LayoutPause::show(static_cast<QWidget *>(child));
            }
        }
    }
    for (auto it = laidOut.crbegin(); it != laidOut.crend(); ++it) {
        if (QLayout *layout = (*it)->layout())
            layout->activate();
    }
    const int height = widget->heightForWidth(width);
    return height >= 0 ? height : widget->sizeHint().height();
}

} // namespace

MessageListView::MessageListView(const ViewContext &context, const QString &bottomAnchorID, QWidget *parent)
    : QAbstractScrollArea(parent), m_context(context), m_bottomAnchorID(bottomAnchorID),
      m_copied(new CopiedFlags(kCopiedInterval, this)), m_anchor(new QWidget(viewport())),
      m_scrollAnimation(new QPropertyAnimation(verticalScrollBar(), "value", this)),
      m_pacer(new RefreshPacer(kStreamingUpdateMs, [this] { sync(); }, this))
{
    setObjectName(QStringLiteral("messageList"));
    setAccessibleName(QStringLiteral("Transcript"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(kScrollLineStep);
    // The pane's background shows through.
    viewport()->setAutoFillBackground(false);
    m_anchor->setObjectName(bottomAnchorID);
    m_anchor->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_scrollAnimation->setDuration(kScrollMs);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scrollAnimation, &QPropertyAnimation::finished, this, [this] {
        if (m_settleAfterAnimation)
            settleAtEnd();
    });

    const AppState &state = context.state;
    const QList<ChatMessage> shown = messages(state);
    m_watched = {state.selectedSessionID(), fingerprint(shown), state.isSending(), state.showIntelligencePanel(),
                 state.scrollMessagesToBottomToken()};
    takeMessages(shown);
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
           QString::number(text::graphemeCount(last.content));
}

QList<MessageBubble *> MessageListView::bubbles() const
{
    QList<MessageBubble *> live;
    live.reserve(qsizetype(m_live.size()));
    for (const auto &[row, entry] : m_live)
        live.append(entry.bubble);
    return live;
}

MessageBubble *MessageListView::bubbleAt(qsizetype index) const
{
    const auto found = m_live.find(index);
    return found == m_live.end() ? nullptr : found->second.bubble;
}

void MessageListView::follow()
{
    // While a reply streams its tokens are taken in at a steady pace rather
    // than on every turn; the start and the end of a send are taken at once.
    m_pacer->request(m_context.state.isSending() && m_watched.sending);
}

void MessageListView::sync()
{
    const AppState &state = m_context.state;
    const QList<ChatMessage> shown = messages(state);
    const Watched now{state.selectedSessionID(), fingerprint(shown), state.isSending(),
                      state.showIntelligencePanel(), state.scrollMessagesToBottomToken()};
    takeMessages(shown);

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
    emit updateApplied();
}

MessageBubble::Look MessageListView::lookOf(const ChatMessage &message) const
{
    const bool waiting = m_sending && message.role == ChatMessage::Role::assistant && message.id == m_lastID;
    // The phase shows only in the pending reply; the others keep still.
    return {waiting, waiting ? m_phase : GenerationPhase::idle,
            message.role == ChatMessage::Role::user ? m_userLabel : QString()};
}

void MessageListView::takeMessages(const QList<ChatMessage> &messages)
{
    const AppState &state = m_context.state;
    const QList<ChatMessage> before = m_messages;
    const bool wasSending = m_sending;
    const QUuid lastBefore = m_lastID;
    m_messages = messages;
    m_sending = state.isSending();
    m_phase = state.generationPhase();
    m_userLabel = state.userLabel();
    m_lastID = messages.isEmpty() ? QUuid() : messages.constLast().id;

    bool sameOrder = before.size() == messages.size();
    for (qsizetype i = 0; sameOrder && i < messages.size(); ++i)
        sameOrder = before.at(i).id == messages.at(i).id && before.at(i).role == messages.at(i).role;

    if (sameOrder) {
        // Only what changed is measured again; a growing reply moves nothing
        // above it.
        const Anchor kept = anchor();
        const bool atEnd = standsAtEnd();
        bool moved = false;
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const ChatMessage &now = messages.at(i);
            const bool assistant = now.role == ChatMessage::Role::assistant;
            const bool waitingBefore = wasSending && assistant && now.id == lastBefore;
            if (sameText(now.content, before.at(i).content) && waitingBefore == lookOf(now).waiting)
                continue;
            // A built bubble is measured below; only the others are estimated
            // (reckoning a growing reply's estimate would read all of it on
            // every update).
            if (const auto live = m_live.find(i); live != m_live.end())
                live->second.dirty = true;
            else if (m_rowsWidth >= 0)
                moved = m_rows.setHeight(i, estimatedHeight(i)) != 0 || moved;
        }
        for (auto &[row, entry] : m_live)
            entry.bubble->setMessage(m_messages.at(row), lookOf(m_messages.at(row)));
        if (moved && atEnd) {
            updateScrollRange();
            verticalScrollBar()->setValue(std::max(verticalScrollBar()->value(), endTarget()));
        } else if (moved) {
            restore(kept);
        }
    } else {
        // Bubbles follow their message by id; the others go. Ids may repeat
        // (another session's copy, a hand-edited cache): every bubble not
        // taken is deleted, so none stays behind still drawn.
        QMultiHash<QUuid, MessageBubble *> existing;
        for (const auto &[row, entry] : m_live)
            existing.insert(entry.bubble->message().id, entry.bubble);
        m_live.clear();
        for (qsizetype i = 0; i < messages.size() && !existing.isEmpty(); ++i) {
            const auto found = existing.find(messages.at(i).id);
            if (found == existing.end())
                continue;
            MessageBubble *bubble = found.value();
            existing.erase(found);
            if (bubble->message().role != messages.at(i).role) {
                delete bubble;
                continue;
            }
            bubble->setMessage(messages.at(i), lookOf(messages.at(i)));
            m_live[i] = {bubble, true};
        }
        qDeleteAll(existing);
        // Spares show another session's messages or none still listed.
        dropSpares();
        // Kept bubbles may have changed places: children in message order
        // again, the anchor last.
        for (auto &[row, entry] : m_live)
            entry.bubble->raise();
        m_anchor->raise();
        if (m_rowsWidth >= 0)
            reckonAllRows();
    }
    layoutWindow();
}

int MessageListView::contentWidth() const
{
    // As wide as with the scroll bar shown, shown or not: a bar that comes
    // and goes with the heights would otherwise change the width they are
    // reckoned at, and so itself, back and forth.
    const QScrollBar *bar = verticalScrollBar();
    const int room = bar->isVisible() ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar);
    return qMax(1, viewport()->width() - room - 2 * kMargin);
}

BubbleEstimate &MessageListView::estimate()
{
    if (!m_estimate) {
        // The fixed parts of a bubble are the same for every list: measured
        // on a few real bubbles once.
        static const BubbleEstimate::Metrics metrics = BubbleEstimate::calibrate(
            [this](const ChatMessage &message, bool waiting) {
                constexpr int kWidth = 600;
                MessageBubble bubble(m_context, *m_copied, message,
                                     {waiting, GenerationPhase::thinking, QStringLiteral("You")});
                bubble.ensurePolished();
                bubble.resize(kWidth, 100);
                return measureAt(&bubble, kWidth);
            });
        m_estimate = std::make_unique<BubbleEstimate>(metrics);
    }
    return *m_estimate;
}

int MessageListView::estimatedHeight(qsizetype row)
{
    const ChatMessage &message = m_messages.at(row);
    const bool waiting = lookOf(message).waiting;
    const BubbleHeightCache::Key key = BubbleHeightCache::keyOf(message, m_rowsWidth, waiting);
    if (const auto known = m_heights.find(key))
        return known->height;
    const int height = estimate().height(message, waiting, m_phase, m_rowsWidth);
    m_heights.store(key, height, false);
    return height;
}

void MessageListView::reckonAllRows()
{
    m_rowsWidth = contentWidth();
    std::vector<int> heights(size_t(m_messages.size()));
    for (qsizetype i = 0; i < m_messages.size(); ++i)
        heights[size_t(i)] = estimatedHeight(i);
    m_rows.reset(std::move(heights));
    for (auto &[row, entry] : m_live)
        entry.dirty = true;
}

void MessageListView::reckonRowsInSight()
{
    // A new width estimates again only the rows in and near the viewport;
    // the others keep their height until they come near it and are built
    // and measured there, so a resize step costs the same for any length.
    if (m_rowsWidth < 0 || m_rows.count() != m_messages.size()) {
        reckonAllRows();
        return;
    }
    const qint64 value = verticalScrollBar()->value();
    const int height = viewport()->height();
    const qsizetype first = m_rows.rowAt(value - kMargin - kOverscan - height);
    const qsizetype last = qMin(m_rows.count() - 1, m_rows.rowAt(value - kMargin + 2 * height + kOverscan));
    m_rowsWidth = contentWidth();
    std::vector<int> heights(size_t(m_rows.count()));
    for (qsizetype i = 0; i < m_rows.count(); ++i)
        heights[size_t(i)] = i >= first && i <= last ? estimatedHeight(i) : m_rows.height(i);
    m_rows.reset(std::move(heights));
    for (auto &[row, entry] : m_live)
        entry.dirty = true;
}

void MessageListView::layoutWindow()
{
    // Resize events of a first show come before the show event itself.
    if (!isVisible() || !m_shownOnce)
        return;
    if (m_inLayout) {
        m_layoutAgain = true;
        return;
    }
    m_inLayout = true;
    // At the end, the list stays there while rows grow (a picture decodes,
    // a diagram measures itself), until the user scrolls away from it.
    const bool atEnd = standsAtEnd();
    for (int round = 0; round < kMaxLayoutRounds; ++round) {
        m_layoutAgain = false;
        if (m_rowsWidth != contentWidth()) {
            const Anchor kept = anchor();
            reckonRowsInSight();
            restore(kept);
        }
        const bool moved = fillWindow();
        bool followed = false;
        if (atEnd) {
            updateScrollRange();
            // The margin below the end may be in sight: only a growth moves it.
            followed = verticalScrollBar()->value() < endTarget();
            if (followed)
                verticalScrollBar()->setValue(endTarget());
        }
        if (!moved && !followed && !m_layoutAgain)
            break;
    }
    updateScrollRange();
    placeChildren();
    m_inLayout = false;
}

bool MessageListView::fillWindow()
{
    // A jump to the end is on its way: what is in sight now would be built
    // only to be thrown away.
    if ((m_scrollPosted && !m_scrollAnimated) || m_settling)
        return false;
    const Anchor kept = anchor();
    const qint64 value = verticalScrollBar()->value();
    const qint64 from = value - kMargin - kOverscan;
    const qint64 to = value + viewport()->height() - kMargin + kOverscan;
    const qsizetype first = m_rows.rowAt(from);
    const qsizetype last = qMin(m_rows.count() - 1, m_rows.rowAt(to));

    // Out of range: gone, unless it holds the keyboard focus. Later, since
    // the event that scrolled may still be on its way through it.
    const QWidget *focus = QApplication::focusWidget();
    for (auto it = m_live.begin(); it != m_live.end();) {
        MessageBubble *bubble = it->second.bubble;
        if ((it->first >= first && it->first <= last) || (focus && bubble->isAncestorOf(focus))) {
            ++it;
            continue;
        }
        bubble->hide();
        bubble->removeEventFilter(this);
        if (m_spare.size() < kSpareBubbles)
            m_spare.append(bubble);
        else
            bubble->deleteLater();
        it = m_live.erase(it);
    }

    bool created = false;
    const int width = contentWidth();
    for (qsizetype row = first; row <= last; ++row) {
        if (m_live.count(row))
            continue;
        MessageBubble *bubble = bubbleFor(m_messages.at(row));
        // Children in message order: the order a screen reader walks them.
        if (const auto next = m_live.upper_bound(row); next != m_live.end())
            bubble->stackUnder(next->second.bubble);
        else
            bubble->raise();
        bubble->installEventFilter(this);
        bubble->setGeometry(kMargin, int(contentTop(row) - value), width, m_rows.height(row));
        bubble->show();
        m_live[row] = {bubble, true};
        created = true;
    }
    if (created)
        m_anchor->raise();

    bool moved = false;
    for (auto &[row, entry] : m_live) {
        if (!entry.dirty)
            continue;
        entry.dirty = false;
        const int height = measure(entry.bubble);
        // A streaming reply's text is another on the next update: its key
        // (a hash of all of it) would be read for nothing. A reply still
        // being formatted shows only its start meanwhile.
        const AssistantMarkdownContent *content = entry.bubble->content();
        if (!entry.bubble->look().waiting && !(content && content->isFormatPending()))
            m_heights.store(BubbleHeightCache::keyOf(m_messages.at(row), m_rowsWidth, false), height, true);
        moved = m_rows.setHeight(row, height) != 0 || moved;
    }
    if (moved)
        restore(kept);
    return moved;
}

MessageBubble *MessageListView::bubbleFor(const ChatMessage &message)
{
    // A spare of the same role has every part the message needs; only its
    // text is set again (and kept as is when it showed this very message).
    qsizetype found = -1;
    for (qsizetype i = 0; i < m_spare.size(); ++i) {
        const ChatMessage &shown = m_spare.at(i)->message();
        if (shown.role != message.role)
            continue;
        found = i;
        if (shown.id == message.id)
            break;
    }
    if (found < 0)
        return new MessageBubble(m_context, *m_copied, message, lookOf(message), viewport());
    MessageBubble *bubble = m_spare.takeAt(found);
    bubble->setMessage(message, lookOf(message));
    return bubble;
}

void MessageListView::dropSpares()
{
    qDeleteAll(m_spare);
    m_spare.clear();
}

int MessageListView::measure(MessageBubble *bubble) const
{
    const int width = contentWidth();
    if (bubble->width() != width)
        bubble->resize(width, bubble->height());
    return measureAt(bubble, width);
}

void MessageListView::placeChildren()
{
    const qint64 value = verticalScrollBar()->value();
    const int width = contentWidth();
    for (const auto &[row, entry] : m_live)
        entry.bubble->setGeometry(kMargin, int(contentTop(row) - value), width, m_rows.height(row));
    m_anchor->setGeometry(kMargin, int(contentTop(m_rows.count()) - value), width, 1);
}

void MessageListView::updateScrollRange()
{
    const qint64 total = contentTop(m_rows.count()) + 1 + kMargin;
    const int height = viewport()->height();
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(height);
    bar->setRange(0, int(std::clamp<qint64>(total - height, 0, std::numeric_limits<int>::max())));
}

int MessageListView::endTarget() const
{
    // The anchor's lower edge at the viewport's: the margin below stays out of view.
    const qint64 anchorBottom = contentTop(m_rows.count()) + 1;
    const QScrollBar *bar = verticalScrollBar();
    return int(std::clamp<qint64>(anchorBottom - viewport()->height(), bar->minimum(), bar->maximum()));
}

bool MessageListView::standsAtEnd() const
{
    // Not while a scroll to the end is on its way: that one decides.
    if (m_rowsWidth < 0 || m_rows.count() == 0 || m_scrollAnimation->state() == QAbstractAnimation::Running)
        return false;
    return verticalScrollBar()->value() >= endTarget();
}

MessageListView::Anchor MessageListView::anchor() const
{
    if (m_rowsWidth < 0 || m_rows.count() == 0)
        return {};
    const qint64 value = verticalScrollBar()->value();
    const qsizetype row = qMin(m_rows.rowAt(value - kMargin), m_rows.count() - 1);
    return {row, contentTop(row) - value};
}

void MessageListView::restore(const Anchor &anchor)
{
    if (anchor.row < 0 || anchor.row >= m_rows.count())
        return;
    // The first row in sight stays where it was when rows above it change.
    updateScrollRange();
    verticalScrollBar()->setValue(int(contentTop(anchor.row) - anchor.offset));
}

void MessageListView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    if (!m_shownOnce || m_endWhenShown) {
        m_shownOnce = true;
        m_endWhenShown = false;
        requestScroll(false);
    }
    layoutWindow();
}

void MessageListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutWindow();
}

void MessageListView::scrollContentsBy(int, int)
{
    layoutWindow();
}

bool MessageListView::viewportEvent(QEvent *event)
{
    // A bubble's size changed inside it (a line grew, a diagram measured
    // itself): measure it and move what follows.
    if (event->type() == QEvent::LayoutRequest) {
        layoutWindow();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool MessageListView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        for (auto &[row, entry] : m_live) {
            if (entry.bubble == watched)
                entry.dirty = true;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void MessageListView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Home || event->key() == Qt::Key_End) {
        m_scrollAnimation->stop();
        m_settleAfterAnimation = false;
        if (event->key() == Qt::Key_Home)
            verticalScrollBar()->setValue(0);
        else
            settleAtEnd();
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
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
    m_scrollAnimation->stop();
    if (!isVisible()) {
        m_endWhenShown = true;
        return;
    }
    if (!m_scrollAnimated) {
        settleAtEnd();
        return;
    }
    // Aimed at the end as estimated; the last step lands on it exactly.
    layoutWindow();
    m_settleAfterAnimation = true;
    m_scrollAnimation->setStartValue(verticalScrollBar()->value());
    m_scrollAnimation->setEndValue(endTarget());
    m_scrollAnimation->start();
}

void MessageListView::settleAtEnd()
{
    m_settleAfterAnimation = false;
    if (!isVisible())
        return;
    // Straight to the end as reckoned, then build and measure there until
    // the anchor stands at the viewport's lower edge.
    QScrollBar *bar = verticalScrollBar();
    for (int round = 0; round < kMaxLayoutRounds; ++round) {
        // The range may bring the scroll bar, and with it a layout, at the
        // place being left.
        m_settling = true;
        if (m_rowsWidth != contentWidth())
            reckonRowsInSight();
        updateScrollRange();
        m_settling = false;
        if (bar->value() != endTarget()) {
            bar->setValue(endTarget());
            continue;
        }
        layoutWindow();
        if (bar->value() == endTarget())
            break;
    }
}

} // namespace qelt
