// The transcript against the real state and a streaming fake gateway: the
// bubbles and their placeholders, the cost line, Copy, reuse, scrolling to
// the end on the events that ask for it, and oversized or odd input.
#include "models/appstate/AppState.h"
#include "theme/ThemeStore.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/FormattedReply.h"
#include "views/chat/transcript/MessageBubble.h"
#include "views/chat/transcript/MessageListView.h"
#include "views/chat/transcript/TranscriptFixture.h"
#include "views/chat/transcript/TranscriptText.h"
#include "views/chat/transcript/FormattedTextBlock.h"
#include "views/chat/transcript/UserPromptRow.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/QELTLogoAvatar.h"

#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>

using namespace qelt;
using namespace qelt::test;

namespace {

constexpr int kWait = 10000;

// Every distinct text the last bubble showed, sampled as the loop turns.
struct ShownLog : QObject
{
    explicit ShownLog(ListFixture &f)
    {
        connect(&timer, &QTimer::timeout, this, [this, &f] {
            if (f.list->bubbles().size() < 2)
                return;
            const QString now = f.list->bubbles().last()->content()->shownLines().join(u'\n');
            if (seen.isEmpty() || seen.last() != now)
                seen.append(now);
        });
        timer.start(5);
    }
    QTimer timer;
    QStringList seen;
};

enum class Event { appear, append, sending, panel, token, sessionSwitch };

} // namespace

class TestMessageList : public QObject
{
    Q_OBJECT

private slots:

    void streamedReplyGrowsEndsWithCostAndCopies()
    {
        ListFixture f;
        const Held streams = hold(f.harness.gateway, "POST", "/v1/chat/stream");
        f.seed({});
        QVERIFY(f.open());
        f.markAnalysed();
        f.state.draft = QStringLiteral("Tell me a story");
        f.state.send();

        QTRY_COMPARE_WITH_TIMEOUT(f.list->bubbles().size(), 2, kWait);
        MessageBubble *reply = f.list->bubbles().at(1);
        QCOMPARE(reply->message().role, ChatMessage::Role::assistant);
        QTRY_COMPARE(reply->content()->shownLines(), QStringList{QStringLiteral("Thinking…")});
        QVERIFY(reply->avatar()->isAnimated());
        QVERIFY(reply->content()->isStreaming());
        QVERIFY(reply->copyButton()->isHidden()); // nothing stored yet
        QVERIFY(reply->costLabel()->isHidden());

        // Streaming with no text yet.
        f.state.generationPhase = GenerationPhase::streaming;
        QTRY_COMPARE(reply->content()->shownLines(), QStringList{QStringLiteral("…")});

        QTRY_COMPARE_WITH_TIMEOUT(streams->size(), 1, kWait);
        ShownLog log(f);
        streams->first().stream(200, {{tokenEvent(QStringLiteral("Once upon")), 0},
                                      {tokenEvent(QStringLiteral(" a time\n\nThe end")), 800},
                                      {doneEvent(), 800}});
        QTRY_VERIFY_WITH_TIMEOUT(!f.state.isSending(), kWait);
        QTRY_VERIFY(!reply->avatar()->isAnimated());
        QCOMPARE(f.list->bubbles().at(1), reply);

        // The text grew: each shown text starts with the one before.
        const QString full = QStringLiteral("Once upon a time\n\nThe end");
        QTRY_COMPARE(reply->content()->shownLines().join(u'\n'), full);
        QVERIFY2(log.seen.contains(QStringLiteral("Once upon")), qPrintable(log.seen.join(u'|')));
        for (qsizetype i = log.seen.indexOf(QStringLiteral("Once upon")) + 1; i < log.seen.size(); ++i)
            QVERIFY(log.seen.at(i).startsWith(log.seen.at(i - 1)));
        QVERIFY(!reply->content()->isStreaming());

        const QString label = ChatMessage::formatActualCostLabel(0.0042, QStringLiteral("acme/replier"), 1200, 345);
        QVERIFY(!reply->costLabel()->isHidden());
        QCOMPARE(reply->costLabel()->text(), label);
        QCOMPARE(reply->costLabel()->palette().color(QPalette::WindowText), f.theme.store.palette().costFooter);
        QVERIFY(reply->costLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);

        // Copy takes the stored text, footer included.
        const QString stored = reply->message().content;
        QVERIFY(stored.endsWith(label));
        QVERIFY(!reply->copyButton()->isHidden());
        QCOMPARE(reply->copyButton()->text(), QStringLiteral("Copy"));
        QCOMPARE(reply->copyButton()->toolTip(), QStringLiteral("Copy response to clipboard"));
        QTest::mouseClick(reply->copyButton(), Qt::LeftButton);
        QCOMPARE(f.clipboard.textWrites, QStringList{stored});
        QCOMPARE(reply->copyButton()->text(), QStringLiteral("Copied"));
        QTRY_COMPARE(reply->copyButton()->text(), QStringLiteral("Copy"));
    }

    void aSecondCopyDoesNotPushTheResetBack()
    {
        ListFixture f;
        f.seed({message(ChatMessage::Role::assistant, QStringLiteral("Answer"))});
        QVERIFY(f.open());
        QToolButton *copy = f.list->bubbles().first()->copyButton();
        QTest::mouseClick(copy, Qt::LeftButton);
        // The second press comes while the first one's flag still shows.
        QTest::qWait(150);
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(copy->text(), QStringLiteral("Copied"));
        QCOMPARE(f.clipboard.textWrites.size(), 2);
        // The first press's reset ends "Copied"; the second's finds it ended.
        QTRY_COMPARE(copy->text(), QStringLiteral("Copy"));
        QTest::qWait(200); // past the second press's reset: nothing flips back
        QCOMPARE(copy->text(), QStringLiteral("Copy"));
    }

    void bubbleLooks_data()
    {
        QTest::addColumn<ChatMessage::Role>("role");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("avatar");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<QStringList>("lines"); // empty: no text shown
        QTest::addColumn<QString>("cost");      // empty: no cost line

        using R = ChatMessage::Role;
        const QString footer = ChatMessage::formatActualCostFooter(0.002, QStringLiteral("acme/m"), 3, 4);
        const QString costLabel = ChatMessage::formatActualCostLabel(0.002, QStringLiteral("acme/m"), 3, 4);
        QTest::newRow("reply with footer") << R::assistant << QStringLiteral("Answer") + footer << QString()
                                           << QStringLiteral("QELT") << true << true
                                           << QStringList{QStringLiteral("Answer")} << costLabel;
        QTest::newRow("reply that is only a footer") << R::assistant << footer.trimmed() << QString()
                                                     << QStringLiteral("QELT") << true << true << QStringList{}
                                                     << costLabel;
        QTest::newRow("empty reply, not pending") << R::assistant << QString() << QString() << QStringLiteral("QELT")
                                                  << true << false << QStringList{} << QString();
        QTest::newRow("system note") << R::system << QStringLiteral("Note **kept**") << QString()
                                     << QStringLiteral("QELT") << false << false
                                     << QStringList{QStringLiteral("Note kept")} << QString(); // formatted like a reply
        QTest::newRow("user, name of spaces") << R::user << QStringLiteral("Why *this*?\n\n[Attached: a.txt]")
                                              << QStringLiteral("   ") << QStringLiteral("You") << false << false
                                              << QStringList{} << QString();
        QTest::newRow("user, named") << R::user << QStringLiteral("Hi") << QStringLiteral("  Ada ")
                                     << QStringLiteral("Ada") << false << false << QStringList{} << QString();
    }

    void bubbleLooks()
    {
        QFETCH(ChatMessage::Role, role);
        QFETCH(QString, content);
        QFETCH(QString, displayName);
        QFETCH(QString, label);
        QFETCH(bool, avatar);
        QFETCH(bool, copy);
        QFETCH(QStringList, lines);
        QFETCH(QString, cost);

        ListFixture f;
        f.state.userDisplayName = displayName;
        f.seed({message(role, content)});
        QVERIFY(f.open());
        QCOMPARE(f.list->bubbles().size(), 1);
        MessageBubble *bubble = f.list->bubbles().first();
        QCOMPARE(bubble->roleLabel()->fullText(), label);
        QCOMPARE(bubble->roleLabel()->palette().color(QPalette::WindowText), f.theme.store.palette().accent);
        QCOMPARE(bubble->avatar() != nullptr, avatar);
        if (avatar)
            QVERIFY(!bubble->avatar()->isAnimated());
        QCOMPARE(bubble->copyButton() && !bubble->copyButton()->isHidden(), copy);
        if (role == ChatMessage::Role::user) {
            QCOMPARE(bubble->userRow()->text()->text(), content); // verbatim, suffix included
            return;
        }
        QCOMPARE(bubble->content()->isHidden(), lines.isEmpty());
        QCOMPARE(bubble->content()->shownLines(), lines);
        QCOMPARE(bubble->costLabel()->isHidden(), cost.isEmpty());
        QCOMPARE(bubble->costLabel()->text(), cost);
    }

    void reuse_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("click on the text") << QStringLiteral("text");
        QTest::newRow("click beside the text") << QStringLiteral("row");
        QTest::newRow("the button, hovered") << QStringLiteral("button");
    }

    void reuse()
    {
        QFETCH(QString, how);
        ListFixture f;
        f.seed({message(ChatMessage::Role::user, QStringLiteral("Explain monads\n\n[Attached: notes.txt]")),
                message(ChatMessage::Role::assistant, QStringLiteral("Burritos."))});
        QVERIFY(f.open());
        f.state.draft = QStringLiteral("something else");
        UserPromptRow *row = f.list->bubbles().first()->userRow();
        QToolButton *button = row->reuseButton();
        QSignalSpy buttonClicks(button, &QToolButton::clicked);
        QCOMPARE(row->toolTip(), QStringLiteral("Click or use ↓ to reuse this prompt"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Reuse prompt"));

        if (how == QLatin1String("text")) {
            QTest::mouseClick(row->text(), Qt::LeftButton, {}, QPoint(4, row->text()->height() / 2));
        } else if (how == QLatin1String("row")) {
            // Where the hidden button sits: the click belongs to the row.
            QVERIFY(!button->isEnabled());
            QVERIFY(button->icon().isNull());
            QTest::mouseClick(row, Qt::LeftButton, {}, button->geometry().center());
            QCOMPARE(buttonClicks.count(), 0);
        } else {
            QTest::mouseMove(row, QPoint(4, 4));
            QTRY_VERIFY(row->isHovered());
            QVERIFY(button->isEnabled());
            QVERIFY(!button->icon().isNull());
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(buttonClicks.count(), 1);
        }
        QTRY_COMPARE(f.state.draft, QStringLiteral("Explain monads"));
    }

    void aDragThatSelectsDoesNotReuse()
    {
        ListFixture f;
        f.seed({message(ChatMessage::Role::user, QStringLiteral("Select some of these words please"))});
        QVERIFY(f.open());
        f.state.draft = QStringLiteral("kept");
        TranscriptText *text = f.list->bubbles().first()->userRow()->text();
        const int y = text->height() / 2;
        QTest::mousePress(text, Qt::LeftButton, {}, QPoint(2, y));
        QMouseEvent move(QEvent::MouseMove, QPointF(120, y), text->mapToGlobal(QPointF(120, y)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(text, &move);
        QTest::mouseRelease(text, Qt::LeftButton, {}, QPoint(120, y));
        QVERIFY(text->hasSelectedText());
        QTest::qWait(100); // a selection never reaches the draft, not even a turn later
        QCOMPARE(f.state.draft, QStringLiteral("kept"));
    }

    void scrollsToTheEnd_data()
    {
        QTest::addColumn<Event>("event");
        QTest::addColumn<bool>("animated");
        QTest::newRow("appear") << Event::appear << false;
        QTest::newRow("new message, not sending") << Event::append << true;
        QTest::newRow("sending changes") << Event::sending << true;
        QTest::newRow("panel opens") << Event::panel << true;
        QTest::newRow("scroll token") << Event::token << true;
        QTest::newRow("session switch") << Event::sessionSwitch << false;
    }

    void scrollsToTheEnd()
    {
        QFETCH(Event, event);
        QFETCH(bool, animated);
        ListFixture f;
        const QUuid other = f.seed(conversation(30, QStringLiteral("other")), false);
        f.seed(conversation(30));
        QVERIFY(f.open());
        QTRY_VERIFY(f.atBottom());
        QVERIFY(f.bar()->maximum() > 0);
        if (event == Event::appear)
            return;

        f.bar()->setValue(0);
        QVERIFY(!f.atBottom());
        auto *animation = f.list->findChild<QPropertyAnimation *>();
        QSignalSpy runs(animation, &QPropertyAnimation::stateChanged);
        switch (event) {
        case Event::appear: break;
        case Event::append:
            f.state.sessions.mutate([](QList<ChatSession> &list) {
                list.first().messages.append(message(ChatMessage::Role::user, QStringLiteral("one more")));
            });
            break;
        case Event::sending: f.state.isSending = true; break;
        case Event::panel: f.state.showIntelligencePanel = true; break;
        case Event::token: f.state.scrollMessagesToBottomToken = f.state.scrollMessagesToBottomToken() + 1; break;
        case Event::sessionSwitch: f.state.selectedSessionID = other; break;
        }
        // Never within the change itself.
        QCOMPARE(f.bar()->value(), 0);
        QTRY_VERIFY(f.atBottom());
        QCOMPARE(!runs.isEmpty(), animated);
        if (event == Event::sessionSwitch)
            QVERIFY(f.list->bubbles().last()->message().content.startsWith(QStringLiteral("other 29")));
        f.state.isSending = false;
    }

    void aGrowingReplyJumpsWhileSendingThenTheEndAnimates()
    {
        ListFixture f;
        f.seed(conversation(30));
        QVERIFY(f.open());
        QTRY_VERIFY(f.atBottom());
        auto *animation = f.list->findChild<QPropertyAnimation *>();
        QSignalSpy started(animation, &QPropertyAnimation::stateChanged);
        f.state.isSending = true; // animates: started, then stopped
        QTRY_COMPARE(started.count(), 2);
        QVERIFY(f.atBottom());

        QSignalSpy runs(animation, &QPropertyAnimation::stateChanged);
        for (const QString &token : {QStringLiteral(" more"), QStringLiteral("\nand a new line")}) {
            f.bar()->setValue(0);
            f.state.sessions.mutate([&](QList<ChatSession> &list) { list.first().messages.last().content += token; });
            QTRY_VERIFY(f.atBottom());
        }
        QVERIFY(f.list->bubbles().last()->content()->isStreaming());
        QCOMPARE(runs.count(), 0);

        f.bar()->setValue(0);
        f.state.isSending = false;
        QTRY_VERIFY(f.atBottom());
        QVERIFY(!runs.isEmpty());
        QVERIFY(!f.list->bubbles().last()->content()->isStreaming());
    }

    // A reopened session whose last reply grows after it was shown (its
    // picture decodes): the list stays at its end, until the user scrolls
    // away; then growing rows leave the place the user chose.
    void growingRowsKeepTheEndUntilTheUserScrollsAway()
    {
        ListFixture f;
        f.seed(conversation(30));
        QVERIFY(f.open());
        QTRY_VERIFY(f.atBottom());
        const int before = f.bar()->maximum();
        QWidget *picture = f.list->bubbles().last()->content();
        picture->setMinimumHeight(picture->height() + 400);
        QTRY_VERIFY(f.bar()->maximum() >= before + 400);
        QTRY_VERIFY(f.atBottom());

        // Away from the end: a row growing in sight keeps the user's place.
        f.bar()->setValue(f.bar()->maximum() / 2);
        const int chosen = f.bar()->value();
        QTRY_VERIFY(!f.list->bubbles().isEmpty());
        QWidget *inSight = f.list->bubbles().first()->content();
        if (!inSight)
            inSight = f.list->bubbles().at(1)->content();
        QVERIFY(inSight);
        const int grownFrom = f.bar()->maximum();
        inSight->setMinimumHeight(inSight->height() + 300);
        QTRY_VERIFY(f.bar()->maximum() >= grownFrom + 300);
        QVERIFY(!f.atBottom());
        QVERIFY(qAbs(f.bar()->value() - chosen) <= 300);
    }

    void anEditOfAnEarlierMessageDoesNotScroll()
    {
        ListFixture f;
        f.seed(conversation(30));
        QVERIFY(f.open());
        QTRY_VERIFY(f.atBottom());
        f.bar()->setValue(0);
        QSignalSpy moves(f.bar(), &QScrollBar::valueChanged);
        f.state.sessions.mutate([](QList<ChatSession> &list) {
            list.first().messages[3].content = QStringLiteral("edited, and a good deal longer than before");
        });
        QTRY_COMPARE(f.list->bubbleAt(3)->message().content,
                     QStringLiteral("edited, and a good deal longer than before"));
        QTest::qWait(100); // an edit above the view never scrolls it, not even a layout later
        QCOMPARE(moves.count(), 0);
        QCOMPARE(f.bar()->value(), 0);
    }

    void noOrUnknownSelectionShowsOnlyTheAnchor_data()
    {
        QTest::addColumn<bool>("unknown");
        QTest::newRow("none") << false;
        QTest::newRow("unknown id") << true;
    }

    void noOrUnknownSelectionShowsOnlyTheAnchor()
    {
        QFETCH(bool, unknown);
        ListFixture f;
        f.seed(conversation(4));
        QVERIFY(f.open());
        QCOMPARE(f.list->bubbles().size(), 4);
        f.state.selectedSessionID = unknown ? std::optional(QUuid::createUuid()) : std::nullopt;
        QTRY_COMPARE(f.list->bubbles().size(), 0);
        QCOMPARE(f.list->findChildren<MessageBubble *>().size(), 0);
        QCOMPARE(f.list->bottomAnchor()->objectName(), kAnchor);
        QCOMPARE(MessageListView::fingerprint({}), QStringLiteral("0||0"));
    }

    // Sessions whose messages share ids (a copied session, a hand-edited
    // cache): switching leaves exactly the new session's bubbles, none of
    // the old ones drawn outside the layout.
    void switchingToASessionWithRepeatedIdsLeavesNoStrayBubble()
    {
        ListFixture f;
        QList<ChatMessage> first = conversation(4, QStringLiteral("first"));
        QList<ChatMessage> second = conversation(2, QStringLiteral("second"));
        second[0].id = first[0].id;
        second[1].id = first[0].id; // repeated within the session too
        const QUuid other = f.seed(second, false);
        const QUuid original = f.seed(first);
        QVERIFY(f.open());
        QCOMPARE(f.list->findChildren<MessageBubble *>().size(), 4);
        f.state.selectedSessionID = other;
        QTRY_COMPARE(f.list->bubbles().size(), 2);
        QCOMPARE(f.list->findChildren<MessageBubble *>().size(), 2);
        f.state.selectedSessionID = original;
        QTRY_COMPARE(f.list->bubbles().size(), 4);
        QCOMPARE(f.list->findChildren<MessageBubble *>().size(), 4);
    }

    void fingerprintCountsGraphemes_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("graphemes");
        QTest::newRow("combining mark, emoji with skin tone") << QStringLiteral("e\u0301👍🏽a") << 3;
        QTest::newRow("plain text, CR LF one") << QStringLiteral("line\nnext\r\n") << 10;
        QTest::newRow("lone CR, then CR LF") << QStringLiteral("\r\r\na") << 3;
        QTest::newRow("plain text, then a combining mark") << QStringLiteral("a\r\ne\u0301") << 3;
        const QString plain = QStringLiteral("ab\r\n").repeated(50000);
        QTest::newRow("a long plain reply, then a cost footer's dot")
            << plain + QStringLiteral("[a · b]") << 150000 + 7;
        QTest::newRow("a long plain reply around a flag, a mark alone after a line feed")
            << QStringLiteral("e\u0301") + plain + QStringLiteral("🇩🇪") + plain + QStringLiteral("\u0301x")
            << 1 + 150000 + 1 + 150000 + 2;
    }
    void fingerprintCountsGraphemes()
    {
        QFETCH(QString, content);
        QFETCH(int, graphemes);
        ChatMessage last = message(ChatMessage::Role::assistant, content);
        const QString id = last.id.toString(QUuid::WithoutBraces).toUpper();
        QCOMPARE(MessageListView::fingerprint({message(ChatMessage::Role::user, QStringLiteral("q")), last}),
                 QStringLiteral("2|") + id + u'|' + QString::number(graphemes));
    }

    void oversizedAndOddReplies()
    {
        ListFixture f;
        const QString huge(1024 * 1024, u'w');
        f.seed({message(ChatMessage::Role::user, huge),
                message(ChatMessage::Role::assistant, huge),
                message(ChatMessage::Role::assistant, QStringLiteral("one\r\ntwo\r\n\r\nthree"))});
        QVERIFY(f.open());
        QTRY_VERIFY_WITH_TIMEOUT(f.atBottom(), kWait);
        // A long reply is formatted over a few turns.
        QTRY_VERIFY_WITH_TIMEOUT(!f.list->bubbleAt(1)->content()->isFormatPending(), kWait);
        QCOMPARE(f.list->bubbleAt(1)->content()->shownLines().join(QString()), huge);
        QCOMPARE(f.list->bubbleAt(2)->content()->shownLines(),
                 (QStringList{QStringLiteral("one"), QStringLiteral("two"), QString(), QStringLiteral("three")}));
        f.bar()->setValue(0);
        QVERIFY(f.list->bubbleAt(0));
        // The prompt's run is one block that wraps inside the run.
        UserPromptRow *prompt = f.list->bubbleAt(0)->userRow();
        QVERIFY(prompt->runText());
        QVERIFY(prompt->runText()->document()->firstBlock().layout()->lineCount() > 1);
        QCOMPARE(prompt->shownText(), huge);
    }

    // Chats with long replies opened one after another: the parsed replies
    // kept are those shown and a small bound of others; closing the chat
    // gives the rest back.
    void parsedRepliesFollowTheOpenChat()
    {
        ListFixture f;
        constexpr qsizetype kReply = 300 * 1024;
        QList<QUuid> chats;
        for (int i = 0; i < 10; ++i) {
            QString reply;
            for (int line = 0; reply.size() < kReply; ++line)
                reply += QStringLiteral("chat %1 line %2 with **bold** and $x^2$ words\n").arg(i).arg(line);
            chats.append(f.seed({message(ChatMessage::Role::user, QStringLiteral("tell me %1").arg(i)),
                                 message(ChatMessage::Role::assistant, reply)},
                                false));
        }
        QVERIFY(f.open());
        for (const QUuid &chat : std::as_const(chats)) {
            f.state.selectedSessionID = chat;
            QTRY_VERIFY_WITH_TIMEOUT(f.list->bubbleAt(1) && !f.list->bubbleAt(1)->content()->isFormatPending(), kWait);
            QVERIFY2(FormattedReply::cachedCharacters() <= FormattedReply::kSpareCharacters + 2 * kReply,
                     qPrintable(QString::number(FormattedReply::cachedCharacters())));
        }
        f.state.selectedSessionID = std::nullopt;
        QTRY_VERIFY_WITH_TIMEOUT(f.list->bubbles().isEmpty(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(FormattedReply::cachedCharacters() <= FormattedReply::kSpareCharacters, kWait);
    }
};

QTEST_MAIN(TestMessageList)
#include "tst_messagelist.moc"
