// The session sidebar against the real state and the fake gateway: what the
// search lists and how each entry is coloured, the snippet and context rows,
// clicks on entries and on the delete button, and the selection upkeep.
#define QTEST_QPA_MOUSE_HANDLING

#include "foundation/Json.h"
#include "foundation/Text.h"
#include "support/gui/PaneFixture.h"
#include "support/gui/Settle.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/ToolTipText.h"
#include "views/sidebar/ContextUsageBar.h"
#include "views/sidebar/NewSessionButton.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionListView.h"
#include "views/sidebar/SessionRowDelegate.h"
#include "views/sidebar/SessionSearchField.h"
#include "views/sidebar/SidebarView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QToolTip>
#include <QTest>

using namespace qelt;
using namespace qelt::test;

namespace {

using Role = QColor ThemePalette::*;

const QString kFooter = QStringLiteral("\n\n[ claude-3.5-sonnet · tokens used 388 / 96: cost = $0.0026 ]");

ChatMessage message(ChatMessage::Role role, const QString &content)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    return m;
}
ChatMessage user(const QString &content) { return message(ChatMessage::Role::user, content); }
ChatMessage assistant(const QString &content) { return message(ChatMessage::Role::assistant, content); }

ChatSession session(const QString &title, const QList<ChatMessage> &messages, double cost = 0)
{
    ChatSession s = ChatSession::fresh();
    s.title = title;
    s.messages = messages;
    s.totalCostUsd = cost;
    return s;
}

// The context limits are process-wide: each test leaves them as it found them.
struct Limits
{
    ~Limits()
    {
        ChatSession::maxContextChars = context;
        ChatSession::maxMessageChars = message;
    }
    int context = ChatSession::maxContextChars;
    int message = ChatSession::maxMessageChars;
};

struct Sidebar : PaneFixture
{
    Sidebar()
    {
        window.resize(260, 760);
        sidebar = new SidebarView(context, &window);
        sidebar->resize(window.size());
    }
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    // Replaces the state's sessions and waits until the list follows.
    void setSessions(const QList<ChatSession> &sessions, const std::optional<QUuid> &selected)
    {
        state.sessions = sessions;
        state.selectedSessionID = selected;
        settle();
    }
    void settle() { QVERIFY(qelt::test::settle(state)); }
    void type(const QString &text) { sidebar->searchField()->lineEdit()->setText(text); }

    SessionListView &list() const { return *sidebar->list(); }
    SessionListModel &model() const { return list().listModel(); }
    SessionRowDelegate &delegate() const { return list().rowDelegate(); }
    QWidget *viewport() const { return list().viewport(); }
    QStringList titles() const
    {
        QStringList out;
        for (int row = 0; row < model().rowCount(); ++row)
            out.append(model().session(row).title);
        return out;
    }
    int row(const QString &title) const { return titles().indexOf(title); }
    SessionRowDelegate::Geometry geometry(int row) const
    {
        return delegate().geometry(model(), row, list().itemRect(row));
    }
    QColor role(Role role, qreal opacity = 1) const
    {
        QColor color = theme.store.palette().*role;
        color.setAlphaF(color.alphaF() * opacity);
        return color;
    }
    // The tooltip the list shows for a pause at `pos` of the viewport.
    QString toolTipAt(const QPoint &pos)
    {
        QHelpEvent help(QEvent::ToolTip, pos, viewport()->mapToGlobal(pos));
        return QCoreApplication::sendEvent(viewport(), &help) ? QToolTip::text() : QString();
    }
    QStringList deleteRequests() const
    {
        QStringList out;
        for (const auto &request : harness.gateway.requests()) {
            if (request.method == "DELETE")
                out.append(QString::fromLatin1(request.path));
        }
        return out;
    }
    QString countText() const { return sidebar->countLabel()->text(); }
    bool showsEmptyText() const
    {
        return sidebar->findChild<QStackedWidget *>()->currentWidget() != sidebar->list();
    }

    Limits limits;
    QWidget window;
    SidebarView *sidebar;
};

// The sessions the search tables run over, newest first.
QList<ChatSession> searchSessions()
{
    QString paragraph;
    for (int i = 0; i < 6; ++i)
        paragraph += QStringLiteral("The quick brown fox jumps over the lazy dog. ");
    return {
        session(QStringLiteral("kubernetes rollout"),
                {user(QStringLiteral("How do I roll back a deployment?")),
                 assistant(QStringLiteral("Run the rollout undo command.") + kFooter)},
                0.0026),
        session(QStringLiteral("Breakfast ideas"),
                {user(QStringLiteral("Something with café au lait?")),
                 assistant(QStringLiteral("Croissants go well with it.") + kFooter)}),
        session(QStringLiteral("Model comparison"),
                {user(QStringLiteral("Is claude-3.5-sonnet better at code than the others?")),
                 assistant(QStringLiteral("It depends on the task.") + kFooter)}),
        session(QStringLiteral("Long notes"),
                {user(QStringLiteral("first")), assistant(QStringLiteral("second")),
                 user(paragraph + QStringLiteral("Here is the needle in the middle. ") + paragraph)}),
        session(QStringLiteral("Deployment checklist"),
                {user(QStringLiteral("What goes into a deployment checklist?"))}),
    };
}

} // namespace

class TestSidebar : public QObject
{
    Q_OBJECT

private slots:
    // A title cut to fit the row reads whole in the tooltip over it; one
    // shown whole has none.
    void cutTitleReadsWholeOverIt()
    {
        Sidebar s;
        const QString whole = QStringLiteral("Tides <and> moons: why the sea rises twice a day, with sources and "
                                             "worked examples");
        const QString brief = QStringLiteral("Tides");
        s.setSessions({session(whole, {user(QStringLiteral("hi"))}), session(brief, {user(QStringLiteral("hi"))})},
                      std::nullopt);
        QVERIFY(s.show());
        // The one with none first: a tooltip once shown lingers as it fades.
        for (const QString &title : {brief, whole}) {
            const int row = s.row(title);
            QVERIFY(row >= 0);
            const QString tip = s.toolTipAt(s.geometry(row).title.center());
            QCOMPARE(tip, title == whole ? plainTextToolTip(whole) : QString());
        }
    }

    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Per listed entry: "title|fill|border|snippet", fill one of selected,
    // match, none; border yes or no; snippet "-" for none.
    void searchListsAndMarksEntries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QStringList>("entries");

        QTest::newRow("spaces and newlines only")
            << QStringLiteral("  \n\t ") << QStringLiteral("Breakfast ideas") << QStringLiteral("5")
            << QStringList{QStringLiteral("kubernetes rollout|none|no|-"),
                           QStringLiteral("Breakfast ideas|selected|no|-"), QStringLiteral("Model comparison|none|no|-"),
                           QStringLiteral("Long notes|none|no|-"), QStringLiteral("Deployment checklist|none|no|-")};
        QTest::newRow("capitals find a small-letter title, which alone gives no snippet")
            << QStringLiteral("KUBERNETES") << QString() << QStringLiteral("1/5")
            << QStringList{QStringLiteral("kubernetes rollout|match|no|-")};
        QTest::newRow("accents are not folded") << QStringLiteral("cafe au") << QString() << QStringLiteral("0/5")
                                                << QStringList{};
        QTest::newRow("accented query finds the accented text")
            << QStringLiteral("CAFÉ") << QString() << QStringLiteral("1/5")
            << QStringList{QStringLiteral("Breakfast ideas|match|yes|You: Something with café au lait?")};
        QTest::newRow("a hit inside the trailing cost footer does not count")
            << QStringLiteral("claude-3.5") << QString() << QStringLiteral("1/5")
            << QStringList{QStringLiteral(
                   "Model comparison|match|yes|You: Is claude-3.5-sonnet better at code than the others?")};
        QTest::newRow("title and message hit: fill, no border")
            << QStringLiteral("deployment") << QString() << QStringLiteral("2/5")
            << QStringList{QStringLiteral("kubernetes rollout|match|yes|You: How do I roll back a deployment?"),
                           QStringLiteral(
                               "Deployment checklist|match|no|You: What goes into a deployment checklist?")};
        QTest::newRow("the selected session shows only the selection fill")
            << QStringLiteral("deployment") << QStringLiteral("kubernetes rollout") << QStringLiteral("2/5")
            << QStringList{QStringLiteral("kubernetes rollout|selected|no|You: How do I roll back a deployment?"),
                           QStringLiteral(
                               "Deployment checklist|match|no|You: What goes into a deployment checklist?")};
        QTest::newRow("a hit in a long paragraph: ellipses on both cut sides")
            << QStringLiteral("needle") << QString() << QStringLiteral("1/5")
            << QStringList{QStringLiteral("Long notes|match|yes|You: … fox jumps over the lazy dog. Here is the "
                                          "needle in the middle. The quick brown fox jumps …")};
        QTest::newRow("an assistant hit at the start of the text: QELT, no leading ellipsis")
            << QStringLiteral("croissants") << QString() << QStringLiteral("1/5")
            << QStringList{QStringLiteral("Breakfast ideas|match|yes|QELT: Croissants go well with it.")};
    }
    void searchListsAndMarksEntries()
    {
        QFETCH(QString, query);
        QFETCH(QString, selected);
        QFETCH(QString, count);
        QFETCH(QStringList, entries);
        Sidebar s;
        const QList<ChatSession> sessions = searchSessions();
        std::optional<QUuid> selectedID = QUuid::createUuid(); // a session no table lists
        for (const ChatSession &item : sessions) {
            if (item.title == selected)
                selectedID = item.id;
        }
        s.setSessions(sessions, selectedID);
        QVERIFY(s.show());
        s.type(query);

        QCOMPARE(s.countText(), count);
        QCOMPARE(s.showsEmptyText(), entries.isEmpty());
        if (entries.isEmpty())
            QCOMPARE(s.sidebar->emptyLabel()->text(), QStringLiteral("No matches"));
        QStringList shown;
        for (int row = 0; row < s.model().rowCount(); ++row) {
            const QColor fill = s.delegate().rowBackground(s.model(), row);
            const QString fillName = fill == s.role(&ThemePalette::accent, 0.18)                ? QStringLiteral("selected")
                                     : fill == s.role(&ThemePalette::preferredHighlight, 0.1) ? QStringLiteral("match")
                                     : fill.alpha() == 0                                       ? QStringLiteral("none")
                                                                                               : fill.name(QColor::HexArgb);
            const QColor border = s.delegate().contentMatchHighlight(s.model(), row);
            const QString borderName = border == s.role(&ThemePalette::preferredHighlight, 0.55) ? QStringLiteral("yes")
                                       : border.alpha() == 0 ? QStringLiteral("no")
                                                             : border.name(QColor::HexArgb);
            const auto g = s.geometry(row);
            const auto &snippet = s.model().snippet(row);
            QCOMPARE(g.snippetLines > 0, snippet.has_value());
            // The snippet line's tooltip is the whole snippet.
            if (snippet) {
                QCOMPARE(s.toolTipAt(g.snippet.center()), plainTextToolTip(*snippet));
                QVERIFY(s.model().data(s.model().index(row), Qt::AccessibleDescriptionRole).toString().contains(*snippet));
            }
            shown.append(s.model().session(row).title + u'|' + fillName + u'|' + borderName + u'|'
                         + snippet.value_or(QStringLiteral("-")));
        }
        QCOMPARE(shown, entries);
        // The search never moves the selection.
        QCOMPARE(s.state.selectedSessionID(), selectedID);
    }

    void snippetWindowCountsUserPerceivedCharacters()
    {
        Sidebar s;
        const QString accented = QStringLiteral("e\u0301");                  // e + combining acute
        const QString family = QStringLiteral("👩\u200d👩\u200d👧");         // one cluster of five code points
        const QString text = accented.repeated(50) + QStringLiteral("needle") + family.repeated(50);
        s.setSessions({session(QStringLiteral("Marks"), {assistant(text)})}, std::nullopt);
        QVERIFY(s.show());
        s.type(QStringLiteral("needle"));
        QCOMPARE(s.model().snippet(0),
                 std::optional(QStringLiteral("QELT: …") + accented.repeated(42) + QStringLiteral("needle")
                               + family.repeated(42) + QStringLiteral("…")));
        const auto g = s.geometry(0);
        QCOMPARE(g.snippetLines, 2);
    }

    void snippetTakesOneOrTwoLines()
    {
        Sidebar s;
        s.setSessions({session(QStringLiteral("Short"), {user(QStringLiteral("a needle"))}),
                       session(QStringLiteral("Long"),
                               {user(QStringLiteral("a needle ") + QStringLiteral("in a long haystack ").repeated(9))})},
                      std::nullopt);
        QVERIFY(s.show());
        s.type(QStringLiteral("needle"));
        QCOMPARE(s.geometry(0).snippetLines, 1);
        QCOMPARE(s.geometry(1).snippetLines, 2);
        QVERIFY(s.geometry(1).entry.height() > s.geometry(0).entry.height());
        // Clearing the search removes the snippet line again.
        const int withSnippet = s.geometry(0).entry.height();
        s.type(QString());
        QCOMPARE(s.geometry(0).snippetLines, 0);
        QVERIFY(s.geometry(0).entry.height() < withSnippet);
    }

    void contextRow_data()
    {
        QTest::addColumn<QStringList>("contents");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("meta"); // count and cost
        QTest::addColumn<QString>("percent");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<qint64>("total");

        const QString k24 = QString(24000, u'a');
        QTest::newRow("empty session: no context row")
            << QStringList{} << 96000 << QStringLiteral("Empty · $0.0000") << QString() << QString() << qint64(0);
        QTest::newRow("one message") << QStringList{QStringLiteral("hello")} << 96000
                                     << QStringLiteral("1 messages · $0.0000") << QStringLiteral("0%")
                                     << QStringLiteral("textMuted") << qint64(5);
        QTest::newRow("72,000 counted: 75% in preferredHighlight")
            << QStringList{k24, k24, k24} << 96000 << QStringLiteral("3 messages · $0.0000") << QStringLiteral("75%")
            << QStringLiteral("preferredHighlight") << qint64(72000);
        QTest::newRow("71,999 counted: still 75%, but textMuted")
            << QStringList{k24, k24, QString(23999, u'a')} << 96000 << QStringLiteral("3 messages · $0.0000")
            << QStringLiteral("75%") << QStringLiteral("textMuted") << qint64(71999);
        QTest::newRow("86,400 counted: danger")
            << QStringList{k24, k24, k24, QString(14400, u'a')} << 96000 << QStringLiteral("4 messages · $0.0000")
            << QStringLiteral("90%") << QStringLiteral("danger") << qint64(86400);
        QTest::newRow("a message over the per-message cap counts up to it")
            << QStringList{QString(30000, u'b')} << 96000 << QStringLiteral("1 messages · $0.0000")
            << QStringLiteral("25%") << QStringLiteral("textMuted") << qint64(24000);
        QTest::newRow("more than the limit: 100% and the real total")
            << QStringList{k24, k24, k24, k24, QString(4000, u'a')} << 96000 << QStringLiteral("5 messages · $0.0000")
            << QStringLiteral("100%") << QStringLiteral("danger") << qint64(100000);
        QTest::newRow("limit 0") << QStringList{QString(1000, u'a')} << 0 << QStringLiteral("1 messages · $0.0000")
                                 << QStringLiteral("0%") << QStringLiteral("textMuted") << qint64(1000);
        QTest::newRow("negative limit") << QStringList{QString(1000, u'a')} << -5
                                        << QStringLiteral("1 messages · $0.0000") << QStringLiteral("0%")
                                        << QStringLiteral("textMuted") << qint64(1000);
    }
    void contextRow()
    {
        QFETCH(QStringList, contents);
        QFETCH(int, limit);
        QFETCH(QString, meta);
        QFETCH(QString, percent);
        QFETCH(QString, colour);
        QFETCH(qint64, total);
        Sidebar s;
        ChatSession::maxContextChars = limit;
        QList<ChatMessage> messages;
        for (const QString &content : contents)
            messages.append(user(content));
        s.setSessions({session(QStringLiteral("Sized"), messages)}, std::nullopt);
        QVERIFY(s.show());

        const SessionListModel &model = s.model();
        // A screen reader hears what the entry shows.
        QCOMPARE(model.data(model.index(0), Qt::AccessibleDescriptionRole).toString(),
                 percent.isEmpty() ? meta : meta + u'\n' + percent);
        const auto g = s.geometry(0);
        QCOMPARE(g.context.isEmpty(), percent.isEmpty());
        if (percent.isEmpty())
            return;
        const ContextUsage usage{model.contextTotal(0), ChatSession::maxContextChars};
        QCOMPARE(usage.total, total);
        QCOMPARE(usage.percentText(), percent);
        const QHash<QString, QColor> colours{{QStringLiteral("textMuted"), s.role(&ThemePalette::textMuted, 0.9)},
                                             {QStringLiteral("preferredHighlight"),
                                              s.role(&ThemePalette::preferredHighlight)},
                                             {QStringLiteral("danger"), s.role(&ThemePalette::danger)}};
        QCOMPARE(usage.color().resolve(s.theme.store.palette()), colours.value(colour));
        const QString expectedTip = QStringLiteral("Approx. model context used: ") + QLocale().toString(total)
                                    + QStringLiteral(" / ") + QLocale().toString(ChatSession::maxContextChars)
                                    + QStringLiteral(" characters");
        QCOMPARE(s.toolTipAt(g.context.center()), plainTextToolTip(expectedTip));
        // The fill is never thinner than 2 px and never wider than the bar.
        const qreal fill = ContextUsageBar::fillWidth(g.bar.width(), usage.fraction());
        QVERIFY(fill >= 2);
        QVERIFY(fill <= std::max<qreal>(g.bar.width(), 2));
        if (percent == QLatin1String("100%"))
            QCOMPARE(fill, qreal(g.bar.width()));
    }

    void contextTooltipGroupsDigits()
    {
        Sidebar s;
        s.setSessions({session(QStringLiteral("Sized"), {user(QString(72000 / 3, u'a')), user(QString(24000, u'a')),
                                                        user(QString(24000, u'a'))})},
                      std::nullopt);
        QVERIFY(s.show());
        QCOMPARE(s.toolTipAt(s.geometry(0).context.center()),
                 plainTextToolTip(QStringLiteral("Approx. model context used: 72,000 / 96,000 characters")));
    }

    void inlineImageCountsAsItsPlaceholder()
    {
        Sidebar s;
        const QString image = QStringLiteral("Here: ![chart](data:image/png;base64,") + QString(200000, u'A')
                              + QStringLiteral(")");
        s.setSessions({session(QStringLiteral("Picture"), {assistant(image)})}, std::nullopt);
        QVERIFY(s.show());
        const qint64 total = s.model().contextTotal(0);
        QVERIFY2(total > 0 && total < 200, qPrintable(QString::number(total)));
        QCOMPARE((ContextUsage{total, ChatSession::maxContextChars}.percentText()), QStringLiteral("0%"));
    }

    void newLimitsReachTheRows()
    {
        Sidebar s;
        s.setSessions({session(QStringLiteral("Sized"), {user(QString(30000, u'a'))})}, std::nullopt);
        QVERIFY(s.show());
        QCOMPARE(s.model().contextTotal(0), qint64(24000));
        ChatSession::maxMessageChars = 28000;
        QCOMPARE(s.model().contextTotal(0), qint64(28000));
    }

    void deleteFromTheTrashButton_data()
    {
        QTest::addColumn<int>("selectedRow");
        QTest::addColumn<int>("deletedRow");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("selectedAfter"); // row in the original list
        QTest::newRow("the selected session: the first remaining one is selected") << 0 << 0 << 200 << 1;
        QTest::newRow("the selected session in the middle") << 1 << 1 << 200 << 0;
        QTest::newRow("another session: the selection stays") << 0 << 2 << 200 << 0;
        QTest::newRow("the gateway refuses: error shown, the session stays gone") << 0 << 1 << 500 << 0;
    }
    void deleteFromTheTrashButton()
    {
        QFETCH(int, selectedRow);
        QFETCH(int, deletedRow);
        QFETCH(int, status);
        QFETCH(int, selectedAfter);
        Sidebar s;
        const QList<ChatSession> sessions = searchSessions().mid(0, 3);
        s.setSessions(sessions, sessions.at(selectedRow).id);
        const QUuid gone = sessions.at(deletedRow).id;
        s.harness.gateway.reply("DELETE", "/v1/sessions/" + json::uuidTextLower(gone).toLatin1(), status,
                                status == 200 ? QByteArray("{}") : QByteArray("{\"detail\":\"store locked\"}"));
        QVERIFY(s.show());
        s.state.lastError = std::nullopt;
        const long idle = s.state.tasksHoldingLifetime();

        // The button shows only while the pointer is over the entry.
        QVERIFY(s.toolTipAt(s.geometry(deletedRow).trash.center()).isEmpty());
        QTest::mouseMove(s.viewport(), s.geometry(deletedRow).entry.center());
        QTRY_COMPARE(s.list().hoveredSession(), std::optional(gone));
        QCOMPARE(s.toolTipAt(s.geometry(deletedRow).trash.center()), plainTextToolTip(QStringLiteral("Delete session")));
        QTest::mouseClick(s.viewport(), Qt::LeftButton, {}, s.geometry(deletedRow).trash.center());

        // Gone at once, before the gateway answers; no dialog.
        QCOMPARE(s.state.sessions().size(), 2);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QTRY_COMPARE(s.deleteRequests(), QStringList{QStringLiteral("/v1/sessions/") + json::uuidTextLower(gone)});
        QTRY_VERIFY(s.model().rowOf(gone) < 0);
        QCOMPARE(s.model().rowCount(), 2);
        QCOMPARE(s.state.selectedSessionID(), std::optional(sessions.at(selectedAfter).id));
        QCOMPARE(s.countText(), QStringLiteral("2"));
        if (status == 200) {
            // No error follows a delete the gateway took, once its task has ended.
            QTRY_VERIFY(s.state.tasksHoldingLifetime() <= idle);
            QVERIFY(qelt::test::settle(s.state));
            QCOMPARE(s.state.lastError(), std::nullopt);
        } else {
            QTRY_VERIFY(s.state.lastError().has_value());
            QCOMPARE(s.state.sessions().size(), 2);
            QVERIFY(s.model().rowOf(gone) < 0);
        }
    }

    void doubleClickOnTheTrashDeletesOneSession()
    {
        Sidebar s;
        const QList<ChatSession> sessions = searchSessions().mid(0, 3);
        s.setSessions(sessions, sessions.at(0).id);
        QVERIFY(s.show());
        const QPoint trash = s.geometry(0).trash.center();
        QTest::mouseMove(s.viewport(), s.geometry(0).entry.center());
        QTest::mouseMove(s.viewport(), trash);
        QTRY_COMPARE(s.list().hoveredSession(), std::optional(sessions.at(0).id));
        // The first click deletes; by the second the next entry sits under the pointer.
        QTest::mouseClick(s.viewport(), Qt::LeftButton, {}, trash);
        s.settle();
        QCOMPARE(s.model().session(0).id, sessions.at(1).id);
        const QPointF global = s.viewport()->mapToGlobal(QPointF(trash));
        QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(trash), global, Qt::LeftButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(s.viewport(), &second);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(trash), global, Qt::LeftButton, Qt::NoButton, {});
        QCoreApplication::sendEvent(s.viewport(), &release);
        s.settle();
        QCOMPARE(s.state.sessions().size(), 2);
        QCOMPARE(s.state.sessions().first().id, sessions.at(1).id);
    }

    void hoverShowsAndLeavingHidesTheTrash()
    {
        Sidebar s;
        const QList<ChatSession> sessions = searchSessions().mid(0, 2);
        s.setSessions(sessions, sessions.at(0).id);
        QVERIFY(s.show());
        QTest::mouseMove(s.viewport(), s.geometry(1).entry.center());
        QTRY_COMPARE(s.list().hoveredSession(), std::optional(sessions.at(1).id));
        // The list's side padding is outside every entry.
        QTest::mouseMove(s.viewport(), QPoint(3, s.geometry(1).entry.center().y()));
        QTRY_COMPARE(s.list().hoveredSession(), std::nullopt);
        QTest::mouseMove(s.viewport(), s.geometry(0).entry.center());
        QTRY_COMPARE(s.list().hoveredSession(), std::optional(sessions.at(0).id));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&s.list(), &leave);
        QCOMPARE(s.list().hoveredSession(), std::nullopt);
    }

    void aClickSelectsAndNothingElse()
    {
        Sidebar s;
        const QList<ChatSession> sessions = searchSessions();
        s.setSessions(sessions, sessions.at(0).id);
        QVERIFY(s.show());
        s.harness.gateway.clearRequests();
        QTest::mouseClick(s.viewport(), Qt::LeftButton, {}, s.geometry(2).title.center());
        QCOMPARE(s.state.selectedSessionID(), std::optional(sessions.at(2).id));
        // Assistive technology hears which entry is selected.
        QTRY_COMPARE(s.list().selectionModel()->selectedIndexes(), QModelIndexList{s.model().index(2)});
        // The side padding is no part of an entry.
        QTest::mouseClick(s.viewport(), Qt::LeftButton, {}, QPoint(3, s.geometry(3).entry.center().y()));
        QCOMPARE(s.state.selectedSessionID(), std::optional(sessions.at(2).id));
        QVERIFY(s.state.sessions() == sessions);
        QVERIFY(s.deleteRequests().isEmpty());
        // The list's own selection and current index stay unused.
        QVERIFY(!s.list().currentIndex().isValid());
    }

    void keyboardMovesSelectsAndDeletes()
    {
        Sidebar s;
        const QList<ChatSession> sessions = searchSessions().mid(0, 3);
        s.setSessions(sessions, sessions.at(0).id);
        s.harness.gateway.reply("DELETE", "/v1/sessions/" + json::uuidTextLower(sessions.at(2).id).toLatin1(), 200,
                                "{}");
        QVERIFY(s.show());
        s.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&s.window));
        s.list().setFocus(Qt::TabFocusReason);
        QTest::keyClick(&s.list(), Qt::Key_Down);
        QTest::keyClick(&s.list(), Qt::Key_Return);
        QCOMPARE(s.state.selectedSessionID(), std::optional(sessions.at(1).id));
        QTest::keyClick(&s.list(), Qt::Key_End);
        QTest::keyClick(&s.list(), Qt::Key_Delete);
        QCOMPARE(s.state.sessions().size(), 2);
        QTRY_COMPARE(s.deleteRequests().size(), 1);
        QCOMPARE(s.state.selectedSessionID(), std::optional(sessions.at(1).id));
    }

    void newSessionDuringASearchIsSelectedButNotListed()
    {
        Sidebar s;
        const QList<ChatSession> sessions = searchSessions().mid(0, 3);
        s.setSessions(sessions, sessions.at(0).id);
        QVERIFY(s.show());
        s.type(QStringLiteral("croissants"));
        QCOMPARE(s.countText(), QStringLiteral("1/3"));
        QTest::mouseClick(s.sidebar->newSessionButton(), Qt::LeftButton);
        s.settle();
        QCOMPARE(s.state.sessions().size(), 4);
        const QUuid created = s.state.sessions().first().id;
        QCOMPARE(s.state.sessions().first().title, QStringLiteral("New session"));
        QCOMPARE(s.state.selectedSessionID(), std::optional(created));
        QCOMPARE(s.titles(), QStringList{QStringLiteral("Breakfast ideas")});
        QCOMPARE(s.countText(), QStringLiteral("1/4"));
        QCOMPARE(s.sidebar->searchField()->lineEdit()->text(), QStringLiteral("croissants"));
        // No entry shows the selection fill.
        QCOMPARE(s.delegate().rowBackground(s.model(), 0), s.role(&ThemePalette::preferredHighlight, 0.1));
        // A query that "New session" matches lists it.
        s.type(QStringLiteral("new SESSION"));
        QCOMPARE(s.titles(), QStringList{QStringLiteral("New session")});
        QCOMPARE(s.delegate().rowBackground(s.model(), 0), s.role(&ThemePalette::accent, 0.18));
    }

    void newSessionButtonLooksAndReads()
    {
        Sidebar s;
        NewSessionButton *button = s.sidebar->newSessionButton();
        QCOMPARE(button->text(), QStringLiteral("New session"));
        QCOMPARE(button->accessibleName(), QStringLiteral("New session"));
        QCOMPARE(button->accessibleDescription(), QStringLiteral("Ctrl+N"));
        QLineEdit *search = s.sidebar->searchField()->lineEdit();
        QCOMPARE(search->placeholderText(), QStringLiteral("Search sessions & content…"));
        QVERIFY(!search->isClearButtonEnabled());
        QCOMPARE(s.sidebar->findChild<QLabel *>(QStringLiteral("sidebar.header"))->text(),
                 QStringLiteral("Recent Sessions"));
    }

    void returnInTheSearchFieldDoesNothing()
    {
        Sidebar s;
        const QList<ChatSession> sessions = searchSessions();
        s.setSessions(sessions, sessions.at(0).id);
        QVERIFY(s.show());
        QLineEdit *search = s.sidebar->searchField()->lineEdit();
        search->setFocus();
        QTest::keyClicks(search, QStringLiteral("deploy"));
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(search->text(), QStringLiteral("deploy"));
        QCOMPARE(s.state.selectedSessionID(), std::optional(sessions.at(0).id));
        QCOMPARE(s.state.sessions().size(), sessions.size());
        QCOMPARE(s.countText(), QStringLiteral("2/5"));
    }

    void emptyTexts()
    {
        Sidebar s;
        s.setSessions({}, std::nullopt);
        QVERIFY(s.show());
        QVERIFY(s.showsEmptyText());
        QCOMPARE(s.sidebar->emptyLabel()->text(), QStringLiteral("No sessions yet"));
        QCOMPARE(s.countText(), QStringLiteral("0"));
        s.type(QStringLiteral("anything"));
        QCOMPARE(s.sidebar->emptyLabel()->text(), QStringLiteral("No sessions yet"));
        QCOMPARE(s.countText(), QStringLiteral("0/0"));
    }

    void selectionUpkeep()
    {
        Sidebar s;
        const QList<ChatSession> sessions = searchSessions();
        // Before the sidebar is on screen nothing is chosen for the user.
        s.setSessions(sessions, std::nullopt);
        QCOMPARE(s.state.selectedSessionID(), std::nullopt);
        QVERIFY(s.show());
        QCOMPARE(s.state.selectedSessionID(), std::optional(sessions.at(0).id));

        // A change of titles alone leaves even a stale selection alone.
        const QUuid stale = QUuid::createUuid();
        s.state.selectedSessionID = stale;
        s.state.sessions.mutate([](QList<ChatSession> &list) { list[1].title = QStringLiteral("Renamed"); });
        s.settle();
        QCOMPARE(s.state.selectedSessionID(), std::optional(stale));

        // A new order keeps a selection that is still there…
        s.state.selectedSessionID = sessions.at(2).id;
        s.state.sessions.mutate([](QList<ChatSession> &list) { list.move(2, 0); });
        s.settle();
        QCOMPARE(s.state.selectedSessionID(), std::optional(sessions.at(2).id));
        // …and a selection that went moves to the first session.
        s.state.sessions.mutate([](QList<ChatSession> &list) { list.removeFirst(); });
        s.settle();
        QCOMPARE(s.state.selectedSessionID(), std::optional(s.state.sessions().first().id));
        s.state.sessions = {};
        s.settle();
        QCOMPARE(s.state.selectedSessionID(), std::nullopt);
    }

    void searchHidingTheSelectionKeepsIt()
    {
        Sidebar s;
        const QList<ChatSession> sessions = searchSessions();
        s.setSessions(sessions, sessions.at(1).id);
        QVERIFY(s.show());
        s.type(QStringLiteral("deployment"));
        QCOMPARE(s.model().rowOf(sessions.at(1).id), -1);
        QCOMPARE(s.state.selectedSessionID(), std::optional(sessions.at(1).id));
        QVERIFY(s.list().selectionModel()->selectedIndexes().isEmpty());
        s.type(QString());
        QCOMPARE(s.model().rowOf(sessions.at(1).id), 1);
    }

    void streamingTextUpdatesTheRow()
    {
        Sidebar s;
        ChatSession chat = session(QStringLiteral("Streaming"), {user(QStringLiteral("hi"))});
        s.setSessions({chat}, chat.id);
        QVERIFY(s.show());
        s.type(QStringLiteral("zebra"));
        QCOMPARE(s.countText(), QStringLiteral("0/1"));
        QCOMPARE(s.model().rowCount(), 0);
        // The reply grows in place; the search and the estimate follow it.
        s.state.sessions.mutate([](QList<ChatSession> &list) { list[0].messages.append(assistant(QStringLiteral("A"))); });
        s.state.sessions.mutate([](QList<ChatSession> &list) { list[0].messages[1].content += QStringLiteral(" zebra"); });
        s.settle();
        QCOMPARE(s.countText(), QStringLiteral("1/1"));
        QCOMPARE(s.model().snippet(0), std::optional(QStringLiteral("QELT: A zebra")));
        QCOMPARE(s.model().contextTotal(0), qint64(2 + 7));
        QCOMPARE(s.delegate().contentMatchHighlight(s.model(), 0).alpha(), 0); // selected
        s.state.selectedSessionID = std::nullopt;
        s.settle();
        QCOMPARE(s.delegate().contentMatchHighlight(s.model(), 0), s.role(&ThemePalette::preferredHighlight, 0.55));
        // A new title is searched again: now the title matches too, so no border.
        s.state.sessions.mutate([](QList<ChatSession> &list) { list[0].title = QStringLiteral("Zebra facts"); });
        s.settle();
        QCOMPARE(s.delegate().contentMatchHighlight(s.model(), 0).alpha(), 0);
    }

    void narrowingAndWideningGiveTheSameAsAFreshSearch()
    {
        Sidebar s;
        const QList<ChatSession> sessions = searchSessions();
        s.setSessions(sessions, std::nullopt);
        QVERIFY(s.show());
        const QStringList typed{QStringLiteral("d"),     QStringLiteral("de"),    QStringLiteral("dep"),
                                QStringLiteral("depl"),  QStringLiteral("deplo"), QStringLiteral("dep"),
                                QStringLiteral("de"),    QStringLiteral("d"),     QStringLiteral("dog"),
                                QStringLiteral("do"),    QStringLiteral("dO")};
        for (const QString &query : typed) {
            s.type(query);
            QStringList fresh;
            for (const ChatSession &item : sessions) {
                if (item.matchesSearch(query))
                    fresh.append(item.title);
            }
            QCOMPARE(s.titles(), fresh);
            for (int row = 0; row < s.model().rowCount(); ++row)
                QCOMPARE(s.model().snippet(row), s.model().session(row).searchSnippet(query, 42));
        }
    }

    void paintedFillFollowsTheRule()
    {
        Sidebar s;
        const QList<ChatSession> sessions = searchSessions().mid(0, 2);
        s.setSessions(sessions, sessions.at(0).id);
        QVERIFY(s.show());
        QImage image(s.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(s.role(&ThemePalette::sidebar));
        s.viewport()->render(&image, {}, {}, QWidget::DrawChildren);
        // A spot inside the selected entry where nothing but its fill is drawn.
        const QPoint spot(s.geometry(0).trash.center().x(), s.geometry(0).entry.top() + 3);
        QImage expected(1, 1, QImage::Format_ARGB32_Premultiplied);
        expected.fill(s.role(&ThemePalette::sidebar));
        QPainter(&expected).fillRect(0, 0, 1, 1, s.role(&ThemePalette::accent, 0.18));
        QCOMPARE(image.pixelColor(spot).rgba(), expected.pixelColor(0, 0).rgba());
        const QPoint plain(s.geometry(1).trash.center().x(), s.geometry(1).entry.top() + 3);
        QCOMPARE(image.pixelColor(plain).rgba(), s.role(&ThemePalette::sidebar).rgba());
    }

    void followsTheTheme()
    {
        Sidebar s;
        const QList<ChatSession> sessions = searchSessions().mid(0, 2);
        s.setSessions(sessions, sessions.at(0).id);
        QVERIFY(s.show());
        const QColor noir = s.delegate().rowBackground(s.model(), 0);
        QVERIFY(s.theme.store.setOption(AppThemeOption::light));
        QVERIFY(s.role(&ThemePalette::accent, 0.18) != noir);
        QTRY_COMPARE(s.delegate().rowBackground(s.model(), 0), s.role(&ThemePalette::accent, 0.18));
        QTRY_COMPARE(s.sidebar->countLabel()->palette().color(QPalette::WindowText), s.role(&ThemePalette::textMuted));
        QTRY_COMPARE(s.sidebar->searchField()->lineEdit()->palette().color(QPalette::PlaceholderText),
                     s.role(&ThemePalette::textMuted));
    }

    void badInput()
    {
        Sidebar s;
        QList<ChatSession> sessions;
        // One message of 5 MB with the hit at its very end.
        sessions.append(session(QStringLiteral("Huge"), {user(QString(5 * 1024 * 1024, u'x') + QStringLiteral(" tail"))}));
        // Titles of emoji and combining marks.
        sessions.append(session(QStringLiteral("👩\u200d👩\u200d👧").repeated(40), {user(QStringLiteral("family"))}));
        sessions.append(session(QStringLiteral("e\u0301\u0323").repeated(80), {}));
        for (int i = 0; i < 2000; ++i)
            sessions.append(session(QStringLiteral("Session %1").arg(i), {user(QStringLiteral("message %1").arg(i))}));
        s.setSessions(sessions, sessions.at(0).id);
        QVERIFY(s.show());
        QCOMPARE(s.countText(), QStringLiteral("2003"));
        QCOMPARE(s.model().contextTotal(0), qint64(24000));
        QCOMPARE((ContextUsage{s.model().contextTotal(0), ChatSession::maxContextChars}.percentText()),
                 QStringLiteral("25%"));

        s.type(QStringLiteral("TAIL"));
        QCOMPARE(s.titles(), QStringList{QStringLiteral("Huge")});
        QCOMPARE(s.model().snippet(0), std::optional(QStringLiteral("You: …") + QString(41, u'x') + QStringLiteral(" tail")));
        s.type(QStringLiteral("message 1999"));
        QCOMPARE(s.titles(), QStringList{QStringLiteral("Session 1999")});
        s.type(QString());

        // The whole list is there; the last entry scrolls into view.
        QCOMPARE(s.model().rowCount(), 2003);
        s.list().scrollToBottom();
        QTRY_VERIFY(s.viewport()->rect().intersects(s.list().itemRect(2002)));
        // Elided titles keep whole characters: never half a cluster.
        for (int row : {1, 2}) {
            const QFontMetrics metrics(QELTTheme::bodyFont());
            const QString shown = metrics.elidedText(s.model().session(row).title, Qt::ElideRight,
                                                     s.geometry(row).title.width(), Qt::TextSingleLine);
            QVERIFY(shown.endsWith(u'…'));
            const QString kept = shown.chopped(1);
            QVERIFY(s.model().session(row).title.startsWith(kept));
            QCOMPARE(text::graphemesForward(s.model().session(row).title, 0, text::graphemeCount(kept)), kept.size());
        }
        QImage image(s.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        s.viewport()->render(&image);
    }
};

QTEST_MAIN(TestSidebar)
#include "tst_sidebar.moc"
