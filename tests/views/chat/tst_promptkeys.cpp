// The prompt's keys and the slash palette against the real state: the key
// table in every state, focus and Escape through the window, the palette's
// rows, highlight and clicks.
#include "InputBarFixture.h"

#include "views/chat/input/SlashPalette.h"
#include "views/chat/input/SlashPaletteRow.h"
#include "views/shell/EscapeDispatcher.h"

#include <QInputMethodEvent>
#include <QLineEdit>

using namespace qelt;
using namespace qelt::test;

namespace {

constexpr int kWait = 10000;

// What the state shows after one key, named by the call that made it.
QString effect(const AppState &state, const QString &draftBefore, int indexBefore)
{
    if (state.isSending())
        return QStringLiteral("send");
    if (state.draft != draftBefore)
        return QStringLiteral("draft ") + state.draft;
    if (state.slashMenuIndex() != indexBefore)
        return QStringLiteral("move to %1").arg(state.slashMenuIndex());
    if (state.slashMenuDismissed())
        return QStringLiteral("dismiss");
    return QStringLiteral("none");
}

} // namespace

class TestPromptKeys : public QObject
{
    Q_OBJECT

private slots:
    void keyTable_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("dismissed");
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<int>("index"); // the palette's index before the key
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("effect");
        QTest::addColumn<bool>("consumed");

        const QStringList history{QStringLiteral("first"), QStringLiteral("second")};
        const QStringList none;
        const int plain = Qt::NoModifier;
        // Palette shown.
        QTest::newRow("shown: Up") << "/" << false << history << 1 << int(Qt::Key_Up) << plain << "move to 0" << true;
        QTest::newRow("shown: Up on the first row") << "/" << false << history << 0 << int(Qt::Key_Up) << plain
                                                    << "none" << true;
        QTest::newRow("shown: Down") << "/" << false << history << 1 << int(Qt::Key_Down) << plain << "move to 2"
                                     << true;
        QTest::newRow("shown: Down on the last row") << "/" << false << history << 7 << int(Qt::Key_Down) << plain
                                                     << "none" << true;
        QTest::newRow("shown: Tab") << "/" << false << none << 1 << int(Qt::Key_Tab) << plain << "draft /update "
                                    << true;
        QTest::newRow("shown: Escape") << "/st" << false << none << 0 << int(Qt::Key_Escape) << plain << "dismiss"
                                       << true;
        QTest::newRow("shown: Return") << "/he" << false << none << 0 << int(Qt::Key_Return) << plain << "draft "
                                       << true;
        QTest::newRow("shown: keypad Enter") << "/he" << false << none << 0 << int(Qt::Key_Enter)
                                             << int(Qt::KeypadModifier) << "draft " << true;
        // Palette hidden.
        QTest::newRow("hidden: Up recalls") << "draft" << false << history << 0 << int(Qt::Key_Up) << plain
                                            << "draft second" << true;
        QTest::newRow("hidden: Up, empty history") << "draft" << false << none << 0 << int(Qt::Key_Up) << plain
                                                   << "none" << false;
        QTest::newRow("hidden: Up in two lines") << "one\ntwo" << false << history << 0 << int(Qt::Key_Up) << plain
                                                 << "none" << false;
        QTest::newRow("hidden: Down, not browsing") << "draft" << false << history << 0 << int(Qt::Key_Down) << plain
                                                    << "none" << false;
        QTest::newRow("hidden: Down in two lines") << "one\ntwo" << false << history << 0 << int(Qt::Key_Down)
                                                   << plain << "none" << false;
        QTest::newRow("hidden: Tab") << "draft" << false << history << 0 << int(Qt::Key_Tab) << plain << "none"
                                     << false;
        QTest::newRow("hidden: Escape") << "draft" << false << history << 0 << int(Qt::Key_Escape) << plain << "none"
                                        << false;
        QTest::newRow("hidden: Return sends") << "draft" << false << none << 0 << int(Qt::Key_Return) << plain
                                              << "send" << true;
        QTest::newRow("hidden: keypad Enter sends") << "draft" << false << none << 0 << int(Qt::Key_Enter)
                                                    << int(Qt::KeypadModifier) << "send" << true;
        QTest::newRow("hidden: Return, blanks only") << "  \n " << false << none << 0 << int(Qt::Key_Return) << plain
                                                     << "none" << true;
        QTest::newRow("hidden: Return, empty") << "" << false << none << 0 << int(Qt::Key_Return) << plain << "none"
                                               << true;
        QTest::newRow("hidden: Shift+Return") << "draft" << false << none << 0 << int(Qt::Key_Return)
                                              << int(Qt::ShiftModifier) << "draft draft\n" << true;
        QTest::newRow("hidden: no match, Return sends") << "/x" << false << none << 0 << int(Qt::Key_Return)
                                                        << plain << "send" << true;
        // Dismissed: the palette is hidden although the draft matches.
        QTest::newRow("dismissed: Up recalls") << "/" << true << history << 0 << int(Qt::Key_Up) << plain
                                               << "draft second" << true;
        QTest::newRow("dismissed: Escape") << "/" << true << history << 0 << int(Qt::Key_Escape) << plain << "dismiss"
                                           << false;
        QTest::newRow("dismissed: Tab") << "/" << true << none << 0 << int(Qt::Key_Tab) << plain << "dismiss"
                                        << false;
    }
    void keyTable()
    {
        QFETCH(QString, draft);
        QFETCH(bool, dismissed);
        QFETCH(QStringList, history);
        QFETCH(int, index);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, effect);
        QFETCH(bool, consumed);
        InputBarFixture f;
        const Held streams = hold(f.harness.gateway, "POST", "/v1/chat/stream");
        f.state.promptHistory = history;
        f.prompt()->setPlainText(draft);
        f.prompt()->moveCursor(QTextCursor::End);
        f.state.slashMenuIndex = index;
        f.state.slashMenuDismissed = dismissed;
        QCOMPARE(f.state.draft, draft);

        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(f.prompt()->takeKey(&press), consumed);
        QCOMPARE(::effect(f.state, draft, index), effect);
        QCOMPARE(f.prompt()->toPlainText(), f.state.draft);
        if (f.state.isSending())
            f.state.stopGeneration();
    }

    void tabMovesTheFocusOnlyWhileThePaletteIsHidden()
    {
        InputBarFixture f;
        auto *next = new QLineEdit(&f.window);
        f.window.layout()->addWidget(next);
        QWidget::setTabOrder(f.prompt(), next);
        QVERIFY(f.show());
        f.type(QStringLiteral("/sta"));
        QVERIFY(f.bar->slashPalette()->isVisible());
        QTest::keyClick(f.prompt(), Qt::Key_Tab);
        QVERIFY(f.prompt()->hasFocus());
        QCOMPARE(f.prompt()->toPlainText(), QStringLiteral("/status "));
        QVERIFY(!f.bar->slashPalette()->isVisible());

        QTest::keyClick(f.prompt(), Qt::Key_Tab);
        QVERIFY(next->hasFocus());
        QCOMPARE(f.state.draft, QStringLiteral("/status "));
    }

    void escapeClosesThePaletteBeforeItStopsAReply()
    {
        InputBarFixture f;
        const Held streams = hold(f.harness.gateway, "POST", "/v1/chat/stream");
        // The window's one Escape handler, as the main window has it.
        auto *escape = new EscapeDispatcher(&f.window);
        escape->add([&state = f.state] {
            if (!state.isSending())
                return false;
            state.stopGeneration();
            return true;
        });
        QVERIFY(f.show());
        f.type(QStringLiteral("Hello"));
        QTest::keyClick(f.prompt(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(streams->size(), 1, kWait);
        QVERIFY(f.state.isSending());

        f.type(QStringLiteral("/"));
        QVERIFY(f.bar->slashPalette()->isVisible());
        QTest::keyClick(f.prompt(), Qt::Key_Escape);
        QVERIFY(!f.bar->slashPalette()->isVisible());
        QVERIFY(f.state.isSending());

        QTest::keyClick(f.prompt(), Qt::Key_Escape);
        QVERIFY(!f.state.isSending());
        QCOMPARE(f.state.lastError(), std::optional<QString>(QStringLiteral("Generation stopped")));
    }

    void aTypedCharacterReopensThePaletteAHistoryRecallDoesNot()
    {
        InputBarFixture f;
        QVERIFY(f.show());
        f.state.promptHistory = QStringList{QStringLiteral("/st")};
        f.type(QStringLiteral("/"));
        QTest::keyClick(f.prompt(), Qt::Key_Escape);
        QVERIFY(!f.bar->slashPalette()->isVisible());
        QTest::keyClick(f.prompt(), Qt::Key_S);
        QVERIFY(f.bar->slashPalette()->isVisible());
        QCOMPARE(f.bar->slashPalette()->rows().size(), 1);

        QTest::keyClick(f.prompt(), Qt::Key_Escape);
        QTest::keyClick(f.prompt(), Qt::Key_Up); // hidden: recalls "/st"
        QCOMPARE(f.prompt()->toPlainText(), QStringLiteral("/st"));
        QVERIFY(!f.bar->slashPalette()->isVisible());
    }

    void returnDuringCompositionGoesToTheInputMethod()
    {
        InputBarFixture f;
        QVERIFY(f.show());
        f.type(QStringLiteral("nihon"));
        QInputMethodEvent compose(QStringLiteral("go"), {});
        QCoreApplication::sendEvent(f.prompt(), &compose);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QVERIFY(!f.prompt()->takeKey(&press));
        QVERIFY(!f.state.isSending());
    }

    void paletteRowsFollowTheDraft_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("rows");
        const QStringList all{"/status", "/update", "/nmap", "/codescan", "/clear", "/reset", "/exit", "/help"};
        QTest::newRow("slash") << "/" << all;
        QTest::newRow("any case") << "/S" << QStringList{"/status"};
        QTest::newRow("two matches") << "/c" << QStringList{"/codescan", "/clear"};
        QTest::newRow("a space ends it") << "/status " << QStringList{};
        QTest::newRow("no match") << "/x" << QStringList{};
        QTest::newRow("not a command") << "hello" << QStringList{};
    }
    void paletteRowsFollowTheDraft()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, rows);
        InputBarFixture f;
        QVERIFY(f.show());
        f.type(typed);
        SlashPalette *palette = f.bar->slashPalette();
        QCOMPARE(palette->isVisible(), !rows.isEmpty());
        QStringList shown;
        for (SlashPaletteRow *row : palette->findChildren<SlashPaletteRow *>())
            shown.append(row->command().id);
        QCOMPARE(shown, rows);
        QCOMPARE(palette->highlightedRow(), rows.isEmpty() ? -1 : 0);
        if (!rows.isEmpty()) {
            QVERIFY(palette->width() <= SlashPalette::kMaxWidth);
            QCOMPARE(palette->geometry().left(), f.bar->card()->geometry().left());
            QVERIFY(palette->geometry().bottom() < f.bar->card()->geometry().top());
        }
    }

    void highlightIsTheIndexClampedForDisplay()
    {
        InputBarFixture f;
        QVERIFY(f.show());
        f.type(QStringLiteral("/c")); // two rows
        const auto highlighted = [&] {
            QList<bool> marks;
            for (SlashPaletteRow *row : f.bar->slashPalette()->findChildren<SlashPaletteRow *>())
                marks.append(row->isHighlighted());
            return marks;
        };
        QTest::keyClick(f.prompt(), Qt::Key_Down);
        QCOMPARE(highlighted(), (QList<bool>{false, true}));
        f.state.slashMenuIndex = 9;
        QCOMPARE(highlighted(), (QList<bool>{false, true}));
        QCOMPARE(f.state.slashMenuIndex(), 9); // the state keeps its own index
        f.state.slashMenuIndex = -3;
        QCOMPARE(highlighted(), (QList<bool>{true, false}));
    }

    void clickingARowRunsIt()
    {
        InputBarFixture f;
        QVERIFY(f.show());
        f.type(QStringLiteral("/"));
        const auto rows = f.bar->slashPalette()->findChildren<SlashPaletteRow *>();
        QCOMPARE(rows.at(0)->isHighlighted(), true);
        QCOMPARE(rows.at(7)->command().id, QStringLiteral("/help"));
        QTest::mouseClick(rows.at(7), Qt::LeftButton);
        QCOMPARE(f.prompt()->toPlainText(), QString());
        QCOMPARE(f.state.slashMenuIndex(), 0);
        QVERIFY(!f.bar->slashPalette()->isVisible());
        // "/help" answers with a note in the transcript.
        QTRY_VERIFY_WITH_TIMEOUT(!f.state.sessions().isEmpty() && !f.state.sessions().first().messages.isEmpty(),
                                 kWait);
        QCOMPARE(f.state.sessions().first().messages.last().role, ChatMessage::Role::assistant);
    }

    void recalledEntryEditedByTypingStays()
    {
        InputBarFixture f;
        QVERIFY(f.show());
        f.state.promptHistory = QStringList{QStringLiteral("old prompt")};
        f.type(QStringLiteral("mine"));
        QTest::keyClick(f.prompt(), Qt::Key_Up);
        QCOMPARE(f.prompt()->toPlainText(), QStringLiteral("old prompt"));
        f.prompt()->moveCursor(QTextCursor::End);
        QTest::keyClicks(f.prompt(), QStringLiteral(" edited"));
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QVERIFY(!f.prompt()->takeKey(&down));
        QCOMPARE(f.state.draft, QStringLiteral("old prompt edited"));
    }
};

QTEST_MAIN(TestPromptKeys)
#include "tst_promptkeys.moc"
