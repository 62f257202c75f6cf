// The application shell against the real state and the fake gateway: menus,
// toolbar, banner, flyout, preferences window, tray item and title.
#define QTEST_QPA_MOUSE_HANDLING

#include "QELTApp.h"
#include "models/appstate/AppState.h"
#include "support/GatewayRequests.h"
#include "support/gui/AppFixture.h"
#include "support/gui/Settle.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/MainWindow.h"
#include "views/kit/HoverHelpBubble.h"
#include "views/kit/ToolTipText.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainToolbar.h"
#include "views/shell/OpenRouterBanner.h"
#include "views/shell/SettingsWindow.h"
#include "views/shell/StatusBarController.h"
#include "views/shell/ToolFlyoutPanel.h"
#include "views/learning/LearningView.h"
#include "views/tools/LogAnalysisView.h"

#include <QAbstractButton>
#include <QAction>
#include <QJsonObject>
#include <QMenu>
#include <QScreen>
#include <QSplitter>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace qelt;
using namespace qelt::test;

namespace {

QJsonObject healthBody(bool openRouterConfigured)
{
    return {{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("gateway"), QStringLiteral("ready")},
            {QStringLiteral("chat_provider"), QStringLiteral("openrouter")},
            {QStringLiteral("openrouter_configured"), openRouterConfigured}};
}

// The application, with lookups of the shell's controls.
struct Shell : AppFixture
{
    using AppFixture::AppFixture;

    ContentView &content() const { return *window().content(); }
    template<typename T = QAbstractButton>
    T *find(const QString &name) const
    {
        return window().findChild<T *>(name);
    }
    QAction *action(const QString &name) const { return window().findChild<QAction *>(name); }
};

bool sessionWriteSent(const FakeGateway &gateway)
{
    for (const auto &request : gateway.requests()) {
        if (request.method != "GET" && request.path.startsWith("/v1/sessions"))
            return true;
    }
    return false;
}

bool sessionWriteStarted(const StartedRequests &started)
{
    for (const auto &[method, path] : started.all()) {
        if (method != "GET" && path.startsWith("/v1/sessions"))
            return true;
    }
    return false;
}

} // namespace

class TestShell : public QObject
{
    Q_OBJECT

private slots:
    void newSessionShortcutCreatesAndSelectsWithoutUploading()
    {
        Shell shell;
        QVERIFY(shell.show());
        shell.harness.gateway.clearRequests();
        const StartedRequests started(shell.state());
        const qsizetype before = shell.state().sessions().size();
        for (int round = 1; round <= 2; ++round) {
            QTest::keySequence(&shell.window(), QKeySequence(Qt::CTRL | Qt::Key_N));
            QCOMPARE(shell.state().sessions().size(), before + round);
            QCOMPARE(shell.state().selectedSessionID(), shell.state().sessions().first().id);
            QVERIFY(shell.state().sessions().first().messages.isEmpty());
        }
        // An empty new session is never sent to the gateway, not even a turn later.
        QVERIFY(settle(shell.state()));
        QVERIFY(!sessionWriteStarted(started));
        QVERIFY(!sessionWriteSent(shell.harness.gateway));
    }

    void aboutMenuAndWordmarkToggleAbout()
    {
        Shell shell;
        QVERIFY(shell.show());
        QAction *about = shell.action(QStringLiteral("menu.about"));
        QVERIFY(about);
        about->trigger();
        QCOMPARE(shell.state().activeToolPanel(), ToolPanel::about);
        about->trigger();
        QCOMPARE(shell.state().activeToolPanel(), std::nullopt);

        auto *wordmark = shell.find(QStringLiteral("toolbar.wordmark"));
        QTest::mouseClick(wordmark, Qt::LeftButton);
        QCOMPARE(shell.state().activeToolPanel(), ToolPanel::about);
        QTest::mouseClick(wordmark, Qt::LeftButton);
        QCOMPARE(shell.state().activeToolPanel(), std::nullopt);

        // With another panel open, both switch to About.
        shell.state().openToolPanel(ToolPanel::learning);
        about->trigger();
        QCOMPARE(shell.state().activeToolPanel(), ToolPanel::about);
        shell.state().openToolPanel(ToolPanel::learning);
        QTest::mouseClick(wordmark, Qt::LeftButton);
        QCOMPARE(shell.state().activeToolPanel(), ToolPanel::about);
    }

    void bannerFollowsHealth_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("banner");
        QTest::newRow("ready without key") << 0 << true << true;
        QTest::newRow("ready with key") << 1 << true << false;
        QTest::newRow("gateway not listening") << 2 << false << false;
    }

    void bannerFollowsHealth()
    {
        QFETCH(int, answer);
        QFETCH(bool, ready);
        QFETCH(bool, banner);
        Shell shell([answer](AppStateHarness &harness) {
            if (answer == 2) {
                QVERIFY(harness.settings().setBool(QStringLiteral("qelt.soloMode"), false));
                QVERIFY(harness.settings().setString(QStringLiteral("qelt.gatewayURL"),
                                                     QStringLiteral("http://127.0.0.1:9")));
            } else {
                harness.gateway.replyJson("GET", "/health", 200, healthBody(answer == 1));
            }
        });
        QVERIFY(shell.show());
        QSignalSpy checked(&shell.state(), &AppState::healthChanged);
        QCoro::waitFor(shell.state().refreshHealth(false));
        QCOMPARE(shell.state().gatewayReady(), ready);
        QCOMPARE(shell.content().banner()->isVisible(), banner);

        // A key configured later takes the banner away at once.
        if (banner) {
            shell.state().openRouterConfigured = true;
            QVERIFY(!shell.content().banner()->isVisible());
        }
    }

    void bannerOpensPreferences()
    {
        Shell shell([](AppStateHarness &harness) {
            harness.gateway.replyJson("GET", "/health", 200, healthBody(false));
        });
        QVERIFY(shell.show());
        QTRY_VERIFY(shell.content().banner()->isVisible());
        QTest::mouseClick(shell.find(QStringLiteral("banner.openPreferences")), Qt::LeftButton);
        QVERIFY(shell.app->settingsWindow());
        QTRY_VERIFY(shell.app->settingsWindow()->isVisible());
    }

    void toolbarButtonsCarryTheirHelp()
    {
        Shell shell;
        QVERIFY(shell.show());
        QCOMPARE(MainToolbar::tools().size(), 5);
        for (const auto &tool : MainToolbar::tools()) {
            auto *button = shell.find(QString::fromLatin1(tool.objectName));
            QVERIFY2(button, tool.objectName);
            QCOMPARE(button->accessibleName(), tool.title);
            QCOMPARE(button->toolTip(), plainTextToolTip(hoverHelpText(tool.title, tool.detail)));
            QVERIFY(!button->icon().isNull());
        }
        // The Quit bubble has no detail, so it shows its title alone.
        QCOMPARE(hoverHelpText(QStringLiteral("Quit QELT"), QString()), QStringLiteral("Quit QELT"));
    }

    void quitButtonShutsDownBeforeQuitting()
    {
        Shell shell;
        QVERIFY(shell.show());
        QTest::mouseClick(shell.find(QStringLiteral("toolbar.quit")), Qt::LeftButton);
        const int stop = shell.indexInLog(QStringLiteral("gateway.stop"));
        const int quit = shell.indexInLog(QStringLiteral("app.requestQuit"));
        QVERIFY2(stop >= 0 && quit > stop, qPrintable(shell.harness.log->join(QLatin1Char(','))));
    }

    void windowFitsTheScreen()
    {
        Shell shell;
        const QSize available = shell.window().screen()->availableSize();
        const QSize least = shell.window().minimumSizeHint();
        // 1280 x 800 where there is room, the screen's size where there is
        // not, never below the content's minimum.
        QVERIFY(shell.window().width() <= std::max({std::min(1280, available.width()), least.width()}));
        QVERIFY(shell.window().height() <= std::max({std::min(800, available.height()), least.height()}));
        QVERIFY(shell.content().width() >= ContentView::kMinimumSize.width());
        QVERIFY(shell.content().height() >= ContentView::kMinimumSize.height());
    }

    void flyoutTakesWidthFromTheSplitView_data()
    {
        QTest::addColumn<bool>("narrow");
        QTest::newRow("roomy window") << false;
        QTest::newRow("window at its minimum") << true;
    }

    void flyoutTakesWidthFromTheSplitView()
    {
        QFETCH(bool, narrow);
        Shell shell;
        shell.window().resize(narrow ? shell.window().minimumSizeHint() : QSize(1280, 800));
        QVERIFY(shell.show());
        QSplitter *splitter = shell.content().splitter();
        const int full = splitter->width();
        const int windowWidth = shell.window().width();
        auto *learning = shell.find(QStringLiteral("toolbar.learning"));

        QTest::mouseClick(learning, Qt::LeftButton);
        QCOMPARE(shell.state().activeToolPanel(), ToolPanel::learning);
        ToolFlyoutPanel *panel = shell.content().flyout()->panel();
        QTRY_VERIFY(!shell.content().flyout()->isAnimating());
        // The last frame's width reaches the split view with the next layout
        // pass. Even at the window's minimum the split view gives it up: the
        // window keeps its width.
        QCOMPARE(shell.window().width(), windowWidth);
        QTRY_COMPARE(splitter->width(), full - kToolPanelFlyoutWidth);
        if (narrow)
            QCOMPARE(splitter->widget(0)->width(), ContentView::kSidebarMinimum);
        QVERIFY(qobject_cast<LearningView *>(panel->screen()));
        // The panel sits beside the split view, never over it.
        const QRect panelRect(panel->mapTo(&shell.window(), QPoint()), panel->size());
        const QRect splitRect(splitter->mapTo(&shell.window(), QPoint()), splitter->size());
        QVERIFY(!panelRect.intersects(splitRect));

        // Learning a second time closes it and the split view takes the width back.
        QTest::mouseClick(learning, Qt::LeftButton);
        QCOMPARE(shell.state().activeToolPanel(), std::nullopt);
        QTRY_COMPARE(splitter->width(), shell.content().width());
        QTRY_VERIFY(!panel->isVisible());
        QCOMPARE(shell.content().minimumWidth(), ContentView::kMinimumSize.width());
        QCOMPARE(shell.window().width(), windowWidth);
    }

    void flyoutHairlineLetsClicksThrough()
    {
        Shell shell;
        QVERIFY(shell.show());
        shell.state().openToolPanel(ToolPanel::learning);
        ToolFlyoutPanel *panel = shell.content().flyout()->panel();
        QTRY_VERIFY(!shell.content().flyout()->isAnimating());
        // The last frame's place reaches the panel with the next layout pass.
        QTRY_COMPARE(panel->mapTo(&shell.window(), QPoint()).x() + kToolPanelFlyoutWidth, shell.window().width());
        QWidget *screen = panel->screen();

        struct PressCounter : QObject
        {
            int presses = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                presses += event->type() == QEvent::MouseButtonPress;
                return false;
            }
        } counter;
        screen->installEventFilter(&counter);
        QTest::mouseClick(shell.window().windowHandle(), Qt::LeftButton, {},
                          panel->mapTo(&shell.window(), QPoint(0, 200)));
        QCOMPARE(counter.presses, 1);
    }

    void flyoutSwitchesToANewScreenAndEscapeCloses()
    {
        Shell shell;
        QVERIFY(shell.show());
        QTest::mouseClick(shell.find(QStringLiteral("toolbar.learning")), Qt::LeftButton);
        ToolFlyoutPanel *panel = shell.content().flyout()->panel();
        QPointer<QWidget> first = panel->screen();
        QVERIFY(first);

        QTest::mouseClick(shell.find(QStringLiteral("toolbar.logAnalysis")), Qt::LeftButton);
        QCOMPARE(shell.state().activeToolPanel(), ToolPanel::logAnalysis);
        QVERIFY(!first); // the old screen is gone, the new one starts afresh
        QVERIFY(qobject_cast<LogAnalysisView *>(panel->screen()));
        QVERIFY(panel->isVisible());

        // Back to Learning gives a new Learning screen, not the first one.
        shell.state().openToolPanel(ToolPanel::learning);
        QVERIFY(qobject_cast<LearningView *>(panel->screen()));

        QTest::keyClick(&shell.window(), Qt::Key_Escape);
        QCOMPARE(shell.state().activeToolPanel(), std::nullopt);

        // A screen's own close button closes it too.
        shell.state().openToolPanel(ToolPanel::modelPopularity);
        QTRY_VERIFY(!shell.content().flyout()->isAnimating());
        QTest::mouseClick(panel->screen()->findChild<QAbstractButton *>(QStringLiteral("toolPanel.close")),
                          Qt::LeftButton);
        QCOMPARE(shell.state().activeToolPanel(), std::nullopt);
    }

    void preferencesOpenOneWindowThatFollowsTheTheme()
    {
        Shell shell;
        QVERIFY(shell.show());
        QTest::mouseClick(shell.find(QStringLiteral("toolbar.preferences")), Qt::LeftButton);
        QPointer<SettingsWindow> settings = shell.app->settingsWindow();
        QVERIFY(settings && settings->isVisible());
        shell.state().applicationEvents().requestOpenPreferences();
        shell.action(QStringLiteral("menu.preferences"))->trigger();
        QCOMPARE(shell.app->settingsWindow(), settings.data());

        const auto windowColour = [&] { return settings->palette().color(QPalette::Window); };
        QVERIFY(shell.app->theme().setOption(AppThemeOption::light));
        // Widgets take a new application palette on the next event-loop turn.
        QTRY_COMPARE(windowColour(), qtPalette(shell.app->theme().palette()).color(QPalette::Window));
        QVERIFY(windowColour().lightness() > 160);
        QVERIFY(shell.app->theme().setOption(AppThemeOption::noir));
        QTRY_VERIFY(windowColour().lightness() < 96);
        // System follows the desktop.
        QVERIFY(shell.app->theme().setOption(AppThemeOption::system));
        shell.appearance->dark = false;
        shell.appearance->flip();
        QTRY_VERIFY(windowColour().lightness() < 96);
        shell.appearance->flip();
        QTRY_VERIFY(windowColour().lightness() > 160);
    }

    void trayItemFollowsTheSetting()
    {
        Shell shell;
        QCOMPARE(shell.tray->created, 0);
        shell.state().showInMenuBar = true; // before the window: nothing yet
        QCOMPARE(shell.tray->created, 0);
        QVERIFY(shell.show());
        QCOMPARE(shell.tray->created, 1);
        QCOMPARE(shell.tray->lastToolTip, QStringLiteral("QELT"));
        QVERIFY(!shell.tray->lastIconNull);
        QCOMPARE(shell.tray->lastActionTexts,
                 QStringList({QStringLiteral("Open QELT"), QStringLiteral("Preferences…"), QString(),
                              QStringLiteral("Quit QELT")}));
        QCOMPARE(shell.tray->lastShortcuts,
                 QList<QKeySequence>({QKeySequence(), QKeySequence(Qt::CTRL | Qt::Key_Comma), QKeySequence(),
                                      QKeySequence(Qt::CTRL | Qt::Key_Q)}));
        QMenu *firstMenu = shell.tray->menu();

        StatusBarController &controller = shell.app->statusBar();
        controller.setEnabled(true);
        QCOMPARE(shell.tray->created, 1);
        shell.state().showInMenuBar = false;
        QCOMPARE(shell.tray->removed, 1);
        controller.setEnabled(false);
        QCOMPARE(shell.tray->removed, 1);
        shell.state().showInMenuBar = true;
        QCOMPARE(shell.tray->created, 2);
        QVERIFY(shell.tray->menu() != firstMenu || firstMenu == nullptr);
    }

    void closingTheWindowQuitsUnlessATrayItemCanBringItBack()
    {
        {
            Shell shell;
            QVERIFY(shell.show());
            shell.window().close();
            QVERIFY(shell.indexInLog(QStringLiteral("app.requestQuit")) >= 0);
        }
        Shell shell;
        QVERIFY(shell.show());
        shell.state().showInMenuBar = true;
        shell.window().close();
        QVERIFY(!shell.window().isVisible());
        QCOMPARE(shell.indexInLog(QStringLiteral("app.requestQuit")), -1);
        // "Open QELT" brings it back.
        shell.tray->menu()->actions().first()->trigger();
        QVERIFY(shell.window().isVisible());
    }

    void trayEntriesOpenPreferencesAndQuit()
    {
        Shell shell;
        QVERIFY(shell.show());
        shell.state().showInMenuBar = true;
        const QList<QAction *> entries = shell.tray->menu()->actions();
        entries[1]->trigger();
        QVERIFY(shell.app->settingsWindow() && shell.app->settingsWindow()->isVisible());
        entries[3]->trigger();
        QVERIFY(shell.indexInLog(QStringLiteral("app.requestQuit")) >= 0);
        // The menu's Quit ends the same way.
        shell.harness.log->clear();
        shell.action(QStringLiteral("menu.quit"))->trigger();
        QVERIFY(shell.indexInLog(QStringLiteral("app.requestQuit")) >= 0);
    }

    // Quit and New Session are the application's commands: their keys work
    // while the Preferences window has the focus.
    void commandKeysWorkFromThePreferencesWindow()
    {
        Shell shell;
        QVERIFY(shell.show());
        shell.app->openPreferences();
        QWidget *settings = shell.app->settingsWindow();
        QVERIFY(settings && settings->isVisible());
        settings->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(settings));
        shell.harness.log->clear();

        const qsizetype sessions = shell.state().sessions().size();
        QTest::keyClick(settings, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(shell.state().sessions().size(), sessions + 1);
        QCOMPARE(shell.indexInLog(QStringLiteral("app.requestQuit")), -1);
        QTest::keyClick(settings, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(shell.indexInLog(QStringLiteral("app.requestQuit")) >= 0);
    }

    void quitHookRunsTheShutdown()
    {
        Shell shell;
        QVERIFY(shell.show());
        shell.harness.log->clear();
        // What a real quit emits on its way out of the event loop.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QVERIFY(shell.indexInLog(QStringLiteral("gateway.stop")) >= 0);
    }

    void trayItemWithoutLogoKeepsItsMenu()
    {
        FakeTrayBackend tray;
        StatusBarController controller(tray, QStringLiteral("/nonexistent/qelt-mark.svg"));
        controller.setEnabled(true);
        QCOMPARE(tray.created, 1);
        QVERIFY(tray.lastIconNull);
        QCOMPARE(tray.lastActionTexts.size(), 4);
    }

    void noTrayMeansNoItem()
    {
        FakeTrayBackend tray;
        tray.available = false;
        StatusBarController controller(tray);
        controller.setEnabled(true);
        QCOMPARE(tray.created, 0);
        QVERIFY(!controller.hasItem());
    }

    // A tray that comes after the setting (a panel started later) gets the
    // item without the setting being touched again.
    void trayThatAppearsLaterGetsTheItem()
    {
        FakeTrayBackend tray;
        tray.available = false;
        StatusBarController controller(tray);
        controller.setRetryInterval(std::chrono::milliseconds(20));
        controller.setEnabled(true);
        QVERIFY(controller.isWaitingForTray());
        QTRY_VERIFY(tray.availabilityChecks >= 3);
        QCOMPARE(tray.created, 0);
        controller.setEnabled(true); // asked again while waiting: still one watch, no item
        QCOMPARE(tray.created, 0);

        tray.available = true;
        QTRY_COMPARE(tray.created, 1);
        QVERIFY(controller.hasItem());
        QVERIFY(!controller.isWaitingForTray());
        QCOMPARE(tray.lastActionTexts.size(), 4);
    }

    // Under Wayland a tray can only come through a StatusNotifier watcher
    // that was there from the start: without one nothing looks again.
    void trayIsNotLookedForAgainWhereItCannotCome_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("watcher");
        QTest::addColumn<bool>("waits");
        QTest::newRow("wayland without a watcher") << "wayland" << false << false;
        QTest::newRow("wayland-egl without a watcher") << "wayland-egl" << false << false;
        QTest::newRow("wayland with a watcher") << "wayland" << true << true;
        QTest::newRow("xcb without a watcher") << "xcb" << false << true;
    }
    void trayIsNotLookedForAgainWhereItCannotCome()
    {
        QFETCH(QString, platform);
        QFETCH(bool, watcher);
        QFETCH(bool, waits);
        FakeTrayBackend tray;
        tray.available = false;
        tray.watcher = watcher;
        StatusBarController controller(tray, {}, nullptr, platform);
        controller.setRetryInterval(std::chrono::milliseconds(20));
        controller.setEnabled(true);
        QCOMPARE(controller.isWaitingForTray(), waits);
        QCOMPARE(tray.availabilityChecks, 1);
        if (waits)
            QTRY_VERIFY(tray.availabilityChecks >= 3);
    }

    // While the window is minimised nobody sees a tray appear: the looking
    // stops and starts again, with a look at once, when the window is back.
    void trayIsNotLookedForWhileMinimised()
    {
        FakeTrayBackend tray;
        tray.available = false;
        StatusBarController controller(tray, {}, nullptr, QStringLiteral("xcb"));
        controller.setRetryInterval(std::chrono::milliseconds(20));
        controller.setEnabled(true);
        QVERIFY(controller.isWaitingForTray());

        controller.setWindowMinimised(true);
        QVERIFY(!controller.isWaitingForTray());
        const int checks = tray.availabilityChecks;
        tray.available = true; // comes while minimised: nobody looks
        QCoreApplication::processEvents();
        QCOMPARE(tray.availabilityChecks, checks);
        QCOMPARE(tray.created, 0);

        controller.setWindowMinimised(false);
        QCOMPARE(tray.created, 1);
        QVERIFY(!controller.isWaitingForTray());

        // The window tells the application's controller when it is minimised.
        Shell shell;
        shell.tray->available = false;
        QVERIFY(shell.show());
        shell.app->statusBar().setRetryInterval(std::chrono::milliseconds(20));
        shell.state().showInMenuBar = true;
        QVERIFY(shell.app->statusBar().isWaitingForTray());
        shell.window().setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(!shell.app->statusBar().isWaitingForTray());
    }

    void switchingOffWhileWaitingStopsLooking()
    {
        FakeTrayBackend tray;
        tray.available = false;
        StatusBarController controller(tray);
        controller.setRetryInterval(std::chrono::milliseconds(20));
        controller.setEnabled(true);
        QTRY_VERIFY(tray.availabilityChecks >= 2);
        controller.setEnabled(false);
        QVERIFY(!controller.isWaitingForTray());
        const int checks = tray.availabilityChecks;
        tray.available = true;
        QTest::qWait(150); // several retry intervals: nothing may look or appear
        QCOMPARE(tray.availabilityChecks, checks);
        QCOMPARE(tray.created, 0);
        QCOMPARE(tray.removed, 0);
    }

    // While the item waits for a tray, closing the window still quits.
    void closingWhileWaitingForATrayQuits()
    {
        Shell shell;
        shell.tray->available = false;
        QVERIFY(shell.show());
        shell.state().showInMenuBar = true;
        QVERIFY(shell.app->statusBar().isWaitingForTray());
        shell.window().close();
        QVERIFY(shell.indexInLog(QStringLiteral("app.requestQuit")) >= 0);
    }

    void windowShowsNoTitleOfItsOwn()
    {
        Shell shell;
        QVERIFY(shell.show());
        QCOMPARE(shell.window().windowTitle(), QString());
        QCOMPARE(shell.window().accessibleName(), QStringLiteral("QELT"));
        QVERIFY(shell.window().minimumSizeHint().width() >= 980 || shell.content().minimumWidth() == 980);
        shell.window().setWindowTitle(QStringLiteral("Something else"));
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&shell.window(), &activate);
        QCOMPARE(shell.window().windowTitle(), QString());
        QVERIFY(!shell.window().windowIcon().isNull());
    }
};

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
