// Without a mouse: Tab and Shift+Tab walk the main window, every preference
// tab, the tool flyouts and the sheets in reading order; each stop shows that
// it has the focus by pixels that differ 3:1 from what they were and shows
// whole in its scrolling views, in dark and light themes alike; every text
// shown cut can be read whole in its tooltip; Escape closes what it opens.
#include "QELTApp.h"
#include "models/appstate/AppState.h"
#include "support/gui/AppFixture.h"
#include "support/gui/PaintedTexts.h"
#include "support/gui/PaneFixture.h"
#include "theme/ThemeStore.h"
#include "views/MainWindow.h"
#include "views/catalog/FilterChip.h"
#include "views/catalog/OpenRouterModelBrowserView.h"
#include "views/chat/input/AttachmentChip.h"
#include "views/chat/input/InputBarView.h"
#include "views/chat/input/ModelMenuButton.h"
#include "views/chat/input/PromptField.h"
#include "views/chat/input/SlashPalette.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/FocusContrast.h"
#include "views/kit/FocusRing.h"
#include "views/kit/Popover.h"
#include "views/settings/SettingsView.h"
#include "views/settings/mcp/MCPServerEditorView.h"
#include "views/settings/mcp/MCPServerRow.h"
#include "views/settings/mcp/MCPSettingsTab.h"
#include "views/shell/ChatDetailView.h"
#include "views/shell/ContentView.h"
#include "views/shell/SettingsWindow.h"
#include "views/shell/ToolFlyoutPanel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QFocusFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>

using namespace qelt;
using namespace qelt::test;

namespace {

QString describe(const QWidget *widget)
{
    return widget ? QStringLiteral("%1 (%2)").arg(widget->objectName(), widget->metaObject()->className())
                  : QStringLiteral("nothing");
}

// Where two stops sit in what a person reads. Inside one scrolling view,
// in its content's coordinates, which do not move as the view scrolls;
// else where they show in `root`, a stop inside a scrolling view of its own
// standing where that view is.
std::pair<QRect, QRect> readingRects(const QWidget *first, const QWidget *second, const QWidget *root)
{
    const QWidget *frame = root;
    for (const QWidget *around = first->parentWidget(); around && around != root; around = around->parentWidget()) {
        const auto *area = qobject_cast<const QScrollArea *>(around);
        const QWidget *content = area ? area->widget() : nullptr;
        if (content && content->isAncestorOf(first) && content->isAncestorOf(second)) {
            frame = content;
            break;
        }
    }
    const auto place = [frame](const QWidget *stop) {
        const QWidget *shown = stop;
        for (const QWidget *around = stop->parentWidget(); around && around != frame; around = around->parentWidget()) {
            if (qobject_cast<const QAbstractScrollArea *>(around))
                shown = around;
        }
        return QRect(shown->mapTo(frame, QPoint()), shown->size());
    };
    return {place(first), place(second)};
}

// `next` comes after `previous` in reading order: on a later line, or on the
// same line further right.
bool readsAfter(const QRect &previous, const QRect &next)
{
    const bool sameLine = next.top() < previous.bottom() && previous.top() < next.bottom();
    if (sameLine)
        return next.left() >= previous.left();
    return next.top() >= previous.top();
}

bool takesTab(const QWidget *widget, const QWidget *root)
{
    return root->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled()
           && widget->isVisibleTo(root->window()) && !widget->focusProxy();
}

// The first stop inside `root` in the window's focus chain.
QWidget *firstStop(QWidget *root)
{
    for (QWidget *widget = root->nextInFocusChain(); widget != root; widget = widget->nextInFocusChain()) {
        if (takesTab(widget, root))
            return widget;
    }
    return nullptr;
}

// Where `stop` is not seen whole (or, when it is larger than a view, not
// at all) in a scrolling view around it or in its window; empty when it is.
QString outOfSight(const QWidget *stop)
{
    const auto fits = [](const QRect &shown, const QRect &view) {
        const bool small = shown.width() <= view.width() && shown.height() <= view.height();
        return small ? view.contains(shown) : view.intersects(shown);
    };
    for (const QWidget *around = stop->parentWidget(); around; around = around->parentWidget()) {
        const auto *area = qobject_cast<const QAbstractScrollArea *>(around);
        if (!area || !area->viewport()->isAncestorOf(stop))
            continue;
        const QRect shown(stop->mapTo(area->viewport(), QPoint()), stop->size());
        if (!fits(shown, area->viewport()->rect()))
            return QStringLiteral("%1 lies at (%2, %3) %4x%5 in %6's view of %7x%8")
                .arg(describe(stop))
                .arg(shown.x())
                .arg(shown.y())
                .arg(shown.width())
                .arg(shown.height())
                .arg(describe(area))
                .arg(area->viewport()->width())
                .arg(area->viewport()->height());
    }
    const QWidget *window = stop->window();
    const QRect shown(stop->mapTo(window, QPoint()), stop->size());
    if (!fits(shown, window->rect()))
        return QStringLiteral("%1 lies outside its window").arg(describe(stop));
    return {};
}

// Gives `start` the focus, then presses `key` until the focus leaves `root`
// or comes back round; returns the stops in order, `start` first. Each stop
// the key reaches must be in sight.
QList<QWidget *> walk(QWidget *start, const QWidget *root, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    QList<QWidget *> stops;
    start->setFocus(Qt::TabFocusReason);
    if (!start->hasFocus())
        return stops;
    stops.append(start);
    for (int press = 0; press < 300; ++press) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        QWidget *now = QApplication::focusWidget();
        if (!now || !root->isAncestorOf(now) || stops.contains(now))
            break;
        const QString away = outOfSight(focusRingHost(now));
        if (!away.isEmpty()) {
            QTest::qFail(qPrintable(QStringLiteral("after a key press, ") + away), __FILE__, __LINE__);
            break;
        }
        stops.append(now);
    }
    return stops;
}

// How many pixels differ by 3:1 between two grabs of one control.
int changedBy3to1(const QImage &one, const QImage &other)
{
    const QImage a = one.convertToFormat(QImage::Format_RGB32);
    const QImage b = other.convertToFormat(QImage::Format_RGB32);
    if (a.size() != b.size())
        return 0;
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (focuscontrast::contrast(QColor(a.pixel(x, y)), QColor(b.pixel(x, y))) >= 3.0)
                ++changed;
        }
    }
    return changed;
}

// Every text under `root` shown cut has its whole text in its tooltip and
// its accessible description: labels of the kit and whatever else paints a
// text with an ellipsis, rows of lists too.
void verifyCutTextsReadWhole(QWidget *root, const QString &where, QStringList *shownCut = nullptr)
{
    const QStringList faults = cutTextsNotReadWhole(root, shownCut);
    QVERIFY2(faults.isEmpty(), qPrintable(where + QStringLiteral(": ") + faults.join(QStringLiteral("; "))));
    for (const ElidedLabel *label : root->findChildren<ElidedLabel *>()) {
        if (!label->isVisibleTo(root->window()) || label->fullText().isEmpty())
            continue;
        // Wrapping may break a line anywhere: only what is left out counts.
        static const QRegularExpression space(QStringLiteral("\\s"));
        if (QString(label->displayedText()).remove(space) == QString(label->fullText()).remove(space))
            continue;
        QVERIFY2(label->toolTip().contains(label->fullText().toHtmlEscaped())
                     && label->accessibleDescription().contains(label->fullText()),
                 qPrintable(QStringLiteral("%1: %2 shows \"%3\" of \"%4\", its tooltip reads \"%5\"")
                                .arg(where, describe(label), label->displayedText(), label->fullText(),
                                     label->toolTip())));
    }
}

// Tab walks `root` in reading order and Shift+Tab walks it back; the stops
// in order go to `stops`.
void verifyOrder(QWidget *root, const QString &where, QList<QWidget *> *stops = nullptr)
{
    QWidget *first = firstStop(root);
    QVERIFY2(first, qPrintable(where + QStringLiteral(": nothing takes the focus")));
    const QList<QWidget *> forward = walk(first, root, Qt::Key_Tab);
    QVERIFY2(!forward.isEmpty(), qPrintable(where + QStringLiteral(": the first stop, %1, takes no focus; %2 has it")
                                                        .arg(describe(first), describe(QApplication::focusWidget()))));
    for (qsizetype i = 1; i < forward.size(); ++i) {
        const auto [previous, next] = readingRects(forward[i - 1], forward[i], root);
        QVERIFY2(readsAfter(previous, next),
                 qPrintable(QStringLiteral("%1: %2 comes after %3").arg(where, describe(forward[i]),
                                                                         describe(forward[i - 1]))));
    }
    QList<QWidget *> backward = walk(forward.last(), root, Qt::Key_Backtab, Qt::ShiftModifier);
    std::reverse(backward.begin(), backward.end());
    QCOMPARE(backward, forward);
    if (stops)
        *stops = forward;
}

void verifyFocusShows(const QList<QWidget *> &stops, QWidget *root, const QString &where);

// Tab walks `root` in reading order, Shift+Tab walks it back, and each stop
// shows its focus.
void verifyWalk(QWidget *root, const QString &where, QList<QWidget *> *stops = nullptr)
{
    QList<QWidget *> forward;
    verifyOrder(root, where, &forward);
    if (stops)
        *stops = forward;
    if (QTest::currentTestFailed())
        return;

    verifyFocusShows(forward, root, where);
}

// Each of `stops` shows whole once it has the focus, and looks different
// with it than without it: pixels along its edge at least (half a one-pixel
// ring) change by 3:1. Texts shown cut read whole in their tooltips.
void verifyFocusShows(const QList<QWidget *> &stops, QWidget *root, const QString &where)
{
    QWidget *elsewhere = root->window();
    for (QWidget *stop : stops) {
        QWidget *control = focusRingHost(stop);
        stop->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(stop->hasFocus());
        const QString away = outOfSight(control);
        QVERIFY2(away.isEmpty(), qPrintable(where + QStringLiteral(": ") + away));
        const QImage focused = control->grab().toImage();
        stop->clearFocus();
        elsewhere->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(!stop->hasFocus());
        const QImage plain = control->grab().toImage();
        const int changed = changedBy3to1(focused, plain);
        const int ring = int((control->width() + control->height()) * focused.devicePixelRatio());
        QVERIFY2(changed >= ring, qPrintable(QStringLiteral("%1: %2 shows its focus by %3 pixels that change by 3:1, "
                                                            "want %4")
                                                 .arg(where, describe(stop))
                                                 .arg(changed)
                                                 .arg(ring)));
    }
    verifyCutTextsReadWhole(root, where);
}

const QList<AppThemeOption> kThemes{AppThemeOption::noir, AppThemeOption::light, AppThemeOption::sand};

// Opens Preferences; null unless it becomes the active window.
SettingsWindow *openPreferences(AppFixture &app)
{
    app.app->openPreferences();
    SettingsWindow *settings = app.app->settingsWindow();
    return settings && QTest::qWaitForWindowActive(settings) ? settings : nullptr;
}

void addThemeRows()
{
    QTest::addColumn<int>("theme");
    for (const AppThemeOption theme : kThemes)
        QTest::addRow("%s", qPrintable(rawValue(theme))) << int(theme);
}

// A session whose transcript is longer than the window, every reply with
// its copy button.
void chatAtLength(AppState &state)
{
    ChatSession session = ChatSession::fresh();
    for (int turn = 0; turn < 6; ++turn) {
        ChatMessage prompt;
        prompt.role = ChatMessage::Role::user;
        prompt.content = QStringLiteral("Question %1: how do tides work?").arg(turn);
        ChatMessage reply;
        reply.role = ChatMessage::Role::assistant;
        reply.content = QStringLiteral("The moon pulls the sea. ").repeated(40);
        session.messages.append(prompt);
        session.messages.append(reply);
    }
    state.sessions = QList<ChatSession>{session};
    state.selectedSessionID = session.id;
}

const QString kLongModel = QStringLiteral("experimental-labs/an-unusually-long-model-name-with-a-context-window-of-"
                                          "one-million-tokens-preview");
const QString kLongName = QStringLiteral("Experimental Labs: An Unusually Long Model Name With A Context Window Of "
                                         "One Million Tokens (preview, free tier)");

// Texts longer than any place they show in: the chosen model, the catalog
// and the weekly rankings, a session's title and the footer's notices.
void longTexts(AppState &state)
{
    QList<OpenRouterCatalogModelDTO> catalog;
    QList<OpenRouterWeeklyRankingDTO> rankings;
    for (int i = 0; i < 4; ++i) {
        OpenRouterCatalogModelDTO model;
        model.id = kLongModel + QString::number(i);
        model.name = kLongName + QString::number(i);
        model.promptPer1k = 0.0125;
        model.completionPer1k = 0.05;
        catalog.append(model);
        OpenRouterWeeklyRankingDTO ranked;
        ranked.rank = i + 1;
        ranked.id = model.id;
        ranked.name = model.name;
        ranked.promptPer1k = model.promptPer1k;
        ranked.completionPer1k = model.completionPer1k;
        rankings.append(ranked);
    }
    state.openRouterCatalog = catalog;
    state.openRouterWeeklyRankings = rankings;
    state.modelCatalog = QStringList{catalog.first().id, catalog.last().id};
    state.selectModel(catalog.first().id);
    chatAtLength(state);
    QList<ChatSession> sessions = state.sessions();
    sessions.first().title = QStringLiteral("A question about the tides, the moon and why the sea rises twice a day "
                                            "on some coasts and once on others");
    state.sessions = sessions;
    state.lastError = QStringLiteral("A message longer than the gateway's limit of 32000 tokens was not sent; "
                                     "shorten it or start a new session.");
    state.localGuardrailStatusMessage = QStringLiteral("Session hard budget $0.50 would be exceeded by this request "
                                                       "<b>estimate</b>; raise the cap in Preferences.");
}

} // namespace

class TestKeyboardWalk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // As the application does; the pane-only tests have no application.
        installFocusRules();
    }

    void mainWindow_data() { addThemeRows(); }
    // Tab from the first stop round the whole window: the toolbar, the
    // sidebar, the transcript and its copy buttons, the input bar.
    void mainWindow()
    {
        QFETCH(int, theme);
        AppFixture app;
        (void)app.app->theme().setOption(AppThemeOption(theme));
        chatAtLength(app.state());
        app.window().resize(1024, 700);
        QVERIFY(app.show());
        QWidget *root = &app.window();
        QWidget *first = firstStop(root);
        QVERIFY(first);
        const QList<QWidget *> stops = walk(first, root, Qt::Key_Tab);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(stops.size() > 5);
        const auto reached = [&stops](const char *className) {
            return std::any_of(stops.begin(), stops.end(),
                               [className](const QWidget *stop) { return stop->inherits(className); });
        };
        QVERIFY(reached("qelt::MessageListView"));
        verifyFocusShows(stops, root, QStringLiteral("main window"));
    }

    // With texts longer than their places, whatever shows cut reads whole:
    // in the window at a wide and a narrow width, the slash palette, the
    // catalog sheet with its weekly box, the popularity panel, each tab of
    // Preferences and the MCP server editor.
    void longTextsReadWhole_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1400;
        QTest::newRow("narrow") << 720;
    }
    void longTextsReadWhole()
    {
        QFETCH(int, width);
        AppFixture app;
        longTexts(app.state());
        MCPServerConfig server;
        server.name = kLongName;
        server.url = QStringLiteral("https://mcp.example.test/") + kLongModel + QStringLiteral("/mcp");
        app.state().addCustomMCPServer(server);
        app.window().resize(width, 700);
        QVERIFY(app.show());
        QWidget *window = &app.window();
        // Each place shows some of the long texts cut, so each is tried.
        const auto cutIn = [](const QStringList &shown, const QString &whole) {
            return std::any_of(shown.begin(), shown.end(), [&whole](const QString &text) {
                return text.contains(QChar(0x2026)) && whole.startsWith(text.section(QChar(0x2026), 0, 0).left(12));
            });
        };
        InputBarView *bar = window->findChild<InputBarView *>();
        QStringList cut;
        verifyCutTextsReadWhole(window, QStringLiteral("main window"), &cut);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(cutIn(cut, app.state().sessions().first().title), qPrintable(cut.join(u'|')));
        QVERIFY2(cutIn(cut, bar->modelMenu()->fullLabel()), qPrintable(cut.join(u'|')));

        app.state().openToolPanel(ToolPanel::modelPopularity);
        QTRY_VERIFY(!app.window().content()->flyout()->isAnimating());
        cut.clear();
        verifyCutTextsReadWhole(app.window().content()->flyout()->panel(), QStringLiteral("popularity"), &cut);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(cutIn(cut, kLongModel), qPrintable(cut.join(u'|')));
        app.state().activeToolPanel = std::nullopt;
        QTRY_VERIFY(!app.window().content()->flyout()->isAnimating());

        bar->prompt()->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(bar->prompt(), QStringLiteral("/"));
        QTRY_VERIFY(bar->slashPalette()->isVisible());
        cut.clear();
        verifyCutTextsReadWhole(window, QStringLiteral("slash palette"), &cut);
        if (QTest::currentTestFailed())
            return;
        const QList<SlashCommand> commands = bar->slashPalette()->rows();
        QVERIFY2(std::any_of(commands.begin(), commands.end(),
                             [&](const SlashCommand &command) { return cutIn(cut, command.summary); }),
                 qPrintable(cut.join(u'|')));
        QTest::keyClick(bar->prompt(), Qt::Key_Escape);

        bar->modelMenu()->openBrowser();
        QPointer<QDialog> sheet = bar->modelMenu()->browser();
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        auto *browser = qobject_cast<OpenRouterModelBrowserView *>(sheet.data());
        QTest::mouseClick(browser->weeklyToggle(), Qt::LeftButton);
        QTRY_VERIFY(browser->showsWeeklyRankings());
        cut.clear();
        verifyCutTextsReadWhole(sheet, QStringLiteral("model browser"), &cut);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(cutIn(cut, kLongModel) && cutIn(cut, kLongName), qPrintable(cut.join(u'|')));
        sheet->reject();
        QTRY_VERIFY(!sheet);

        SettingsWindow *settings = openPreferences(app);
        QVERIFY(settings);
        QTabWidget *tabs = settings->view()->tabs();
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            verifyCutTextsReadWhole(settings, tabs->tabText(tab));
            if (QTest::currentTestFailed())
                return;
        }
        tabs->setCurrentIndex(4);
        auto *mcp = qobject_cast<MCPSettingsTab *>(tabs->currentWidget());
        QVERIFY(mcp);
        mcp->openEditor(MCPEditorTarget::edit(server.id));
        QTRY_VERIFY(mcp->editor());
        QVERIFY(QTest::qWaitForWindowExposed(mcp->editor()));
        verifyCutTextsReadWhole(mcp->editor(), QStringLiteral("MCP server editor"));
        if (QTest::currentTestFailed())
            return;
    }

    void mcpEditor_data() { addThemeRows(); }
    void mcpEditor()
    {
        QFETCH(int, theme);
        AppFixture app;
        (void)app.app->theme().setOption(AppThemeOption(theme));
        QVERIFY(app.show());
        SettingsWindow *settings = openPreferences(app);
        QVERIFY(settings);
        QTabWidget *tabs = settings->view()->tabs();
        tabs->setCurrentIndex(4);
        auto *mcp = qobject_cast<MCPSettingsTab *>(tabs->currentWidget());
        QVERIFY(mcp);
        mcp->openEditor(MCPEditorTarget::newServer());
        QTRY_VERIFY(mcp->editor());
        QPointer<QDialog> editor = mcp->editor();
        editor->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(editor));
        QTRY_VERIFY(editor->isAncestorOf(QApplication::focusWidget()));
        verifyWalk(editor, QStringLiteral("MCP server editor"));
    }

    // On a screen 700 pixels high a title bar leaves Preferences 660 or
    // less: every tab still walks, each stop scrolled into sight.
    void preferencesAt660_data()
    {
        QTest::addColumn<int>("tab");
        for (int tab = 0; tab < 6; ++tab)
            QTest::addRow("tab %d", tab) << tab;
    }
    void preferencesAt660()
    {
        QFETCH(int, tab);
        // A 30-pixel title bar on a 1024x700 screen.
        const QSize fitted = SettingsWindow::fittedSize(QRect(0, 0, 1024, 700), QSize(0, 30));
        QVERIFY2(fitted.height() <= 660, qPrintable(QString::number(fitted.height())));
        AppFixture app;
        QVERIFY(app.show());
        SettingsWindow *settings = openPreferences(app);
        QVERIFY(settings);
        QVERIFY(settings->layout()->minimumSize().height() <= 660);
        settings->setFixedSize(SettingsWindow::kSize.width(), 660);
        QTRY_COMPARE(settings->height(), 660);
        QTabWidget *tabs = settings->view()->tabs();
        QVERIFY(tabs->geometry().bottom() < settings->height());
        tabs->setCurrentIndex(tab);
        QList<QWidget *> stops;
        verifyOrder(tabs->currentWidget(), tabs->tabText(tab), &stops);
        if (QTest::currentTestFailed())
            return;
        // From the tab bar into a page scrolled to its end.
        for (QAbstractScrollArea *area : tabs->currentWidget()->findChildren<QAbstractScrollArea *>())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        if (auto *area = qobject_cast<QAbstractScrollArea *>(tabs->currentWidget()))
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        tabs->tabBar()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tabs->tabBar(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), stops.first());
        QCOMPARE(outOfSight(focusRingHost(stops.first())), QString());
    }

    void preferenceTabs_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<int>("tab");
        for (const AppThemeOption theme : kThemes) {
            for (int tab = 0; tab < 6; ++tab)
                QTest::addRow("%s, tab %d", qPrintable(rawValue(theme)), tab) << int(theme) << tab;
        }
    }
    void preferenceTabs()
    {
        QFETCH(int, theme);
        QFETCH(int, tab);
        AppFixture app;
        (void)app.app->theme().setOption(AppThemeOption(theme));
        QVERIFY(app.show());
        SettingsWindow *settings = openPreferences(app);
        QVERIFY(settings);
        QTabWidget *tabs = settings->view()->tabs();
        tabs->setCurrentIndex(tab);
        verifyWalk(tabs->currentWidget(), tabs->tabText(tab));
    }

    void flyouts_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<int>("panel");
        for (const AppThemeOption theme : kThemes) {
            for (const ToolPanel panel :
                 {ToolPanel::learning, ToolPanel::modelPopularity, ToolPanel::logAnalysis, ToolPanel::about})
                QTest::addRow("%s, %s", qPrintable(rawValue(theme)), qPrintable(rawValue(panel)))
                    << int(theme) << int(panel);
        }
    }
    void flyouts()
    {
        QFETCH(int, theme);
        QFETCH(int, panel);
        AppFixture app;
        (void)app.app->theme().setOption(AppThemeOption(theme));
        QVERIFY(app.show());
        app.state().openToolPanel(ToolPanel(panel));
        ToolFlyoutPanel *flyout = app.window().content()->flyout()->panel();
        QTRY_VERIFY(!app.window().content()->flyout()->isAnimating());
        verifyWalk(flyout->screen(), rawValue(ToolPanel(panel)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(app.state().activeToolPanel(), std::nullopt);
    }

    // A server of one's own shows Docs, Edit and Check: each is a stop, in
    // that order, after its switch and key. A managed server has no Edit.
    void mcpServerRow()
    {
        AppFixture app;
        MCPServerConfig server;
        server.name = QStringLiteral("Team tools");
        server.url = QStringLiteral("https://mcp.example.test/mcp");
        server.docsURL = QStringLiteral("https://docs.example.test/");
        app.state().addCustomMCPServer(server);
        app.state().setMCPEnabled(true);
        QVERIFY(app.show());
        SettingsWindow *settings = openPreferences(app);
        QVERIFY(settings);
        QTabWidget *tabs = settings->view()->tabs();
        tabs->setCurrentIndex(4);
        QList<QWidget *> stops;
        verifyWalk(tabs->currentWidget(), tabs->tabText(4), &stops);
        if (QTest::currentTestFailed())
            return;
        const auto stopsIn = [&stops](const QWidget *row) {
            QStringList names;
            for (const QWidget *stop : std::as_const(stops)) {
                if (row->isAncestorOf(stop))
                    names.append(stop->objectName());
            }
            return names;
        };
        QStringList managed, custom;
        for (const MCPServerRow *row : tabs->currentWidget()->findChildren<MCPServerRow *>()) {
            if (row->serverID() == server.id)
                custom = stopsIn(row);
            else if (row->serverID() == MCPServerConfig::kNmapPresetId)
                managed = stopsIn(row);
        }
        QCOMPARE(custom, (QStringList{"mcp.enabled", "mcp.key", "mcp.docs", "mcp.edit", "mcp.check"}));
        QCOMPARE(managed, (QStringList{"mcp.enabled", "mcp.docs", "mcp.check"}));
    }

    void modelBrowserSheet_data()
    {
        QTest::addColumn<int>("theme");
        for (const AppThemeOption theme : kThemes)
            QTest::addRow("%s", qPrintable(rawValue(theme))) << int(theme);
    }
    // The sheet opens with the focus in its search field, walks in reading
    // order and closes on Escape from wherever the focus is.
    void modelBrowserSheet()
    {
        QFETCH(int, theme);
        AppFixture app;
        (void)app.app->theme().setOption(AppThemeOption(theme));
        QVERIFY(app.show());
        ModelMenuButton *menu = app.window().findChild<InputBarView *>()->modelMenu();
        menu->openBrowser();
        QPointer<QDialog> sheet = menu->browser();
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        auto *browser = qobject_cast<OpenRouterModelBrowserView *>(sheet.data());
        QVERIFY(browser);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(browser->searchField()));
        QList<QWidget *> stops;
        verifyWalk(sheet, QStringLiteral("model browser"), &stops);
        if (QTest::currentTestFailed())
            return;
        // The title row's Cancel reads first, the search right after it.
        QVERIFY(stops.size() > 2);
        QCOMPARE(stops[0], static_cast<QWidget *>(browser->cancelButton()));
        QCOMPARE(stops[1], static_cast<QWidget *>(browser->searchField()));
        // With the weekly box open its rows come between the status row and the list.
        browser->weeklyToggle()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_VERIFY(browser->showsWeeklyRankings());
        verifyOrder(sheet, QStringLiteral("model browser with the weekly box"));
        if (QTest::currentTestFailed())
            return;
        browser->chip(RouteCategory::coding)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!menu->browser());
        QTRY_VERIFY(!sheet);
    }

    // The routing-analysis sheet: the focus is inside it once it opens, Tab
    // walks it in reading order, and Escape closes it, which the state hears.
    void routingAnalysisSheet()
    {
        AppFixture app;
        QVERIFY(app.show());
        ChatDetailView *chat = app.window().findChild<ChatDetailView *>();
        app.state().showRoutingAnalysis = true;
        QTRY_VERIFY(chat->routingSheet());
        QPointer<QDialog> sheet = chat->routingSheet();
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QTRY_VERIFY(sheet->isAncestorOf(QApplication::focusWidget()));
        QList<QWidget *> stops;
        verifyWalk(sheet, QStringLiteral("routing analysis"), &stops);
        if (QTest::currentTestFailed())
            return;
        stops.last()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!app.state().showRoutingAnalysis());
        QTRY_VERIFY(!sheet);
    }

    // The input bar wraps in a narrow column: "Web" under the mode picker,
    // the model menu and Send under the prompt. Tab follows what shows, top
    // to bottom and left to right, at every width and back again, and every
    // stop shows its focus, an attachment's remove button too.
    void inputBarFollowsItsWrapping_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("scrollButton");
        QTest::addColumn<bool>("attachment");
        QTest::addColumn<int>("theme");
        const int noir = int(AppThemeOption::noir);
        for (const int width : {200, 240, 300, 360, 420, 520, 700})
            QTest::addRow("%d px", width) << width << false << false << noir;
        for (const int width : {200, 300, 420, 520})
            QTest::addRow("%d px, scroll button", width) << width << true << false << noir;
        for (const AppThemeOption theme : kThemes) {
            for (const int width : {240, 520})
                QTest::addRow("%d px, scroll button, attachment, %s", width, qPrintable(rawValue(theme)))
                    << width << true << true << int(theme);
        }
    }
    void inputBarFollowsItsWrapping()
    {
        QFETCH(int, width);
        QFETCH(bool, scrollButton);
        QFETCH(bool, attachment);
        QFETCH(int, theme);
        constexpr int kWide = 1000;
        PaneFixture pane;
        (void)pane.theme.store.setOption(AppThemeOption(theme));
        if (attachment) {
            PendingAttachment file;
            file.filename = QStringLiteral("notes.txt");
            file.mimeType = QStringLiteral("text/plain");
            file.data = QByteArrayLiteral("notes");
            pane.state.pendingAttachments = QList<PendingAttachment>{file};
        }
        // A column of the given width, as narrow as the chat pane lets it be.
        QWidget column;
        InputBarView &bar = *new InputBarView(pane.context, &column);
        bar.setScrollToBottomShown(scrollButton);
        // As tall as the bar wants at that width, once its rows have wrapped.
        const auto resizeTo = [&column, &bar](int to) {
            return QTest::qWaitFor([&column, &bar, to] {
                const int height = qMax(bar.sizeHint().height(), bar.heightForWidth(to));
                if (bar.size() == QSize(to, height))
                    return true;
                column.resize(kWide, qMax(column.height(), height));
                bar.setGeometry(0, 0, to, height);
                return false;
            });
        };
        QVERIFY(resizeTo(kWide));
        column.show();
        QVERIFY(QTest::qWaitForWindowActive(&column));
        const auto verifyAt = [&](int at) {
            QVERIFY(resizeTo(at));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const QString where = QStringLiteral("input bar at %1 px").arg(at);
            QList<QWidget *> stops;
            verifyWalk(&bar, where, &stops);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(stops.contains(bar.prompt()) && stops.contains(bar.modelMenu()), qPrintable(where));
            for (const AttachmentChip *chip : bar.attachmentChips())
                QVERIFY2(stops.contains(chip->removeButton()), qPrintable(where));
        };
        verifyAt(kWide);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!bar.trailingIsBelowPrompt());
        verifyAt(width);
        if (QTest::currentTestFailed())
            return;
        if (width <= 240)
            QVERIFY(bar.trailingIsBelowPrompt());
        verifyAt(kWide);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!bar.trailingIsBelowPrompt());
    }

    // The ring comes with the keyboard and goes with the mouse: a click
    // takes it away, focus from a click shows none, the next Tab brings it
    // back on the control it reaches.
    void ringOnlyForTheKeyboard()
    {
        ThemeFixture theme;
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *first = new QLineEdit(&window);
        auto *second = new QPushButton(QStringLiteral("Second"), &window);
        column->addWidget(first);
        column->addWidget(second);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const auto ringOn = [&window]() -> QWidget * {
            for (QFocusFrame *ring : window.findChildren<QFocusFrame *>()) {
                if (ring->isVisible())
                    return ring->parentWidget();
            }
            return nullptr;
        };
        first->setFocus(Qt::MouseFocusReason);
        QVERIFY(first->hasFocus());
        QCOMPARE(ringOn(), nullptr);
        QTest::keyClick(first, Qt::Key_Tab);
        QVERIFY(second->hasFocus());
        QCOMPARE(ringOn(), second);
        QTest::mouseClick(first, Qt::LeftButton);
        QVERIFY(first->hasFocus());
        QCOMPARE(ringOn(), nullptr);
        QTest::keyClick(first, Qt::Key_Tab);
        QCOMPARE(ringOn(), second);
    }

    // However the focus arrives, each scrolling view round the control, an
    // inner one inside an outer one too, scrolls it into sight.
    void focusScrollsIntoSight_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addRow("tab") << int(Qt::TabFocusReason);
        QTest::addRow("back tab") << int(Qt::BacktabFocusReason);
        QTest::addRow("shortcut") << int(Qt::ShortcutFocusReason);
        QTest::addRow("program") << int(Qt::OtherFocusReason);
    }
    void focusScrollsIntoSight()
    {
        QFETCH(int, reason);
        QWidget window;
        auto *outer = new QScrollArea(&window);
        outer->setWidgetResizable(true);
        auto *outerContent = new QWidget;
        auto *outerColumn = new QVBoxLayout(outerContent);
        QList<QPushButton *> buttons;
        for (int i = 0; i < 30; ++i) {
            buttons.append(new QPushButton(QString::number(i)));
            outerColumn->addWidget(buttons.last());
        }
        auto *inner = new QScrollArea;
        inner->setWidgetResizable(true);
        inner->setFixedHeight(120);
        auto *innerContent = new QWidget;
        auto *innerColumn = new QVBoxLayout(innerContent);
        for (int i = 0; i < 20; ++i)
            innerColumn->addWidget(new QPushButton(QStringLiteral("inner %1").arg(i)));
        inner->setWidget(innerContent);
        outerColumn->addWidget(inner);
        outer->setWidget(outerContent);
        (new QVBoxLayout(&window))->addWidget(outer);
        window.resize(300, 260);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        const QList<QPushButton *> innerButtons = innerContent->findChildren<QPushButton *>();
        for (QWidget *target : {static_cast<QWidget *>(buttons.at(25)), static_cast<QWidget *>(innerButtons.last()),
                                static_cast<QWidget *>(buttons.first()), static_cast<QWidget *>(innerButtons.first())}) {
            target->setFocus(Qt::FocusReason(reason));
            QVERIFY(target->hasFocus());
            QCOMPARE(outOfSight(target), QString());
        }
    }

    void escapeClosesAPopover()
    {
        ThemeFixture theme;
        QWidget window;
        auto *anchor = new QPushButton(QStringLiteral("Open"), &window);
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Popover popover(theme.store);
        auto *column = new QVBoxLayout(&popover);
        auto *inside = new QPushButton(QStringLiteral("Inside"), &popover);
        column->addWidget(inside);
        popover.showBelow(anchor);
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        inside->setFocus();
        QSignalSpy closed(&popover, &Popover::closed);
        QTest::keyClick(inside, Qt::Key_Escape);
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!popover.isVisible());
    }
};

QTEST_MAIN(TestKeyboardWalk)
#include "tst_keyboardwalk.moc"
