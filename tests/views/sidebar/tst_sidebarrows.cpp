// How the session list follows the state's changes: one row at a time
// (inserts, removals, moves, dataChanged for the rows whose facts changed),
// never the whole model, and at a steady pace while a reply streams.
#include "support/gui/PaneFixture.h"
#include "support/gui/Settle.h"
#include "views/chat/transcript/RefreshPacer.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionListView.h"
#include "views/sidebar/SessionRowDelegate.h"
#include "views/sidebar/SessionSearchField.h"
#include "views/sidebar/SidebarFonts.h"
#include "views/sidebar/SidebarView.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace qelt;
using namespace qelt::test;

namespace {

constexpr int kSessions = 200;

ChatMessage message(ChatMessage::Role role, const QString &content)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    return m;
}

QList<ChatSession> manySessions()
{
    QList<ChatSession> sessions;
    for (int i = 0; i < kSessions; ++i) {
        ChatSession session = ChatSession::fresh();
        session.title = QStringLiteral("Session %1").arg(i);
        session.messages = {message(ChatMessage::Role::user, QStringLiteral("question %1").arg(i)),
                            message(ChatMessage::Role::assistant, QStringLiteral("answer %1").arg(i))};
        // The fourth is empty: its first message adds a line.
        if (i == 3)
            session.messages.clear();
        sessions.append(session);
    }
    return sessions;
}

// Every signal of the list model, one line each: "data 3-3", "insert 0-0",
// "remove 5-5", "move 7-7 to 0", "layout", "reset".
struct ModelSignals : QObject
{
    explicit ModelSignals(QAbstractItemModel &model)
    {
        connect(&model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
            log.append(QStringLiteral("data %1-%2").arg(from.row()).arg(to.row()));
        });
        connect(&model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
            log.append(QStringLiteral("insert %1-%2").arg(first).arg(last));
        });
        connect(&model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
            log.append(QStringLiteral("remove %1-%2").arg(first).arg(last));
        });
        connect(&model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex &, int first, int last, const QModelIndex &, int to) {
                    log.append(QStringLiteral("move %1-%2 to %3").arg(first).arg(last).arg(to));
                });
        connect(&model, &QAbstractItemModel::layoutChanged, this, [this] { log.append(QStringLiteral("layout")); });
        connect(&model, &QAbstractItemModel::modelReset, this, [this] { log.append(QStringLiteral("reset")); });
    }
    QStringList log;
};

// The regions the list's viewport paints.
struct Paints : QObject
{
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
    QRegion painted;
};

struct Sidebar : PaneFixture
{
    Sidebar()
    {
        window.resize(260, 760);
        sidebar = new SidebarView(context, &window);
        sidebar->resize(window.size());
        state.sessions = manySessions();
        state.selectedSessionID = state.sessions().first().id;
        window.show();
    }
    void settle() { QVERIFY(qelt::test::settle(state)); }
    SessionListView &list() const { return *sidebar->list(); }
    SessionListModel &model() const { return list().listModel(); }
    QList<QUuid> listedIds() const
    {
        QList<QUuid> ids;
        for (int row = 0; row < model().rowCount(); ++row)
            ids.append(model().session(row).id);
        return ids;
    }
    QList<QUuid> stateIds() const
    {
        QList<QUuid> ids;
        for (const ChatSession &session : state.sessions())
            ids.append(session.id);
        return ids;
    }
    // The rows as laid out: each starts where the one above ends.
    bool rowsFollowEachOther() const
    {
        for (int row = 0; row + 1 < model().rowCount(); ++row) {
            const QRect above = list().itemRect(row);
            const QRect below = list().itemRect(row + 1);
            if (above.bottom() + 1 != below.top())
                return false;
        }
        return true;
    }

    QWidget window;
    SidebarView *sidebar;
};

using Change = std::function<void(AppState &)>;

} // namespace

Q_DECLARE_METATYPE(Change)

class TestSidebarRows : public QObject
{
    Q_OBJECT

private slots:
    void aChangeIsTheRowsItTouches_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("repaintedAlone"); // the row that alone repaints, if any
        const auto sessions = [](const std::function<void(QList<ChatSession> &)> &edit) {
            return Change([edit](AppState &state) { state.sessions.mutate(edit); });
        };
        QTest::newRow("a streamed token to the selected session")
            << sessions([](QList<ChatSession> &list) { list[0].messages.last().content += QStringLiteral(" more"); })
            << QStringList{QStringLiteral("data 0-0")} << 0;
        QTest::newRow("a token further down")
            << sessions([](QList<ChatSession> &list) { list[150].messages.last().content += QStringLiteral(" more"); })
            << QStringList{QStringLiteral("data 150-150")} << -1;
        QTest::newRow("a new title")
            << sessions([](QList<ChatSession> &list) { list[7].title = QStringLiteral("Renamed"); })
            << QStringList{QStringLiteral("data 7-7")} << 7;
        QTest::newRow("a new cost")
            << sessions([](QList<ChatSession> &list) { list[8].totalCostUsd = 0.25; })
            << QStringList{QStringLiteral("data 8-8")} << 8;
        QTest::newRow("a new session, first")
            << Change([](AppState &state) { state.createSession(); }) << QStringList{QStringLiteral("insert 0-0")} << -1;
        QTest::newRow("a deletion")
            << Change([](AppState &state) { state.deleteSession(state.sessions().at(42).id); })
            << QStringList{QStringLiteral("remove 42-42")} << -1;
        QTest::newRow("a finished reply moves its session to the front")
            << sessions([](QList<ChatSession> &list) {
                   list[60].messages.last().content += QStringLiteral(" done");
                   list.move(60, 0);
               })
            << QStringList{QStringLiteral("move 60-60 to 0"), QStringLiteral("data 0-0")} << -1;
        QTest::newRow("two sessions added further down")
            << sessions([](QList<ChatSession> &list) {
                   list.insert(10, ChatSession::fresh());
                   list.insert(11, ChatSession::fresh());
               })
            << QStringList{QStringLiteral("insert 10-11")} << -1;
        QTest::newRow("the first message of an empty session")
            << sessions([](QList<ChatSession> &list) {
                   list[3].messages.append(message(ChatMessage::Role::user, QStringLiteral("hello")));
               })
            << QStringList{QStringLiteral("data 3-3")} << -1;
        QTest::newRow("nothing shown changes")
            << sessions([](QList<ChatSession> &list) { list[5].updatedAt += 10; }) << QStringList{} << -1;
    }
    void aChangeIsTheRowsItTouches()
    {
        QFETCH(Change, change);
        QFETCH(QStringList, expected);
        QFETCH(int, repaintedAlone);
        Sidebar s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        s.settle();
        ModelSignals seen(s.model());
        Paints paints;
        s.list().viewport()->installEventFilter(&paints);
        change(s.state);
        s.settle();
        QCOMPARE(seen.log, expected);

        // The rows are the state's, in its order, and each shows its session as it is now.
        QCOMPARE(s.listedIds(), s.stateIds());
        for (int row = 0; row < s.model().rowCount(); ++row)
            QCOMPARE(s.model().session(row), s.state.sessions().at(row));
        QCOMPARE(s.sidebar->countLabel()->text(), QString::number(s.state.sessions().size()));
        QTRY_VERIFY(s.rowsFollowEachOther());
        // A row whose facts changed in place, keeping its height, repaints
        // alone (a short wait for any repaint still to come).
        if (repaintedAlone >= 0) {
            QTest::qWait(50);
            QCOMPARE(paints.painted.subtracted(s.list().itemRect(repaintedAlone)), QRegion());
        }
    }

    void whileAReplyStreamsTheListFollowsAtAPace()
    {
        Sidebar s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        s.state.isSending = true;
        s.settle();
        // The pacer's clock stands still: nothing more is taken until the reply ends.
        qint64 now = 0;
        s.sidebar->pacer().setClock([&now] { return now; });
        s.sidebar->pacer().setIntervalMs(60000);
        ModelSignals seen(s.model());
        for (int token = 0; token < 5; ++token) {
            s.state.sessions.mutate([token](QList<ChatSession> &list) {
                list[0].messages.last().content += QStringLiteral(" t%1").arg(token);
            });
            s.settle();
        }
        QCOMPARE(seen.log, QStringList{QStringLiteral("data 0-0")});
        QCOMPARE(s.model().session(0).messages.last().content, QStringLiteral("answer 0 t0"));
        QVERIFY(s.sidebar->pacer().isWaiting());

        // The interval passes: the latest text, once.
        now = 60000;
        s.state.sessions.mutate([](QList<ChatSession> &list) { list[0].messages.last().content += QStringLiteral("!"); });
        s.settle();
        QCOMPARE(seen.log, (QStringList{QStringLiteral("data 0-0"), QStringLiteral("data 0-0")}));
        QCOMPARE(s.model().session(0).messages.last().content, QStringLiteral("answer 0 t0 t1 t2 t3 t4!"));

        // A click on another session is taken at once, and so is the reply's end.
        s.state.sessions.mutate([](QList<ChatSession> &list) { list[0].messages.last().content += QStringLiteral("?"); });
        s.state.selectedSessionID = s.state.sessions().at(9).id;
        s.settle();
        QCOMPARE(seen.log.size(), 3);
        QCOMPARE(s.model().session(0).messages.last().content, QStringLiteral("answer 0 t0 t1 t2 t3 t4!?"));
        s.state.sessions.mutate([](QList<ChatSession> &list) { list[0].messages.last().content += QStringLiteral("."); });
        s.settle();
        QCOMPARE(seen.log.size(), 3);
        s.state.isSending = false;
        s.settle();
        QCOMPARE(seen.log.size(), 4);
        QCOMPARE(s.model().session(0), s.state.sessions().at(0));
    }

    void aSnippetTakesTheLinesItsShapedWidthNeeds()
    {
        // Snippets of every length around the line's width: the count of
        // lines is the one the shaped text needs, however it is worked out.
        Sidebar s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        QList<ChatSession> sessions;
        for (int words = 0; words < 24; ++words) {
            ChatSession session = ChatSession::fresh();
            session.messages = {message(ChatMessage::Role::user, QStringLiteral("Tavo fi ").repeated(words) +
                                                                     QStringLiteral("zebra"))};
            sessions.append(session);
        }
        s.state.sessions = sessions;
        s.settle();
        s.sidebar->searchField()->lineEdit()->setText(QStringLiteral("zebra"));
        QCOMPARE(s.model().rowCount(), sessions.size());
        const QFontMetrics metrics(SidebarFonts::snippet());
        QSet<int> seen;
        for (int row = 0; row < s.model().rowCount(); ++row) {
            const auto g = s.list().rowDelegate().geometry(s.model(), row, s.list().itemRect(row));
            const QString snippet = *s.model().snippet(row);
            QCOMPARE(g.snippetLines, metrics.horizontalAdvance(snippet) <= g.snippet.width() ? 1 : 2);
            seen.insert(g.snippetLines);
        }
        QCOMPARE(seen, (QSet<int>{1, 2}));
    }

    void duringASearchStreamedTextListsAndReshapesItsRow()
    {
        Sidebar s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        s.sidebar->searchField()->lineEdit()->setText(QStringLiteral("zebra"));
        QCOMPARE(s.model().rowCount(), 0);
        ModelSignals seen(s.model());
        // The reply finds the search: its session is listed, in its place.
        s.state.sessions.mutate([](QList<ChatSession> &list) { list[20].messages.last().content += QStringLiteral(" zebra"); });
        s.settle();
        QCOMPARE(seen.log, QStringList{QStringLiteral("insert 0-0")});
        QCOMPARE(s.model().snippet(0), std::optional(QStringLiteral("QELT: answer 20 zebra")));
        s.state.sessions.mutate([](QList<ChatSession> &list) { list[30].title = QStringLiteral("Zebra notes"); });
        s.settle();
        QCOMPARE(s.model().rowCount(), 2);

        // Its snippet grows onto a second line: the row below moves down.
        const int before = s.list().itemRect(0).height();
        s.state.sessions.mutate([](QList<ChatSession> &list) {
            list[20].messages.last().content.prepend(QStringLiteral("a long run of words before the hit ").repeated(3));
        });
        s.settle();
        QCOMPARE(seen.log.mid(2), QStringList{QStringLiteral("data 0-0")});
        QTRY_VERIFY(s.list().itemRect(0).height() > before);
        QTRY_VERIFY(s.rowsFollowEachOther());

        // The text no longer holds the search: the row goes.
        s.state.sessions.mutate([](QList<ChatSession> &list) { list[20].messages.last().content = QStringLiteral("gone"); });
        s.settle();
        QCOMPARE(seen.log.last(), QStringLiteral("remove 0-0"));
        QCOMPARE(s.model().session(0).title, QStringLiteral("Zebra notes"));
    }
};

QTEST_MAIN(TestSidebarRows)
#include "tst_sidebarrows.moc"
