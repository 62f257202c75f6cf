// A transcript that scales: only the bubbles in or near sight exist, the
// others are heights (estimated, then measured once built), the bubbles in
// sight stay stacked as they scroll, and a streamed reply is taken in at a
// steady pace with only its own bubble laid out again.
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/BubbleEstimate.h"
#include "views/chat/transcript/MessageBubble.h"
#include "views/chat/transcript/RefreshPacer.h"
#include "views/chat/transcript/ReplyTextView.h"
#include "views/chat/transcript/TranscriptFixture.h"
#include "views/chat/transcript/TranscriptText.h"
#include "views/chat/transcript/UserPromptRow.h"

#include <QAccessible>
#include <QLayout>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace qelt;
using namespace qelt::test;

namespace {

constexpr int kWait = 10000;
using Role = ChatMessage::Role;

// Messages of uneven size: one-liners, paragraphs that wrap, blank lines,
// cost footers.
QList<ChatMessage> unevenConversation(int count)
{
    const QString words = QStringLiteral("wrapping words of uneven length go on and on ");
    QList<ChatMessage> messages;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            messages.append(message(Role::user, QStringLiteral("prompt %1 ").arg(i) + words.repeated(i % 5)));
            continue;
        }
        QString reply = QStringLiteral("reply %1\n").arg(i) + words.repeated(1 + (i % 9) * 3);
        if (i % 3 == 0)
            reply += QStringLiteral("\n\nanother paragraph\n") + words.repeated(i % 4);
        if (i % 4 == 1)
            reply += ChatMessage::formatActualCostFooter(0.001 * i, QStringLiteral("acme/m"), 10 * i, i);
        messages.append(message(Role::assistant, reply));
    }
    return messages;
}

// The bubbles that exist: consecutive messages, each as tall as it lays out
// and as its row, 16 px apart, covering the viewport. Empty when all holds.
QString stackProblem(const ListFixture &f)
{
    const MessageListView &list = *f.list;
    std::vector<std::pair<qsizetype, MessageBubble *>> live;
    for (qsizetype i = 0; i < list.messageCount(); ++i) {
        if (MessageBubble *bubble = list.bubbleAt(i))
            live.emplace_back(i, bubble);
    }
    if (live.empty())
        return QStringLiteral("no bubble");
    const int width = list.viewport()->width() - 2 * MessageListView::kMargin;
    for (size_t k = 0; k < live.size(); ++k) {
        const auto [index, bubble] = live[k];
        if (bubble->height() != list.rowHeight(index) || bubble->height() != bubble->heightForWidth(width))
            return QStringLiteral("row %1: %2 px, row %3, lays out to %4")
                .arg(index)
                .arg(bubble->height())
                .arg(list.rowHeight(index))
                .arg(bubble->heightForWidth(width));
        if (k == 0)
            continue;
        const auto [before, above] = live[k - 1];
        if (before != index - 1)
            return QStringLiteral("rows %1 and %2 with none between").arg(before).arg(index);
        if (bubble->y() != above->geometry().bottom() + 1 + MessageListView::kSpacing)
            return QStringLiteral("row %1 at %2, row above ends at %3").arg(index).arg(bubble->y()).arg(above->geometry().bottom());
    }
    const auto [firstIndex, first] = live.front();
    const auto [lastIndex, last] = live.back();
    if (first->y() > 0 && !(firstIndex == 0 && first->y() == MessageListView::kMargin - f.bar()->value()))
        return QStringLiteral("a gap above row %1 at %2").arg(firstIndex).arg(first->y());
    if (last->geometry().bottom() < list.viewport()->height() && lastIndex != list.messageCount() - 1)
        return QStringLiteral("a gap below row %1").arg(lastIndex);
    return {};
}

// Counts the passes of the layout it is put in: a layout that lays its
// items out (on an activation or a resize) places every item, this one too.
class LayoutPasses final : public QLayout
{
public:
    void addItem(QLayoutItem *) override {}
    int count() const override { return 0; }
    QLayoutItem *itemAt(int) const override { return nullptr; }
    QLayoutItem *takeAt(int) override { return nullptr; }
    QSize sizeHint() const override { return {}; }
    void setGeometry(const QRect &rect) override
    {
        ++passes;
        QLayout::setGeometry(rect);
    }
    int passes = 0;
};

// A reply of ordinary prose lines of `size` characters; with `partEvery`,
// a picture after every that many lines, so the reply is many parts.
QString ordinaryReply(qsizetype size, int partEvery)
{
    QString text;
    text.reserve(size + 200);
    for (int i = 0; text.size() < size; ++i) {
        text += QStringLiteral("The quick brown fox jumps over the lazy dog, line %1.\n").arg(i);
        if (partEvery > 0 && i % partEvery == partEvery - 1)
            text += QStringLiteral("\n![picture %1](https://example.com/p%1.png)\n\n").arg(i);
    }
    return text;
}

} // namespace

class TestTranscriptScale : public QObject
{
    Q_OBJECT

private slots:
    // A long session opens without a bubble per message, ends at the
    // bottom, and lands there again after a switch away and back.
    void tenThousandMessages()
    {
        ListFixture f;
        const QUuid other = f.seed(conversation(3, QStringLiteral("short")), false);
        const QUuid longOne = f.seed(conversation(10000));
        QVERIFY(f.open());
        QCOMPARE(f.list->messageCount(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(f.atBottom(), kWait);
        QCOMPARE(f.list->bubbles().last()->message().content, QStringLiteral("line 9999\nsecond row of 9999"));
        QTRY_VERIFY(f.list->findChildren<MessageBubble *>().size() < 40);
        QVERIFY2(stackProblem(f).isEmpty(), qPrintable(stackProblem(f)));

        f.state.selectedSessionID = other;
        QTRY_COMPARE(f.list->messageCount(), 3);
        QTRY_COMPARE(f.list->findChildren<MessageBubble *>().size(), 3);
        f.state.selectedSessionID = longOne;
        QTRY_VERIFY_WITH_TIMEOUT(f.list->messageCount() == 10000 && f.atBottom(), kWait);
        QCOMPARE(f.list->bubbles().last()->message().content, QStringLiteral("line 9999\nsecond row of 9999"));
    }

    // Page by page from the top to the end and back by the keys: what is in
    // sight is always stacked and measured, and the list's children stay in
    // message order for a screen reader however they were built.
    void pagingByKeysKeepsTheBubblesStacked()
    {
        ListFixture f;
        f.seed(unevenConversation(300));
        QVERIFY(f.open());
        QTRY_VERIFY(f.atBottom());
        f.list->setFocus();
        QTest::keyClick(f.list, Qt::Key_Home);
        QCOMPARE(f.bar()->value(), 0);
        QVERIFY(f.list->bubbleAt(0));
        QCOMPARE(f.list->bubbleAt(0)->y(), MessageListView::kMargin);
        QVERIFY2(stackProblem(f).isEmpty(), qPrintable(stackProblem(f)));

        QList<MessageBubble *> children;
        for (QObject *child : f.list->viewport()->children()) {
            if (auto *bubble = qobject_cast<MessageBubble *>(child); bubble && bubble->isVisible())
                children.append(bubble);
        }
        QCOMPARE(children, f.list->bubbles());
        QCOMPARE(f.list->viewport()->children().last(), f.list->bottomAnchor());
        QCOMPARE(QAccessible::queryAccessibleInterface(f.list)->text(QAccessible::Name), QStringLiteral("Transcript"));

        int pages = 0;
        while (f.bar()->value() < f.bar()->maximum()) {
            const int before = f.bar()->value();
            QTest::keyClick(f.list, Qt::Key_PageDown);
            QVERIFY(f.bar()->value() > before);
            QVERIFY2(stackProblem(f).isEmpty(), qPrintable(QStringLiteral("page %1: ").arg(pages) + stackProblem(f)));
            QVERIFY(f.list->bubbles().size() < 40);
            QVERIFY(++pages < 2000);
        }
        QTest::keyClick(f.list, Qt::Key_PageUp);
        QVERIFY2(stackProblem(f).isEmpty(), qPrintable(stackProblem(f)));
        QTest::keyClick(f.list, Qt::Key_End);
        QVERIFY(f.atBottom());
        QVERIFY(f.list->bubbleAt(299));
    }

    // Bubbles scrolled out are kept for the next messages of their role: each
    // one in sight shows its own message, down to the id, also where other
    // messages carry the same text word for word.
    void aBubbleScrolledOutShowsTheMessageItIsUsedForNext_data()
    {
        QTest::addColumn<int>("period");
        QTest::newRow("every text its own") << 0;
        QTest::newRow("texts repeat every few messages") << 6;
        QTest::newRow("one prompt and one reply over and over") << 2;
    }
    void aBubbleScrolledOutShowsTheMessageItIsUsedForNext()
    {
        QFETCH(int, period);
        ListFixture f;
        QList<ChatMessage> messages = unevenConversation(120);
        for (qsizetype i = period; period > 0 && i < messages.size(); ++i)
            messages[i].content = messages.at(i % period).content;
        f.seed(messages);
        QVERIFY(f.open());
        QTRY_VERIFY(f.atBottom());
        f.list->setFocus();
        QTest::keyClick(f.list, Qt::Key_Home);

        const auto shownProblem = [&]() -> QString {
            for (qsizetype i = 0; i < messages.size(); ++i) {
                MessageBubble *bubble = f.list->bubbleAt(i);
                if (!bubble)
                    continue;
                const ChatMessage &wanted = messages.at(i);
                QString shown;
                if (wanted.role == Role::user) {
                    shown = bubble->userRow()->shownText();
                } else {
                    shown = bubble->content()->content() + bubble->costLabel()->text();
                }
                const QString expected = wanted.role == Role::user
                                             ? wanted.content
                                             : MessageBubble::displayText(wanted, false, GenerationPhase::idle) +
                                                   MessageBubble::costLine(wanted.content);
                if (bubble->message().id != wanted.id || shown != expected)
                    return QStringLiteral("row %1 shows \"%2\"").arg(i).arg(shown.left(40));
            }
            return {};
        };
        int pages = 0;
        for (const Qt::Key key : {Qt::Key_PageDown, Qt::Key_PageUp}) {
            while (key == Qt::Key_PageDown ? f.bar()->value() < f.bar()->maximum() : f.bar()->value() > 0) {
                QTest::keyClick(f.list, key);
                QVERIFY2(shownProblem().isEmpty(), qPrintable(QStringLiteral("page %1: ").arg(pages) + shownProblem()));
                QVERIFY2(stackProblem(f).isEmpty(), qPrintable(QStringLiteral("page %1: ").arg(pages) + stackProblem(f)));
                QVERIFY(++pages < 2000);
            }
        }
        // What is let go beyond the few kept is deleted.
        QTRY_VERIFY(f.list->findChildren<MessageBubble *>().size() <=
                    f.list->bubbles().size() + MessageListView::kSpareBubbles);
    }

    // A bubble never built holds an estimate; built, its measured height
    // replaces it. A built bubble that grows later (a diagram reporting its
    // size) moves the bubbles below it, not the ones in sight above.
    void heightsAreMeasuredOnceBuiltAndFollowLaterGrowth()
    {
        ListFixture f;
        f.seed(unevenConversation(200));
        QVERIFY(f.open());
        QTRY_VERIFY(f.atBottom());
        const int width = f.list->viewport()->width() - 2 * MessageListView::kMargin;
        const QList<ChatMessage> messages = MessageListView::messages(f.state);
        const auto first = f.list->heights().find(BubbleHeightCache::keyOf(messages.at(0), width, false));
        QVERIFY(!f.list->bubbleAt(0));
        QVERIFY(first);
        QVERIFY(!first->measured);

        f.bar()->setValue(0);
        QVERIFY(f.list->bubbleAt(0));
        const auto measured = f.list->heights().find(BubbleHeightCache::keyOf(messages.at(0), width, false));
        QVERIFY(measured && measured->measured);
        QCOMPARE(measured->height, f.list->bubbleAt(0)->height());
        QVERIFY2(stackProblem(f).isEmpty(), qPrintable(stackProblem(f)));

        MessageBubble *grown = f.list->bubbleAt(1);
        MessageBubble *below = f.list->bubbleAt(2);
        const int belowAt = below->y();
        const int rangeBefore = f.bar()->maximum();
        grown->content()->setMinimumHeight(grown->content()->height() + 120);
        QTRY_COMPARE(below->y(), belowAt + 120);
        QCOMPARE(f.list->rowHeight(1), grown->height());
        QCOMPARE(f.bar()->value(), 0);
        QCOMPARE(f.bar()->maximum(), rangeBefore + 120);
        QVERIFY2(stackProblem(f).isEmpty(), qPrintable(stackProblem(f)));

        // Then it comes to rest: measuring asks for no further layout.
        struct Requests : QObject
        {
            bool eventFilter(QObject *, QEvent *event) override
            {
                count += event->type() == QEvent::LayoutRequest;
                return false;
            }
            int count = 0;
        } requests;
        QTest::qWait(50);
        f.list->viewport()->installEventFilter(&requests);
        QTest::qWait(300);
        QCOMPARE(requests.count, 0);
    }

    void aLongReplyIsLaidOutOncePerBubble_data()
    {
        QTest::addColumn<int>("partEvery");
        QTest::addColumn<int>("minParts");
        QTest::newRow("1 MiB of ordinary lines") << 0 << 1;
        QTest::newRow("1 MiB in many parts") << 100 << 200;
    }

    // A finished 1 MiB reply put in a bubble on screen: the bubble's own
    // layout and the column of the reply's parts each lay out a few times
    // in all, however many parts there are, not once per part shown.
    void aLongReplyIsLaidOutOncePerBubble()
    {
        QFETCH(int, partEvery);
        QFETCH(int, minParts);
        ListFixture f;
        f.seed({message(Role::user, QStringLiteral("Write me a long text.")),
                message(Role::assistant, QStringLiteral("Sure."))});
        QVERIFY(f.open());
        QTRY_VERIFY(f.list->bubbleAt(1) && f.list->bubbleAt(1)->isVisible());
        MessageBubble *bubble = f.list->bubbleAt(1);
        QCoreApplication::sendPostedEvents();
        auto *bubblePasses = new LayoutPasses;
        auto *columnPasses = new LayoutPasses;
        static_cast<QBoxLayout *>(bubble->layout())->addLayout(bubblePasses);
        static_cast<QBoxLayout *>(bubble->content()->layout())->addLayout(columnPasses);
        QCoreApplication::sendPostedEvents();
        bubblePasses->passes = 0;
        columnPasses->passes = 0;

        const QString reply = ordinaryReply(1024 * 1024, partEvery);
        f.state.sessions.mutate([&](QList<ChatSession> &sessions) { sessions.first().messages.last().content = reply; });
        const auto laidOut = [&] {
            const QList<ReplyTextView *> texts = bubble->findChildren<ReplyTextView *>();
            return std::all_of(texts.cbegin(), texts.cend(), [](const ReplyTextView *text) { return text->isLaidOut(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(bubble->content()->content() == reply && laidOut() && f.atBottom(), kWait);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(f.list->bubbleAt(1), bubble);
        const qsizetype parts = bubble->content()->rows().size();
        QVERIFY2(parts >= minParts, qPrintable(QString::number(parts)));
        // A pass to show it, one when the list gives the bubble its height,
        // at most two more as the scroll bar comes and the end is reached,
        // and one when a long text, laid out a slice at a time, has its
        // height instead of its estimate.
        constexpr int kPasses = 6;
        const QString counted = QStringLiteral("%1 parts: bubble laid out %2 times, its parts' column %3 times")
                                    .arg(parts).arg(bubblePasses->passes).arg(columnPasses->passes);
        qInfo().noquote() << counted;
        QVERIFY2(bubblePasses->passes >= 1 && bubblePasses->passes <= kPasses, qPrintable(counted));
        QVERIFY2(columnPasses->passes >= 1 && columnPasses->passes <= kPasses, qPrintable(counted));
    }

    // A wider or narrower window measures again what is in sight and
    // estimates the rest anew, keeping the end in place when it was there.
    void aResizeReflowsWhatIsInSight()
    {
        ListFixture f;
        f.seed(unevenConversation(120));
        QVERIFY(f.open());
        QTRY_VERIFY(f.atBottom());
        f.window.resize(420, 500);
        QTRY_VERIFY(f.list->viewport()->width() < 420);
        QTRY_VERIFY2(stackProblem(f).isEmpty(), qPrintable(stackProblem(f)));
        f.list->setFocus();
        QTest::keyClick(f.list, Qt::Key_End);
        QVERIFY(f.atBottom());
    }

    // One width step over a long session estimates only the rows near what
    // is in sight (the height cache grows by those alone), and the end is
    // still reached exactly afterwards.
    void aResizeStepOverALongSessionReckonsOnlyWhatIsNearSight()
    {
        ListFixture f;
        f.seed(conversation(10000));
        QVERIFY(f.open());
        QTRY_VERIFY_WITH_TIMEOUT(f.atBottom(), kWait);
        f.list->setFocus();
        QTest::keyClick(f.list, Qt::Key_Home);
        QCOMPARE(f.bar()->value(), 0);

        const int widthBefore = f.list->viewport()->width();
        const qsizetype known = f.list->heights().size();
        f.window.resize(f.window.width() - 40, f.window.height());
        QTRY_VERIFY(f.list->viewport()->width() < widthBefore);
        const qsizetype reckoned = f.list->heights().size() - known;
        QVERIFY2(reckoned > 0 && reckoned < 200, qPrintable(QString::number(reckoned)));
        QTRY_VERIFY2(stackProblem(f).isEmpty(), qPrintable(stackProblem(f)));
        QCOMPARE(f.bar()->value(), 0);

        QTest::keyClick(f.list, Qt::Key_End);
        QTRY_VERIFY(f.atBottom());
        QCOMPARE(f.list->bubbles().last()->message().content, QStringLiteral("line 9999\nsecond row of 9999"));
        QVERIFY2(stackProblem(f).isEmpty(), qPrintable(stackProblem(f)));
        QVERIFY(f.list->heights().size() - known < 400);
    }

    void estimateIsCloseToTheBuiltHeight_data()
    {
        QTest::addColumn<ChatMessage>("shown");
        QTest::addColumn<bool>("waiting");
        const QString para = QStringLiteral("a paragraph of ordinary words that wraps at the width it is given ");
        const QString footer = ChatMessage::formatActualCostFooter(0.01, QStringLiteral("acme/m"), 12, 34);
        QTest::newRow("one-line prompt") << message(Role::user, QStringLiteral("Hello")) << false;
        QTest::newRow("wrapping prompt") << message(Role::user, para.repeated(6)) << false;
        QTest::newRow("reply with gaps") << message(Role::assistant, QStringLiteral("one\n\ntwo\n \nthree")) << false;
        QTest::newRow("wrapping reply, footer") << message(Role::assistant, para.repeated(8) + footer) << false;
        QTest::newRow("only a footer") << message(Role::assistant, footer.trimmed()) << false;
        QTest::newRow("empty, not pending") << message(Role::assistant, QString()) << false;
        QTest::newRow("pending placeholder") << message(Role::assistant, QString()) << true;
        QTest::newRow("system note") << message(Role::system, QStringLiteral("note\nsecond")) << false;
        QTest::newRow("long unbroken run") << message(Role::assistant, QString(5000, u'x')) << false;
    }

    // Estimates steer the scroll bar before anything is built: off by at
    // most a wrapped line or two per paragraph, never by a bubble.
    void estimateIsCloseToTheBuiltHeight()
    {
        QFETCH(ChatMessage, shown);
        QFETCH(bool, waiting);
        PaneFixture f;
        CopiedFlags copied;
        const auto build = [&](const ChatMessage &m, bool pending, int width) {
            MessageBubble bubble(f.context, copied, m, {pending, GenerationPhase::thinking, QStringLiteral("You")});
            bubble.ensurePolished();
            bubble.resize(width, 100);
            for (QWidget *inside : bubble.findChildren<QWidget *>()) {
                if (inside->layout())
                    inside->layout()->activate();
            }
            const int height = bubble.heightForWidth(width);
            return height >= 0 ? height : bubble.sizeHint().height();
        };
        const BubbleEstimate estimate(BubbleEstimate::calibrate([&](const ChatMessage &m, bool pending) {
            return build(m, pending, 600);
        }));
        for (const int width : {300, 644}) {
            const int built = build(shown, waiting, width);
            const int guessed = estimate.height(shown, waiting, GenerationPhase::thinking, width);
            const int slack = shown.content.size() > 200 ? built / 5 : 0;
            QVERIFY2(qAbs(built - guessed) <= slack,
                     qPrintable(QStringLiteral("at %1: built %2, estimated %3").arg(width).arg(built).arg(guessed)));
        }
    }

    // A paced request within the interval waits and joins the ones after
    // it; past the interval, or unpaced, a request applies at once.
    void pacerAppliesAtMostOncePerInterval()
    {
        int applied = 0;
        qint64 now = 1000;
        RefreshPacer pacer(60000, [&] { ++applied; });
        pacer.setClock([&] { return now; });
        pacer.request(true); // nothing applied before: at once
        QCOMPARE(applied, 1);
        for (int i = 0; i < 50; ++i) {
            now += 10;
            pacer.request(true);
        }
        QCOMPARE(applied, 1);
        QVERIFY(pacer.isWaiting());
        now += 60000;
        pacer.request(true);
        QCOMPARE(applied, 2);
        QVERIFY(!pacer.isWaiting());
        pacer.request(true);
        QCOMPARE(applied, 2);
        pacer.request(false);
        QCOMPARE(applied, 3);
        QVERIFY(!pacer.isWaiting());

        // A wait that ends applies what joined it.
        pacer.setIntervalMs(5);
        pacer.request(true);
        QTRY_COMPARE(applied, 4);
        QVERIFY(!pacer.isWaiting());
    }

    // While a reply streams, every change arriving within one interval is
    // taken in together; the start and the end of the send at once.
    void streamedChangesAreTakenInAtMostOncePerInterval()
    {
        ListFixture f;
        f.seed(conversation(12));
        QVERIFY(f.open());
        QTRY_VERIFY(f.atBottom());
        f.holdPacer();
        QSignalSpy applied(f.list, &MessageListView::updateApplied);

        MessageBubble *reply = f.startReply(QString());
        QVERIFY(reply);
        QTRY_COMPARE(applied.count(), 1);
        QCOMPARE(f.list->bubbleAt(12), reply);
        QCOMPARE(reply->content()->shownLines(), QStringList{QStringLiteral("Thinking…")});

        for (int i = 0; i < 30; ++i) {
            f.state.sessions.mutate([&](QList<ChatSession> &list) {
                list.first().messages.last().content += QStringLiteral("t%1").arg(i) + (i % 5 == 4 ? u'\n' : u' ');
            });
            QTest::qWait(1);
        }
        QTest::qWait(50);
        QCOMPARE(applied.count(), 1);
        QCOMPARE(reply->content()->shownLines(), QStringList{QStringLiteral("Thinking…")});

        f.pacerNow += 60000;
        f.state.sessions.mutate([](QList<ChatSession> &list) { list.first().messages.last().content += u'!'; });
        QTRY_COMPARE(applied.count(), 2);
        QCOMPARE(reply->content()->shownLines().size(), 7);
        QCOMPARE(reply->content()->shownLines().first(), QStringLiteral("t0 t1 t2 t3 t4"));
        QCOMPARE(reply->content()->shownLines().last(), QStringLiteral("!"));
        // The new lines count in the jump, not a turn after it.
        QTRY_VERIFY(f.atBottom());
        QTest::qWait(100);
        QVERIFY(f.atBottom());

        f.state.isSending = false;
        QTRY_COMPARE(applied.count(), 3);
        QVERIFY(!reply->content()->isStreaming());
    }

    // An update taken in while a reply streams paints its text once for the
    // new text and at most once more as the reply grows and the list jumps
    // to its end, not once per line.
    void oneStreamedUpdatePaintsEachLineOnce()
    {
        ListFixture f;
        f.seed(conversation(12));
        QVERIFY(f.open());
        QTRY_VERIFY(f.atBottom());
        f.holdPacer();
        QSignalSpy applied(f.list, &MessageListView::updateApplied);
        MessageBubble *reply = f.startReply(QStringLiteral("first words"));
        QVERIFY(reply);
        QTRY_COMPARE(applied.count(), 1);
        QCOMPARE(f.list->bubbleAt(12), reply);
        QTest::qWait(200);

        struct Paints : QObject
        {
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::Paint)
                    ++counts[watched];
                return false;
            }
            QHash<QObject *, int> counts;
        } paints;
        QCOMPARE(reply->content()->rows().size(), 1);
        auto *text = qobject_cast<QAbstractScrollArea *>(reply->content()->rows().constFirst());
        QVERIFY(text);
        QWidget *changed = text->viewport();
        changed->installEventFilter(&paints);

        // The first line grows and the lines that follow wrap: the reply is
        // taller and the transcript jumps to its new end.
        f.pacerNow += 60000;
        f.state.sessions.mutate([](QList<ChatSession> &list) {
            list.first().messages.last().content +=
                QStringLiteral(" and more\n") + QStringLiteral("a line long enough to wrap, and on ").repeated(8) +
                QStringLiteral("\nlast");
        });
        QTRY_COMPARE(applied.count(), 2);
        QTRY_VERIFY(paints.counts.value(changed) > 0);
        QTest::qWait(300);
        QCOMPARE(reply->content()->rows().size(), 1);
        QCOMPARE(reply->content()->rows().constFirst(), text);
        QCOMPARE(reply->content()->shownLines().size(), 3);
        QVERIFY2(paints.counts.value(changed) <= 2, qPrintable(QString::number(paints.counts.value(changed))));
    }

    // Streaming through the real send: the bubbles above the reply keep
    // their geometry; only the growing one is laid out again.
    void onlyTheGrowingReplyIsLaidOutAgain()
    {
        ListFixture f;
        const Held streams = hold(f.harness.gateway, "POST", "/v1/chat/stream");
        f.seed(conversation(8));
        QVERIFY(f.open());
        QTRY_VERIFY(f.atBottom());
        f.state.preview = PreviewResponse{};
        f.state.analysisStatus = AnalysisStatus::ready();
        f.state.draft = QStringLiteral("Go on");
        f.state.send();
        QTRY_COMPARE_WITH_TIMEOUT(streams->size(), 1, kWait);
        QTRY_VERIFY(f.list->bubbleAt(9));

        struct Relayouts : QObject
        {
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
                    hits.append(watched->objectName() + QString::number(event->type()));
                return false;
            }
            QStringList hits;
        } relayouts;
        QList<QPointer<MessageBubble>> above;
        for (qsizetype i = 0; i < 9; ++i) {
            if (MessageBubble *bubble = f.list->bubbleAt(i)) {
                bubble->installEventFilter(&relayouts);
                above.append(bubble);
            }
        }
        QVERIFY(above.size() >= 3);
        MessageBubble *reply = f.list->bubbleAt(9);
        const int replyHeight = reply->height();

        QList<FakeGateway::Chunk> events;
        for (int i = 0; i < 40; ++i)
            events.append({tokenEvent(i % 8 == 7 ? QStringLiteral("line %1\n").arg(i) : QStringLiteral("w%1 ").arg(i)), 10});
        events.append({doneEvent(), 10});
        streams->first().stream(200, events);
        QTRY_VERIFY_WITH_TIMEOUT(!f.state.isSending(), kWait);
        QTRY_VERIFY(f.atBottom());
        QVERIFY(reply->height() > replyHeight);
        QVERIFY2(relayouts.hits.isEmpty(), qPrintable(relayouts.hits.join(u' ')));
        QVERIFY2(stackProblem(f).isEmpty(), qPrintable(stackProblem(f)));
    }
};

QTEST_MAIN(TestTranscriptScale)
#include "tst_transcriptscale.moc"
