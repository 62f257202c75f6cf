// The General tab of the preferences, in the real window over the real state
// and the fake gateway: what each control shows, what it calls and stores,
// and what it does with bad input.
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "support/gui/AppFixture.h"
#include "support/gui/Settle.h"
#include "theme/ThemeStore.h"
#include "views/kit/Stepper.h"
#include "views/kit/ThemeColor.h"
#include "views/settings/general/BudgetCapGrid.h"
#include "views/settings/general/FullWidthTemperatureSlider.h"
#include "views/settings/general/GeneralSettingsTab.h"
#include "views/settings/SettingsView.h"
#include "views/shell/SettingsWindow.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace qelt;
using namespace qelt::test;

namespace {

QJsonObject healthyBody()
{
    return {{QStringLiteral("status"), QStringLiteral("ok")},
            {QStringLiteral("gateway"), QStringLiteral("ready")},
            {QStringLiteral("chat_provider"), QStringLiteral("openrouter")},
            {QStringLiteral("openrouter_configured"), true}};
}

QJsonObject storeStatus(bool ready, const QString &message)
{
    return {{QStringLiteral("ready"), ready},
            {QStringLiteral("engine"), QStringLiteral("sqlite")},
            {QStringLiteral("path"), QStringLiteral("data/qelt.db")},
            {QStringLiteral("absolute_path"), QStringLiteral("/var/lib/qelt/data/qelt.db")},
            {QStringLiteral("exists"), true},
            {QStringLiteral("writable"), true},
            {QStringLiteral("retention"), 500},
            {QStringLiteral("counts"), QJsonObject()},
            {QStringLiteral("total"), 12},
            {QStringLiteral("message"), message},
            {QStringLiteral("size_bytes"), 2048}};
}

int requestsFor(const FakeGateway &gateway, const QByteArray &method, const QByteArray &path)
{
    int count = 0;
    for (const FakeGateway::Request &request : gateway.requests())
        count += request.method == method && request.path == path;
    return count;
}

// How far the brightest or darkest pixel stands from the most common one
// (the background), in grey levels.
int contrast(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    int widest = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        widest = std::max(widest, std::abs(qGray(it.key()) - qGray(background)));
    return widest;
}

// The application with the preferences open on the General tab.
struct General : AppFixture
{
    explicit General(const std::function<void(AppStateHarness &)> &setup = {})
        : AppFixture([setup](AppStateHarness &harness) {
              harness.gateway.replyJson("GET", "/health", 200, healthyBody());
              harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray());
              harness.gateway.replyJson("GET", "/v1/store/status", 200, storeStatus(true, QStringLiteral("Store OK")));
              harness.gateway.replyJson("GET", "/v1/settings/openrouter-key", 200,
                                        QJsonObject{{QStringLiteral("configured"), true},
                                                    {QStringLiteral("required"), true},
                                                    {QStringLiteral("masked_key"), QStringLiteral("sk-or-…abcd")}});
              if (setup)
                  setup(harness);
          })
    {
    }

    bool open()
    {
        app->openPreferences();
        window = app->settingsWindow();
        if (!window || !QTest::qWaitForWindowExposed(window))
            return false;
        tab = window->findChild<GeneralSettingsTab *>();
        return tab && tab->isVisible();
    }

    template<typename T = QWidget>
    T *find(const char *name) const
    {
        T *found = window->findChild<T *>(QLatin1String(name));
        if (!found)
            qWarning("no %s", name);
        return found;
    }

    UserDefaults &defaults() const { return state().defaults(); }
    int healthChecks() const { return requestsFor(harness.gateway, "GET", "/health"); }
    int ensures() const { return int(harness.log->count(QStringLiteral("gateway.ensureRunning"))); }
    QColor colour(ThemeColor::Role role) const { return app->theme().palette().*role; }

    // The pixels of `widget` as the window shows them.
    QImage shot(QWidget *widget) const
    {
        tab->ensureWidgetVisible(widget);
        if (!settle(state()))
            qFatal("the tab did not come to rest");
        return window->grab(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())).toImage();
    }

    SettingsWindow *window = nullptr;
    GeneralSettingsTab *tab = nullptr;
};

} // namespace

class TestGeneralTab : public QObject
{
    Q_OBJECT

private slots:
    void vozeModeIsSavedForEachChangeButNotForTheFirstShowing()
    {
        General general;
        QVERIFY(general.state().soloMode());
        const int ensuresBefore = general.ensures();
        QVERIFY(general.open());
        // The window's and the tab's key refreshes come after the turn on
        // which a save would have started.
        QTRY_VERIFY(requestsFor(general.harness.gateway, "GET", "/v1/settings/openrouter-key") >= 2);
        QCOMPARE(general.ensures(), ensuresBefore);

        auto *solo = general.find<QCheckBox>("general.soloMode");
        QVERIFY(solo->isChecked());
        const int checksBefore = general.healthChecks();
        solo->click();
        QVERIFY(!general.state().soloMode());
        QCOMPARE(general.defaults().storedBool(QStringLiteral("qelt.soloMode")), std::optional<bool>(false));
        // Other checks may run meanwhile (the application becoming active).
        QTRY_VERIFY(general.healthChecks() >= checksBefore + 1);
        QCOMPARE(general.ensures(), ensuresBefore);

        solo->click();
        QCOMPARE(general.defaults().storedBool(QStringLiteral("qelt.soloMode")), std::optional<bool>(true));
        QTRY_COMPARE(general.ensures(), ensuresBefore + 1);
        // The check after the local gateway's start; a second save would
        // have asked for the gateway on the same turn as the first.
        const int checksAfterOff = general.healthChecks();
        QTRY_VERIFY(general.healthChecks() > checksAfterOff);
        QCOMPARE(general.ensures(), ensuresBefore + 1);
    }

    void gatewayURLIsLiveAsTypedAndStoredAtTheCheck_data()
    {
        QTest::addColumn<bool>("byReturn");
        QTest::newRow("Check connection") << false;
        QTest::newRow("Return in the field") << true;
    }

    void gatewayURLIsLiveAsTypedAndStoredAtTheCheck()
    {
        QFETCH(bool, byReturn);
        FakeGateway other;
        other.replyJson("GET", "/health", 200, healthyBody());
        General general([](AppStateHarness &harness) {
            QVERIFY(harness.settings().setBool(QStringLiteral("qelt.soloMode"), false));
            QVERIFY(harness.settings().setString(QStringLiteral("qelt.gatewayURL"), harness.gateway.baseUrl()));
        });
        QVERIFY(general.open());
        const QString stored = general.harness.gateway.baseUrl();
        auto *field = general.find<QLineEdit>("general.gatewayURL");
        QCOMPARE(field->text(), stored);

        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QStringLiteral("h"));
        QCOMPARE(general.state().gatewayURL(), QStringLiteral("h"));
        QTest::keyClicks(field, other.baseUrl().mid(1));
        QCOMPARE(general.state().gatewayURL(), other.baseUrl());
        QCOMPARE(general.defaults().string(QStringLiteral("qelt.gatewayURL")), std::optional<QString>(stored));
        QCOMPARE(requestsFor(other, "GET", "/health"), 0);

        if (byReturn)
            QTest::keyClick(field, Qt::Key_Return);
        else
            general.find<QPushButton>("general.checkConnection")->click();
        QCOMPARE(general.defaults().string(QStringLiteral("qelt.gatewayURL")), std::optional<QString>(other.baseUrl()));
        QTRY_COMPARE(requestsFor(other, "GET", "/health"), 1);
    }

    void apiRootStoresTheTextAsTypedAndPressesNoButton()
    {
        General general;
        QVERIFY(general.open());
        auto *field = general.find<QLineEdit>("general.apiRoot");
        QCOMPARE(field->text(), QString());
        const QString key = QStringLiteral("qelt.apiRoot");

        // Stored once typing pauses.
        QTest::keyClicks(field, QStringLiteral("/"));
        QTRY_COMPARE(general.defaults().string(key), std::optional<QString>(QStringLiteral("/")));
        QTest::keyClicks(field, QStringLiteral("srv/qelt api "));
        QCOMPARE(general.state().apiRoot(), QStringLiteral("/srv/qelt api "));

        QSignalSpy checked(general.find<QPushButton>("general.checkConnection"), &QPushButton::clicked);
        QSignalSpy deleted(general.find<QPushButton>("general.deleteAllSessions"), &QPushButton::clicked);
        const std::optional<QString> storedURL = general.defaults().string(QStringLiteral("qelt.gatewayURL"));
        // Return ends the edit: stored at once.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(general.defaults().string(key), std::optional<QString>(QStringLiteral("/srv/qelt api ")));
        QCOMPARE(checked.count(), 0);
        QCOMPARE(deleted.count(), 0);
        QCOMPARE(general.defaults().string(QStringLiteral("qelt.gatewayURL")), storedURL);
        QVERIFY(general.window->isVisible());

        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTRY_COMPARE(general.defaults().string(key), std::optional<QString>(QString()));
    }

    void apiRootShowsWhatIsStored()
    {
        General general([](AppStateHarness &harness) {
            QVERIFY(harness.settings().setString(QStringLiteral("qelt.apiRoot"), QStringLiteral("  ~/src/qelt-api")));
        });
        QVERIFY(general.open());
        QCOMPARE(general.find<QLineEdit>("general.apiRoot")->text(), QStringLiteral("  ~/src/qelt-api"));
    }

    void startupAndTrayTogglesStoreTheirKeys_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::newRow("startup") << QStringLiteral("general.openLastSession")
                                 << QStringLiteral("qelt.openLastSessionOnStartup");
        QTest::newRow("tray") << QStringLiteral("general.showInTray") << QStringLiteral("qelt.showInMenuBar");
    }

    void startupAndTrayTogglesStoreTheirKeys()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        General general;
        QVERIFY(general.open());
        const auto property = [&] {
            return key.contains(QLatin1String("MenuBar")) ? general.state().showInMenuBar()
                                                          : general.state().openLastSessionOnStartup();
        };
        auto *box = general.window->findChild<QCheckBox *>(name);
        QVERIFY(box && !box->isChecked() && !property());
        box->click();
        QVERIFY(property());
        QCOMPARE(general.defaults().storedBool(key), std::optional<bool>(true));
        box->click();
        QVERIFY(!property());
        QCOMPARE(general.defaults().storedBool(key), std::optional<bool>(false));
    }

    void gatewayStatusFollowsHealth()
    {
        General general;
        QVERIFY(general.open());
        auto *status = general.find<QLabel>("general.gatewayStatus");
        QTRY_COMPARE(status->text(), QStringLiteral("Gateway ready"));
        QCOMPARE(status->palette().color(QPalette::WindowText), general.colour(&ThemePalette::accent));
        general.state().gatewayReady = false;
        QCOMPARE(status->text(), QStringLiteral("Gateway not ready"));
        QCOMPARE(status->palette().color(QPalette::WindowText), general.colour(&ThemePalette::danger));
        general.state().refreshHealth(false);
        QTRY_COMPARE(status->text(), QStringLiteral("Gateway ready"));
    }

    void gatewayManagerMessageIsShownAsItChanges()
    {
        General general;
        QVERIFY(general.open());
        auto *message = general.find<QLabel>("general.gatewayMessage");
        // Nothing said yet: no empty line.
        QVERIFY(!message->isVisible());
        auto *url = general.find<QLineEdit>("general.gatewayURL");
        const int urlTop = url ? url->mapTo(message->window(), QPoint()).y() : 0;
        // The manager says what its launch did through its change signal.
        emit general.harness.gatewayManager->lastMessageChanged(QStringLiteral("Voze gateway started on port 8741"));
        QTRY_VERIFY(message->isVisible());
        QVERIFY(message->height() > 0);
        QCOMPARE(message->accessibleName(), QStringLiteral("Voze gateway started on port 8741"));
        if (url)
            QTRY_VERIFY(url->mapTo(message->window(), QPoint()).y() > urlTop);
        emit general.harness.gatewayManager->lastMessageChanged(QString());
        QTRY_VERIFY(!message->isVisible());
        if (url)
            QTRY_COMPARE(url->mapTo(message->window(), QPoint()).y(), urlTop);
    }

    // "Soft" and "Hard" end where the amounts under them end, clear of the
    // steppers.
    void budgetHeadingsSitOverTheAmounts()
    {
        General general;
        QVERIFY(general.open());
        auto *grid = general.find<BudgetCapGrid>("general.budgetCaps");
        for (const auto &[name, cap] : {std::pair{"general.budgetHeader.soft", BudgetCapGrid::sessionSoft},
                                        std::pair{"general.budgetHeader.hard", BudgetCapGrid::sessionHard}}) {
            auto *heading = grid->findChild<QLabel *>(QLatin1String(name));
            QVERIFY(heading);
            QLabel *amount = grid->amountLabel(cap);
            const int textRight = heading->mapTo(grid, heading->contentsRect().topRight()).x();
            const int amountRight = amount->mapTo(grid, amount->rect().topRight()).x();
            QVERIFY2(std::abs(textRight - amountRight) <= 1, name);
            const QWidget *stepper = grid->stepper(cap);
            QVERIFY(textRight < stepper->mapTo(grid, QPoint()).x());
        }
    }

    void budgetCapsStepInHalfDollarsOneCapAtATime()
    {
        General general([](AppStateHarness &harness) {
            UserDefaults &s = harness.settings();
            QVERIFY(s.setBool(QStringLiteral("qelt.budget.enabled"), true));
            QVERIFY(s.setNumber(QStringLiteral("qelt.budget.sessionHardUsd"), 3));
            QVERIFY(s.setNumber(QStringLiteral("qelt.budget.dailySoftUsd"), 7.5));
            QVERIFY(s.setNumber(QStringLiteral("qelt.budget.dailyHardUsd"), 20));
            QVERIFY(s.setInteger(QStringLiteral("qelt.budget.schemaVersion"), BudgetCaps::kSchemaVersion));
        });
        QVERIFY(general.open());
        auto *grid = general.find<BudgetCapGrid>("general.budgetCaps");
        QLabel *amount = grid->amountLabel(BudgetCapGrid::sessionSoft);
        QWidget *cell = amount->parentWidget();
        QCOMPARE(cell->width(), SettingsView::budgetCapColumnWidth);
        QVERIFY(amount->width() >= 40);
        QVERIFY(amount->alignment() & Qt::AlignRight);
        QCOMPARE(amount->text(), QStringLiteral("Off"));
        QCOMPARE(cell->toolTip(), QStringLiteral("Off — cap disabled"));
        QCOMPARE(grid->amountLabel(BudgetCapGrid::dailySoft)->text(), QStringLiteral("$7.50"));
        QVERIFY(!grid->stepper(BudgetCapGrid::sessionSoft)->decrementButton()->isEnabled());

        QVERIFY(general.defaults().remove(QStringLiteral("qelt.budget.schemaVersion")));
        QTest::mouseClick(grid->stepper(BudgetCapGrid::sessionSoft)->incrementButton(), Qt::LeftButton);
        QCOMPARE(amount->text(), QStringLiteral("$0.50"));
        QCOMPARE(cell->toolTip(), QStringLiteral("$0.50 USD"));
        const BudgetCaps expected{0.5, 3, 7.5, 20};
        QCOMPARE(general.state().budgetCaps(), expected);
        UserDefaults &d = general.defaults();
        QCOMPARE(d.storedNumber(QStringLiteral("qelt.budget.sessionSoftUsd")), std::optional<double>(0.5));
        QCOMPARE(d.storedNumber(QStringLiteral("qelt.budget.sessionHardUsd")), std::optional<double>(3));
        QCOMPARE(d.storedNumber(QStringLiteral("qelt.budget.dailySoftUsd")), std::optional<double>(7.5));
        QCOMPARE(d.storedNumber(QStringLiteral("qelt.budget.dailyHardUsd")), std::optional<double>(20));
        QCOMPARE(d.integerReading(QStringLiteral("qelt.budget.schemaVersion")), 2);

        // Past 0: the arrow is off and a click changes nothing.
        QTest::mouseClick(grid->stepper(BudgetCapGrid::sessionSoft)->decrementButton(), Qt::LeftButton);
        QCOMPARE(amount->text(), QStringLiteral("Off"));
        QTest::mouseClick(grid->stepper(BudgetCapGrid::sessionSoft)->decrementButton(), Qt::LeftButton);
        QCOMPARE(general.state().budgetCaps().sessionSoftUsd, 0.0);

        // Past 100.
        general.state().setBudgetCaps({0, 3, 7.5, 99.5});
        Stepper *top = grid->stepper(BudgetCapGrid::dailyHard);
        QTest::mouseClick(top->incrementButton(), Qt::LeftButton);
        QCOMPARE(grid->amountLabel(BudgetCapGrid::dailyHard)->text(), QStringLiteral("$100.00"));
        QVERIFY(!top->incrementButton()->isEnabled());
        QTest::mouseClick(top->incrementButton(), Qt::LeftButton);
        QCOMPARE(general.state().budgetCaps(), BudgetCaps({0, 3, 7.5, 100}));
    }

    void budgetOffDimsTheGridButNotTodaysSpend()
    {
        General general([](AppStateHarness &harness) {
            QVERIFY(harness.settings().setNumber(QStringLiteral("qelt.budget.sessionSoftUsd"), 2.5));
            QVERIFY(harness.settings().setInteger(QStringLiteral("qelt.budget.schemaVersion"), BudgetCaps::kSchemaVersion));
        });
        QVERIFY(general.open());
        general.state().dailySpendUsd = 1.23456;
        auto *grid = general.find<BudgetCapGrid>("general.budgetCaps");
        auto *spend = general.find<QLabel>("general.dailySpend");
        auto *enabled = general.find<QCheckBox>("general.budgetEnabled");
        QCOMPARE(spend->text(), QStringLiteral("$1.2346"));
        QVERIFY(!enabled->isChecked());
        QVERIFY(!grid->grid()->isEnabled());
        auto *dim = qobject_cast<QGraphicsOpacityEffect *>(grid->grid()->graphicsEffect());
        QVERIFY(dim && dim->isEnabled());
        QCOMPARE(dim->opacity(), 0.45);
        QVERIFY(spend->isEnabled());

        // Input is ignored while off.
        QTest::mouseClick(grid->stepper(BudgetCapGrid::sessionSoft)->incrementButton(), Qt::LeftButton);
        QCOMPARE(general.state().budgetCaps().sessionSoftUsd, 2.5);
        const int capOff = contrast(general.shot(grid->amountLabel(BudgetCapGrid::sessionSoft)));
        const int spendOff = contrast(general.shot(spend));

        enabled->click();
        QVERIFY(general.state().budgetEnabled());
        QCOMPARE(general.defaults().storedBool(QStringLiteral("qelt.budget.enabled")), std::optional<bool>(true));
        QVERIFY(grid->grid()->isEnabled());
        const int capOn = contrast(general.shot(grid->amountLabel(BudgetCapGrid::sessionSoft)));
        const int spendOn = contrast(general.shot(spend));
        QVERIFY2(capOff > 0 && capOff * 100 <= capOn * 60, qPrintable(QStringLiteral("%1 vs %2").arg(capOff).arg(capOn)));
        QVERIFY2(std::abs(spendOff - spendOn) <= 2, qPrintable(QStringLiteral("%1 vs %2").arg(spendOff).arg(spendOn)));
        QTest::mouseClick(grid->stepper(BudgetCapGrid::sessionSoft)->incrementButton(), Qt::LeftButton);
        QCOMPARE(general.state().budgetCaps().sessionSoftUsd, 3.0);

        enabled->click();
        QCOMPARE(general.defaults().storedBool(QStringLiteral("qelt.budget.enabled")), std::optional<bool>(false));
        QVERIFY(!grid->grid()->isEnabled());
        QCOMPARE(grid->amountLabel(BudgetCapGrid::sessionSoft)->text(), QStringLiteral("$3.00"));
    }

    void cacheSizeInItsColour_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("role");
        QTest::newRow("600,000 bytes") << 600000 << QStringLiteral("586 KB") << 1;
        QTest::newRow("2,097,152 bytes") << 2097152 << QStringLiteral("2.0 MB") << 2;
        QTest::newRow("800 bytes") << 800 << QStringLiteral("800 B") << 0;
    }

    void cacheSizeInItsColour()
    {
        QFETCH(int, bytes);
        QFETCH(QString, label);
        QFETCH(int, role);
        const ThemeColor::Role roles[] = {&ThemePalette::textMuted, &ThemePalette::preferredHighlight,
                                          &ThemePalette::danger};
        General general;
        general.harness.finishCacheWrites();
        QFile cache(general.state().localSessionsURL());
        QVERIFY(cache.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(cache.write(QByteArray(bytes, ' ')), qint64(bytes));
        cache.close();
        QVERIFY(general.open());
        auto *size = general.find<QLabel>("general.cacheSize");
        QCOMPARE(size->text(), label);
        QCOMPARE(size->palette().color(QPalette::WindowText), general.colour(roles[role]));
    }

    void databaseLinesPresentAndAbsent()
    {
        General general;
        QVERIFY(general.open());
        QTRY_COMPARE(general.state().databasePath(), QStringLiteral("/var/lib/qelt/data/qelt.db"));
        QCOMPARE(general.find<QLabel>("general.databaseEngine")->text(), QStringLiteral("SQLITE"));
        auto *url = general.find<QLabel>("general.databaseURL");
        QCOMPARE(url->accessibleName(), QStringLiteral("/var/lib/qelt/data/qelt.db"));
        QVERIFY(url->textInteractionFlags() & Qt::TextSelectableByMouse);
        auto *detail = general.find<QLabel>("general.databaseDetail");
        QVERIFY(detail->isVisible());
        QCOMPARE(detail->accessibleName(), QStringLiteral("Store OK · File present · Writable · 12 records · retention 500"));
        QCOMPARE(general.find<QLabel>("general.databaseSize")->text(), QStringLiteral("2.0 KB"));
        auto *ready = general.find<QLabel>("general.databaseStatus");
        QCOMPARE(ready->text(), QStringLiteral("Database ready"));
        QCOMPARE(ready->palette().color(QPalette::WindowText), general.colour(&ThemePalette::accent));
        QVERIFY(general.find<QLabel>("general.databaseCheckMessage")->isHidden());

        general.state().databasePath = QString();
        general.state().databaseDetail = QString();
        QCOMPARE(url->accessibleName(), QStringLiteral("—"));
        QVERIFY(detail->isHidden());
    }

    void checkDatabaseAsksAndShowsTheAnswer()
    {
        General general([](AppStateHarness &harness) {
            harness.gateway.replyJson("POST", "/v1/store/check", 200, storeStatus(false, QStringLiteral("Disk full")));
        });
        QVERIFY(general.open());
        QTRY_COMPARE(general.state().databaseReady(), true);
        // A status refresh (the application becoming active, say) may land
        // after the check; a ready status would clear the check's message.
        general.harness.gateway.replyJson("GET", "/v1/store/status", 200, storeStatus(false, QStringLiteral("Disk full")));
        general.find<QPushButton>("general.checkDatabase")->click();
        QTRY_COMPARE(requestsFor(general.harness.gateway, "POST", "/v1/store/check"), 1);
        auto *message = general.find<QLabel>("general.databaseCheckMessage");
        QTRY_VERIFY(message->isVisible());
        QCOMPARE(message->accessibleName(), QStringLiteral("Disk full"));
        auto *ready = general.find<QLabel>("general.databaseStatus");
        QCOMPARE(ready->text(), QStringLiteral("Database not ready"));
        QCOMPARE(ready->palette().color(QPalette::WindowText), general.colour(&ThemePalette::danger));
    }

    void deleteAllSessionsRefusedSaysSo()
    {
        General general([](AppStateHarness &harness) {
            harness.gateway.replyJson("DELETE", "/v1/sessions", 500,
                                      QJsonObject{{QStringLiteral("detail"), QStringLiteral("store locked")}});
        });
        QVERIFY(general.open());
        if (general.state().sessions().isEmpty())
            general.state().createSession();
        // The single deletes after the refused bulk one are refused too (a
        // 404 would be a chat the gateway does not hold: done).
        for (const ChatSession &session : general.state().sessions())
            general.harness.gateway.replyJson("DELETE", "/v1/sessions/" + json::uuidTextLower(session.id).toLatin1(), 403,
                                              QJsonObject{{QStringLiteral("detail"), QStringLiteral("store locked")}});
        auto *button = general.find<QPushButton>("general.deleteAllSessions");
        QVERIFY(button->isEnabled());
        general.state().lastError = std::nullopt;
        button->click();
        QVERIFY(general.state().sessions().isEmpty());
        QVERIFY(!button->isEnabled());
        QTRY_VERIFY(general.state().lastError().has_value());
        QVERIFY(!general.state().lastError()->isEmpty());
    }

    void temperatureValueAt_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("expected");
        // Track 200 px between insets of 9.
        QTest::newRow("43 % of the track") << 9 + 0.43 * 200 << 218.0 << 0.4;
        QTest::newRow("47 % of the track") << 9 + 0.47 * 200 << 218.0 << 0.5;
        QTest::newRow("left end") << 9.0 << 218.0 << 0.0;
        QTest::newRow("right end") << 209.0 << 218.0 << 1.0;
        QTest::newRow("past the left end") << -40.0 << 218.0 << 0.0;
        QTest::newRow("past the right end") << 400.0 << 218.0 << 1.0;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 218.0 << 0.0;
        QTest::newRow("width below 18: track of 1") << 9.5 << 10.0 << 0.5;
        QTest::newRow("width below 18, past the end") << 12.0 << 10.0 << 1.0;
        QTest::newRow("zero width") << 9.0 << 0.0 << 0.0;
    }

    void temperatureValueAt()
    {
        QFETCH(double, x);
        QFETCH(double, width);
        QFETCH(double, expected);
        const double value = FullWidthTemperatureSlider::valueAt(x, width, {0, 1}, 0.1);
        QVERIFY2(std::abs(value - expected) < 1e-9, qPrintable(QString::number(value)));
    }

    void pressOnTheSliderSetsTheDefaultTemperature()
    {
        General general;
        QVERIFY(general.open());
        auto *slider = general.find<FullWidthTemperatureSlider>("general.temperatureSlider");
        general.tab->ensureWidgetVisible(slider);
        const double track = slider->width() - 18;
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(qRound(9 + 0.43 * track), 10));
        QCOMPARE(general.state().defaultTemperature(), 0.4);
        QCOMPARE(general.defaults().storedNumber(QStringLiteral("qelt.defaultTemperature")), std::optional<double>(0.4));
        QCOMPARE(general.find<QLabel>("general.temperatureValue")->text(), QStringLiteral("0.4"));
        QCOMPARE(slider->value(), 0.4);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(qRound(9 + 0.43 * track), 10));
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() + 30, 10));
        QCOMPARE(general.state().defaultTemperature(), 1.0);
        QCOMPARE(general.find<QLabel>("general.temperatureValue")->text(), QStringLiteral("1.0"));
        QTest::mouseRelease(slider, Qt::LeftButton);
    }

    void idleStepperLabels()
    {
        General general;
        QVERIFY(general.open());
        general.state().setAnalysisIdleSeconds(0);
        auto *text = general.find<QLabel>("general.analysisIdleText");
        auto *stepper = general.find<Stepper>("general.analysisIdle");
        QCOMPARE(text->text(), QStringLiteral("Immediate"));
        QVERIFY(text->width() >= 72);
        QTest::mouseClick(stepper->incrementButton(), Qt::LeftButton);
        QCOMPARE(general.state().analysisIdleSeconds(), 0.5);
        QCOMPARE(text->text(), QStringLiteral("0.5 s"));
        general.state().setAnalysisIdleSeconds(9.5);
        QTest::mouseClick(stepper->incrementButton(), Qt::LeftButton);
        QCOMPARE(general.state().analysisIdleSeconds(), 10.0);
        QCOMPARE(text->text(), QStringLiteral("10.0 s"));
        QVERIFY(!stepper->incrementButton()->isEnabled());

        auto *skip = general.find<QCheckBox>("general.skipOnJudgement");
        QCOMPARE(skip->isChecked(), general.state().skipAnalysisOnJudgement());
        skip->click();
        QCOMPARE(general.state().skipAnalysisOnJudgement(), skip->isChecked());
        QCOMPARE(general.defaults().storedBool(QStringLiteral("qelt.skipAnalysisOnJudgement")),
                 std::optional<bool>(skip->isChecked()));
    }

    void defaultTemperatureOutOfRangeIsCorrectedWhenShown_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("expected");
        QTest::newRow("1.3") << 1.3 << 1.0;
        QTest::newRow("-0.2") << -0.2 << 0.0;
        QTest::newRow("0.75 kept") << 0.75 << 0.75;
    }

    void defaultTemperatureOutOfRangeIsCorrectedWhenShown()
    {
        QFETCH(double, value);
        QFETCH(double, expected);
        General general;
        general.state().defaultTemperature = value;
        const long idle = general.state().tasksHoldingLifetime();
        QVERIFY(general.open());
        QTRY_VERIFY(requestsFor(general.harness.gateway, "GET", "/v1/settings/openrouter-key") >= 2);
        QTRY_COMPARE(general.state().defaultTemperature(), expected);
        // A value within range must stay as it is (a correction rounds it):
        // the tab's task that corrects it has ended, and the tab followed.
        QTRY_VERIFY(general.state().tasksHoldingLifetime() <= idle);
        QVERIFY(settle(general.state()));
        QCOMPARE(general.state().defaultTemperature(), expected);
    }

    void malformedURLIsStoredAsTypedAndReadsNotReady()
    {
        General general([](AppStateHarness &harness) {
            QVERIFY(harness.settings().setBool(QStringLiteral("qelt.soloMode"), false));
            QVERIFY(harness.settings().setString(QStringLiteral("qelt.gatewayURL"), harness.gateway.baseUrl()));
        });
        QVERIFY(general.open());
        auto *status = general.find<QLabel>("general.gatewayStatus");
        QTRY_COMPARE(status->text(), QStringLiteral("Gateway ready"));
        auto *field = general.find<QLineEdit>("general.gatewayURL");
        auto *check = general.find<QPushButton>("general.checkConnection");
        const QString malformed = QStringLiteral("http://exa mple:port/ gate");
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, malformed);
        check->click();
        QCOMPARE(general.defaults().string(QStringLiteral("qelt.gatewayURL")), std::optional<QString>(malformed));
        // A ready gateway survives one failed check.
        QTRY_COMPARE(general.state().healthFailStreak, 1);
        QCOMPARE(status->text(), QStringLiteral("Gateway ready"));
        check->click();
        QTRY_COMPARE(status->text(), QStringLiteral("Gateway not ready"));

        // Voze mode puts the local gateway's address into the field.
        general.find<QCheckBox>("general.soloMode")->click();
        QTRY_COMPARE(field->text(), general.state().gatewayManager().baseURL());
        QVERIFY(field->text() != malformed);
    }
};

QTEST_MAIN(TestGeneralTab)
#include "tst_generaltab.moc"
