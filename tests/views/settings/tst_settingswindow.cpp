// The preferences window: its place over the main window (a pure rule, then
// the real window offscreen), its title, size and tabs, and the statuses it
// refreshes when shown.
#include "support/gui/AppFixture.h"
#include "support/gui/Settle.h"
#include "theme/ThemeStore.h"
#include "views/settings/SettingsView.h"
#include "views/shell/WindowCentring.h"
#include "views/shell/SettingsWindow.h"

#include <QScreen>
#include <QTabWidget>
#include <QSignalSpy>
#include <QTest>

using namespace qelt;
using namespace qelt::test;

using OptionalRect = std::optional<QRect>;
using OptionalPoint = std::optional<QPoint>;
Q_DECLARE_METATYPE(OptionalRect)
Q_DECLARE_METATYPE(OptionalPoint)

namespace {

QJsonObject healthyBody()
{
    return {{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("gateway"), QStringLiteral("ready")},
            {QStringLiteral("chat_provider"), QStringLiteral("openrouter")},
            {QStringLiteral("openrouter_configured"), true}};
}

struct Preferences : AppFixture
{
    Preferences()
        : AppFixture([](AppStateHarness &harness) {
              harness.gateway.replyJson("GET", "/health", 200, healthyBody());
              harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray());
          })
    {
    }

    SettingsWindow *open()
    {
        app->openPreferences();
        SettingsWindow *window = app->settingsWindow();
        return QTest::qWaitForWindowExposed(window) ? window : nullptr;
    }

    // Where the window belongs now, worked out from the same facts.
    OptionalPoint expectedOrigin(SettingsWindow *window) const
    {
        return centredWindowOrigin(window->frameGeometry().size(), {app->mainWindow().frameGeometry()},
                                   window->screen()->availableGeometry());
    }
};

} // namespace

class TestSettingsWindow : public QObject
{
    Q_OBJECT

private slots:
    void centring_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QList<QRect>>("others");
        QTest::addColumn<OptionalRect>("screen");
        QTest::addColumn<OptionalPoint>("expected");

        const QSize preferences(720, 700);
        const QRect screen(0, 0, 1920, 1080);
        QTest::newRow("anchor 799 wide: the screen") << preferences << QList<QRect>{{100, 100, 799, 600}}
                                                     << OptionalRect(screen) << OptionalPoint(QPoint(600, 190));
        QTest::newRow("anchor 800 wide: the anchor") << preferences << QList<QRect>{{100, 100, 800, 600}}
                                                     << OptionalRect(screen) << OptionalPoint(QPoint(140, 50));
        QTest::newRow("first wide window wins")
            << preferences << QList<QRect>{{0, 0, 400, 300}, {1000, 300, 900, 700}, {0, 0, 1900, 1000}}
            << OptionalRect(screen) << OptionalPoint(QPoint(1090, 300));
        QTest::newRow("main window at the left edge")
            << preferences << QList<QRect>{{-300, 100, 1000, 700}} << OptionalRect(screen)
            << OptionalPoint(QPoint(12, 100));
        QTest::newRow("main window at the right edge")
            << preferences << QList<QRect>{{1500, 100, 1000, 700}} << OptionalRect(screen)
            << OptionalPoint(QPoint(1920 - 720 - 12, 100));
        QTest::newRow("taller than the screen: top 12 below its top")
            << preferences << QList<QRect>{} << OptionalRect(QRect(0, 30, 1280, 600))
            << OptionalPoint(QPoint(280, 42));
        QTest::newRow("wider than the screen: right edge 12 inside")
            << preferences << QList<QRect>{} << OptionalRect(QRect(0, 0, 700, 1000))
            << OptionalPoint(QPoint(700 - 720 - 12, 150));
        QTest::newRow("second screen with a panel on top")
            << preferences << QList<QRect>{{1920, 32, 1280, 900}} << OptionalRect(QRect(1920, 32, 1280, 992))
            << OptionalPoint(QPoint(2200, 132));
        QTest::newRow("no screen: the anchor, unclamped")
            << preferences << QList<QRect>{{-500, -500, 1000, 800}} << OptionalRect()
            << OptionalPoint(QPoint(-360, -450));
        QTest::newRow("no screen and no anchor: left alone")
            << preferences << QList<QRect>{{0, 0, 799, 800}} << OptionalRect() << OptionalPoint();
    }

    void centring()
    {
        QFETCH(QSize, size);
        QFETCH(QList<QRect>, others);
        QFETCH(OptionalRect, screen);
        QFETCH(OptionalPoint, expected);
        QCOMPARE(centredWindowOrigin(size, others, screen), expected);
    }

    void windowHasItsTitleSizeAndTabsAndSitsOverTheMainWindow()
    {
        Preferences prefs;
        QVERIFY(prefs.show());
        SettingsWindow *window = prefs.open();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Preferences"));
        QCOMPARE(window->size(), QSize(720, 700));
        QCOMPARE(window->minimumSize(), window->maximumSize());

        QTabWidget *tabs = window->view()->tabs();
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i) {
            titles.append(tabs->tabText(i));
            QVERIFY(!tabs->tabIcon(i).isNull());
        }
        QCOMPARE(titles, QStringList({QStringLiteral("General"), QStringLiteral("Subscription"),
                                      QStringLiteral("System Prompt"), QStringLiteral("Models"), QStringLiteral("MCP"),
                                      QStringLiteral("Appearance")}));
        QCOMPARE(tabs->currentIndex(), 0);

        const OptionalPoint expected = prefs.expectedOrigin(window);
        QVERIFY(expected);
        QTRY_COMPARE(window->frameGeometry().topLeft(), *expected);
    }

    void themeChangeBringsTheWindowBackOverTheMainWindow()
    {
        Preferences prefs;
        QVERIFY(prefs.show());
        SettingsWindow *window = prefs.open();
        QVERIFY(window);
        const OptionalPoint expected = prefs.expectedOrigin(window);
        QTRY_COMPARE(window->frameGeometry().topLeft(), *expected);

        window->move(*expected + QPoint(40, 30));
        window->setWindowTitle(QStringLiteral("QELT Settings"));
        QCOMPARE(window->frameGeometry().topLeft(), *expected + QPoint(40, 30));
        QSignalSpy stepped(window, &SettingsWindow::windowChromeApplied);
        QVERIFY(prefs.app->theme().setOption(AppThemeOption::sand));
        // The step waits for the next turn of the event loop.
        QCOMPARE(stepped.count(), 0);
        QVERIFY(stepped.wait());
        QCOMPARE(window->frameGeometry().topLeft(), *expected);
        QCOMPARE(window->windowTitle(), QStringLiteral("Preferences"));
    }

    void themeChangeWhileHiddenLeavesTheWindowAlone()
    {
        Preferences prefs;
        QVERIFY(prefs.show());
        SettingsWindow *window = prefs.open();
        QVERIFY(window);
        window->hide();
        QSignalSpy stepped(window, &SettingsWindow::windowChromeApplied);
        QVERIFY(prefs.app->theme().setOption(AppThemeOption::light));
        QVERIFY(settle(prefs.state()));
        QCOMPARE(stepped.count(), 0);
    }

    void showingRefreshesTheCacheTheStoreAndTheKey()
    {
        Preferences prefs;
        QVERIFY(prefs.show());
        prefs.harness.finishCacheWrites();
        QFile cache(prefs.state().localSessionsURL());
        QVERIFY(cache.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(cache.write(QByteArray(600000, ' ')) == 600000);
        cache.close();
        prefs.harness.gateway.clearRequests();

        QVERIFY(prefs.open());
        // At once, not after a request.
        QCOMPARE(prefs.state().sessionCacheLabel(), QStringLiteral("586 KB"));
        const auto asked = [&](const QByteArray &path) {
            for (const FakeGateway::Request &request : prefs.harness.gateway.requests()) {
                if (request.path == path)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY(asked("/v1/store/status"));
        QTRY_VERIFY(asked("/v1/settings/openrouter-key"));
    }
};

QTEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
