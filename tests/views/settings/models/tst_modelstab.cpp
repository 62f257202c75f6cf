// The Models tab of the preferences on the whole application over the fake
// gateway: its lists, "Other…" and the catalog browser, Reset, prices and
// odd settings.
#include "QELTApp.h"
#include "foundation/UserDefaults.h"
#include "models/RoutingProfile.h"
#include "models/appstate/AppState.h"
#include "support/GatewayRequests.h"
#include "support/TreePaths.h"
#include "support/gui/AppFixture.h"
#include "support/gui/Settle.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/ElidedLabel.h"
#include "views/settings/models/ModelCategoryBlock.h"
#include "views/settings/models/ModelPickerCombo.h"
#include "views/settings/models/ModelsSettingsTab.h"
#include "views/settings/SettingsView.h"
#include "views/shell/SettingsWindow.h"
#include "views/catalog/FilterChip.h"
#include "views/catalog/OpenRouterModelBrowserView.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTabWidget>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace qelt;
using namespace qelt::test;

namespace {

const QByteArray kPricing = "/v1/models/pricing";
const QByteArray kCatalog = "/v1/models/catalog";
const QString kShortlistKey = QStringLiteral("qelt.modelCatalog");
const QString kProfileKey = QStringLiteral("qelt.routingProfile");
const QString kDefaultKey = QStringLiteral("qelt.defaultModel");
const QString kGpt41 = QStringLiteral("openai/gpt-4.1");
const QString kGpt41Price = QStringLiteral("$0.0020 / $0.0080 per 1K");
const QString kResetHelp = QStringLiteral("Restore all category models and the app default to the original built-in set");
const QString kResetDoneHelp = QStringLiteral("Already using the original built-in models");

QJsonObject fixture(const char *name)
{
    QFile file(qelt::test::fixturesDir(u"/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return QJsonDocument::fromJson(file.readAll()).object();
}

QStringList numbered(const QString &prefix, int count)
{
    QStringList ids;
    for (int i = 1; i <= count; ++i)
        ids.append(prefix + QString::number(i));
    return ids;
}

QStringList itemIds(const QComboBox *combo)
{
    QStringList ids;
    for (int i = 0; i < combo->count(); ++i)
        ids.append(combo->itemData(i).toString());
    return ids;
}

bool asksRefresh(const FakeGateway::Request &request)
{
    const QString value = request.query().queryItemValue(QStringLiteral("refresh"));
    return value == QStringLiteral("true") || value == QStringLiteral("1");
}

int forcedPricingRefreshes(const FakeGateway &gateway)
{
    int forced = 0;
    for (const auto &request : requestsTo(gateway, "GET", kPricing))
        forced += asksRefresh(request) ? 1 : 0;
    return forced;
}

// The application with the preferences open on the Models tab.
struct Prefs : AppFixture
{
    explicit Prefs(const std::function<void(AppStateHarness &)> &setup = {})
        : AppFixture([setup](AppStateHarness &h) {
              h.gateway.replyJson("GET", kPricing, 200, fixture("model_pricing.json"));
              h.gateway.replyJson("GET", kCatalog, 200, fixture("catalog.json"));
              if (setup)
                  setup(h);
          })
    {
    }

    bool open()
    {
        app->openPreferences();
        SettingsWindow *window = app->settingsWindow();
        if (!window || !QTest::qWaitForWindowExposed(window))
            return false;
        tab = window->findChild<ModelsSettingsTab *>();
        if (!tab)
            return false;
        window->view()->tabs()->setCurrentWidget(tab);
        return tab->isVisible();
    }
    // Open, and the price refresh of showing the tab answered.
    bool openAndSettle()
    {
        if (!open())
            return false;
        return QTest::qWaitFor([this] {
            return countOf(harness.gateway, "GET", kPricing) >= 1 && !state().isLoadingModelPricing();
        });
    }

    ModelPickerCombo *picker(RouteCategory category) const { return tab->block(category)->picker(); }
    UserDefaults onDisk() const { return UserDefaults(harness.settingsPath()); }
    RoutingProfile storedProfile() const
    {
        const auto data = onDisk().data(kProfileKey);
        return data ? RoutingProfile::fromJson(json::In(QJsonDocument::fromJson(*data).object()))
                    : RoutingProfile::defaultProfile();
    }

    ModelsSettingsTab *tab = nullptr;
};

// Chooses entry `index` the way a user does: the popup, a row, Return.
void chooseEntry(QComboBox *combo, int index)
{
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    combo->view()->setCurrentIndex(combo->model()->index(index, 0));
    QTest::keyClick(combo->view(), Qt::Key_Return);
    QTRY_VERIFY(!combo->view()->isVisible());
}

} // namespace

class TestModelsTab : public QObject
{
    Q_OBJECT

private slots:
    void listsShowTheShortlistAndTheModelsInUse()
    {
        Prefs prefs([](AppStateHarness &h) {
            QVERIFY(h.settings().setStringArray(kShortlistKey, {QStringLiteral("s/one"), QStringLiteral("s/two")}));
            QVERIFY(h.settings().setString(kDefaultKey, QStringLiteral("d/missing")));
            RoutingProfile profile = RoutingProfile::defaultProfile();
            profile.vision = QStringLiteral("v/custom");
            QVERIFY(h.settings().setData(kProfileKey, QJsonDocument(profile.toJson()).toJson()));
        });
        QVERIFY(prefs.open());

        ModelPickerCombo *defaults = prefs.tab->defaultPicker();
        QCOMPARE(itemIds(defaults), QStringList({QStringLiteral("d/missing"), QStringLiteral("s/one"),
                                                 QStringLiteral("s/two"), QString(), ModelPickerCombo::kOtherTag}));
        QCOMPARE(defaults->itemText(defaults->otherIndex()), QStringLiteral("Other…"));
        QCOMPARE(defaults->currentText(), QStringLiteral("d/missing"));
        QCOMPARE(defaults->accessibleName(), QStringLiteral("App default"));
        // Every entry has a name a screen reader can read, the separator too.
        for (int i = 0; i < defaults->count(); ++i)
            QVERIFY(!defaults->itemData(i, Qt::AccessibleTextRole).toString().isEmpty()
                    || !defaults->itemText(i).isEmpty());

        ModelPickerCombo *vision = prefs.picker(RouteCategory::vision);
        QCOMPARE(vision->accessibleName(), QStringLiteral("Model for Vision"));
        QCOMPARE(vision->ids(), (QStringList{QStringLiteral("v/custom"), QStringLiteral("google/gemini-2.5-flash"),
                                             kGpt41, QStringLiteral("anthropic/claude-sonnet-4"),
                                             QStringLiteral("s/one"), QStringLiteral("s/two")}));
        QCOMPARE(vision->currentText(), QStringLiteral("v/custom"));
        QCOMPARE(prefs.picker(RouteCategory::coding)->currentText(), kGpt41);
        for (const RouteCategory category : kAllRouteCategories) {
            QCOMPARE(prefs.picker(category)->accessibleName(), QStringLiteral("Model for ") + title(category));
            // Over AT-SPI a combo box is named by its current text; its label
            // comes through the labelled-by relation.
            QAccessibleInterface *combo = QAccessible::queryAccessibleInterface(prefs.picker(category));
            QStringList labels;
            for (const auto &relation : combo->relations(QAccessible::Label))
                labels.append(relation.first->text(QAccessible::Name));
            QCOMPARE(labels, QStringList{QStringLiteral("Model for ") + title(category)});
            QCOMPARE(prefs.picker(category)->itemData(prefs.picker(category)->otherIndex()).toString(),
                     ModelPickerCombo::kOtherTag);
        }
        // Showing the tab asked for prices, not forcing them.
        QTRY_VERIFY(countOf(prefs.harness.gateway, "GET", kPricing) >= 1);
        QVERIFY(!asksRefresh(requestsTo(prefs.harness.gateway, "GET", kPricing).first()));
    }

    void choosingAnEntryCallsTheSetter()
    {
        Prefs prefs;
        QVERIFY(prefs.openAndSettle());
        ModelPickerCombo *coding = prefs.picker(RouteCategory::coding);
        const int sonnet = int(coding->ids().indexOf(QStringLiteral("anthropic/claude-sonnet-4")));
        chooseEntry(coding, sonnet);
        QCOMPARE(prefs.state().routingProfile().coding, QStringLiteral("anthropic/claude-sonnet-4"));
        QCOMPARE(prefs.storedProfile().coding, QStringLiteral("anthropic/claude-sonnet-4"));
        QCOMPARE(coding->currentText(), QStringLiteral("anthropic/claude-sonnet-4"));

        ModelPickerCombo *defaults = prefs.tab->defaultPicker();
        const QString mini = QStringLiteral("openai/gpt-4.1-mini");
        chooseEntry(defaults, int(defaults->ids().indexOf(mini)));
        QCOMPARE(prefs.state().defaultModel(), mini);
        QCOMPARE(prefs.onDisk().string(kDefaultKey), std::optional<QString>(mini));

        // The model in use chosen again is a choice too: its price is fetched anew.
        QTRY_COMPARE(forcedPricingRefreshes(prefs.harness.gateway), 2);
        chooseEntry(defaults, defaults->currentIndex());
        QTRY_COMPARE(forcedPricingRefreshes(prefs.harness.gateway), 3);
        QCOMPARE(prefs.state().defaultModel(), mini);
    }

    void aWheelTurnOverAListNotPickedChoosesNothing()
    {
        const QStringList shortlist = numbered(QStringLiteral("s/"), 8);
        Prefs prefs([&](AppStateHarness &h) { QVERIFY(h.settings().setStringArray(kShortlistKey, shortlist)); });
        QVERIFY(prefs.openAndSettle());
        const RoutingProfile profileBefore = prefs.state().routingProfile();
        const QString defaultBefore = prefs.state().defaultModel();
        QList<ModelPickerCombo *> pickers{prefs.tab->defaultPicker()};
        for (const RouteCategory category : kAllRouteCategories)
            pickers.append(prefs.picker(category));
        const auto turn = [](QWidget *target, int delta) {
            const QPointF at(target->width() / 2.0, target->height() / 2.0);
            QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &wheel);
        };

        // Scrolling the tab past every list, both ways, as far as "Other…".
        for (ModelPickerCombo *picker : std::as_const(pickers)) {
            const int shown = picker->currentIndex();
            for (int i = 0; i < picker->count(); ++i)
                turn(picker, -120);
            turn(picker, 120);
            QCOMPARE(picker->currentIndex(), shown);
        }
        QCOMPARE(prefs.state().routingProfile(), profileBefore);
        QCOMPARE(prefs.state().defaultModel(), defaultBefore);
        QVERIFY(!prefs.tab->modelBrowser());
        QCOMPARE(forcedPricingRefreshes(prefs.harness.gateway), 0);

        // A list the person picked still takes the wheel.
        ModelPickerCombo *coding = prefs.picker(RouteCategory::coding);
        coding->setFocus();
        QTRY_VERIFY(coding->hasFocus());
        const int next = coding->currentIndex() + 1;
        QVERIFY(next < coding->ids().size()); // a model, not the separator
        turn(coding, -120);
        QCOMPARE(coding->currentIndex(), next);
        QCOMPARE(prefs.state().routingProfile().coding, coding->ids().at(next));
    }

    void otherOpensTheBrowserForItsList_data()
    {
        QTest::addColumn<int>("category"); // -1: the default model
        QTest::addColumn<QString>("title");
        QTest::newRow("default") << -1 << QStringLiteral("Choose default OpenRouter model");
        QTest::newRow("vision") << int(RouteCategory::vision) << QStringLiteral("Choose OpenRouter model for Vision");
    }

    void otherOpensTheBrowserForItsList()
    {
        QFETCH(int, category);
        QFETCH(QString, title);
        const std::optional<RouteCategory> target =
            category < 0 ? std::nullopt : std::optional<RouteCategory>(RouteCategory(category));
        const QStringList shortlist = numbered(QStringLiteral("s/"), 8);
        Prefs prefs([&](AppStateHarness &h) { QVERIFY(h.settings().setStringArray(kShortlistKey, shortlist)); });
        QVERIFY(prefs.openAndSettle());
        ModelPickerCombo *combo = target ? prefs.picker(*target) : prefs.tab->defaultPicker();
        const QString before = combo->current();
        const RoutingProfile profileBefore = prefs.state().routingProfile();
        const QString defaultBefore = prefs.state().defaultModel();
        const QByteArray fileBefore = [&] {
            QFile file(prefs.harness.settingsPath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        chooseEntry(combo, combo->otherIndex());
        QTRY_VERIFY(prefs.tab->modelBrowser() && prefs.tab->modelBrowser()->isVisible());
        OpenRouterModelBrowserView *browser = prefs.tab->modelBrowser();
        QCOMPARE(browser->windowTitle(), title);
        QCOMPARE(browser->parentWidget(), static_cast<QWidget *>(prefs.app->settingsWindow()));
        QCOMPARE(browser->initialCategory(), target);
        QCOMPARE(browser->categoryFilter(), target);
        if (target)
            QVERIFY(browser->chip(*target)->isSelected());
        QVERIFY(prefs.tab->showModelBrowser());
        QCOMPARE(prefs.tab->modelBrowserTitle(), title);
        QCOMPARE(prefs.tab->modelBrowserCategory(), target);
        QCOMPARE(prefs.tab->modelBrowserForDefault(), !target);
        // "Other…" is never shown as the choice, nor stored.
        QCOMPARE(combo->currentText(), before);
        QCOMPARE(prefs.state().routingProfile(), profileBefore);
        QCOMPARE(prefs.state().defaultModel(), defaultBefore);

        QTest::mouseClick(browser->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!prefs.tab->modelBrowser());
        QVERIFY(!prefs.tab->showModelBrowser());
        QCOMPARE(prefs.tab->modelBrowserTitle(), title); // kept after closing
        QCOMPARE(prefs.state().routingProfile(), profileBefore);
        QCOMPARE(prefs.state().defaultModel(), defaultBefore);
        QCOMPARE(prefs.state().modelCatalog(), shortlist);
        QFile file(prefs.harness.settingsPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), fileBefore);
        file.close();

        // Again, and a pick.
        chooseEntry(combo, combo->otherIndex());
        QTRY_VERIFY(prefs.tab->modelBrowser() && prefs.tab->modelBrowser()->isVisible());
        const QString picked = QStringLiteral("anthropic/claude-sonnet-4");
        prefs.tab->modelBrowser()->choose(picked);
        QTRY_VERIFY(!prefs.tab->modelBrowser());

        const QStringList expectedShortlist = QStringList{picked} + shortlist.mid(0, 7);
        QCOMPARE(prefs.state().modelCatalog(), expectedShortlist);
        QCOMPARE(prefs.onDisk().stringArray(kShortlistKey), std::optional<QStringList>(expectedShortlist));
        if (target) {
            RoutingProfile expected = profileBefore;
            expected.setModel(picked, *target);
            QCOMPARE(prefs.state().routingProfile(), expected);
            QCOMPARE(prefs.storedProfile(), expected);
            QCOMPARE(prefs.state().defaultModel(), defaultBefore);
        } else {
            QCOMPARE(prefs.state().defaultModel(), picked);
            QCOMPARE(prefs.onDisk().string(kDefaultKey), std::optional<QString>(picked));
            QCOMPARE(prefs.state().routingProfile(), profileBefore);
        }
        QCOMPARE(combo->currentText(), picked);
        // The pick is now in every list after the recommendations.
        const QStringList security = prefs.picker(RouteCategory::security)->ids();
        QVERIFY(security.contains(picked));
        QVERIFY(!security.contains(shortlist.last()));
        QCOMPARE(prefs.tab->defaultPicker()->ids().contains(picked), true);
    }

    void resetIsEnabledOnlyWhileModelsDiffer_data()
    {
        QTest::addColumn<int>("category"); // -1: the default model
        QTest::newRow("one category") << int(RouteCategory::security);
        QTest::newRow("the default model") << -1;
    }

    void resetIsEnabledOnlyWhileModelsDiffer()
    {
        QFETCH(int, category);
        Prefs prefs([](AppStateHarness &h) {
            RoutingProfile profile = RoutingProfile::defaultProfile();
            profile.coding = QStringLiteral("x/coder");
            QVERIFY(h.settings().setData(kProfileKey, QJsonDocument(profile.toJson()).toJson()));
            QVERIFY(h.settings().setString(kDefaultKey, QStringLiteral("openai/gpt-4.1-mini")));
        });
        QVERIFY(prefs.openAndSettle());
        QPushButton *reset = prefs.tab->resetButton();
        QVERIFY(reset->isEnabled());
        QCOMPARE(reset->toolTip().contains(kResetHelp), true);

        QTest::mouseClick(reset, Qt::LeftButton);
        QCOMPARE(prefs.state().routingProfile(), RoutingProfile::defaultProfile());
        QCOMPARE(prefs.state().defaultModel(), kGpt41);
        QCOMPARE(prefs.storedProfile(), RoutingProfile::defaultProfile());
        QVERIFY(!reset->isEnabled());
        QVERIFY(reset->toolTip().contains(kResetDoneHelp));
        QCOMPARE(reset->accessibleDescription(), kResetDoneHelp);
        QCOMPARE(prefs.picker(RouteCategory::coding)->currentText(), kGpt41);
        QCOMPARE(prefs.tab->defaultPicker()->currentText(), kGpt41);

        ModelPickerCombo *combo =
            category < 0 ? prefs.tab->defaultPicker() : prefs.picker(RouteCategory(category));
        const int other = combo->currentIndex() == 0 ? 1 : 0;
        chooseEntry(combo, other);
        QVERIFY(reset->isEnabled());
        QVERIFY(reset->toolTip().contains(kResetHelp));
    }

    void modelWithoutPriceShowsNoPriceLine()
    {
        Prefs prefs;
        QVERIFY(prefs.openAndSettle());
        ElidedLabel *defaultPrice = prefs.tab->defaultPriceLabel();
        ElidedLabel *codingPrice = prefs.tab->block(RouteCategory::coding)->priceLabel();
        QVERIFY(defaultPrice->isVisible());
        QCOMPARE(defaultPrice->fullText(), kGpt41Price);
        QVERIFY(codingPrice->isVisible());
        QCOMPARE(codingPrice->fullText(), kGpt41Price);

        prefs.state().modelPricingByID.mutate([](auto &table) { table.remove(kGpt41); });
        QVERIFY(!defaultPrice->isVisible());
        QVERIFY(!codingPrice->isVisible());
        // The others keep theirs.
        QVERIFY(prefs.tab->block(RouteCategory::security)->priceLabel()->isVisible());
    }

    void spinnerShowsWhilePricingLoads()
    {
        Prefs prefs;
        const Held held = hold(prefs.harness.gateway, "GET", kPricing);
        QVERIFY(prefs.open());
        QTRY_COMPARE(held->size(), 1);
        QVERIFY(prefs.state().isLoadingModelPricing());
        QVERIFY(prefs.tab->pricingSpinner()->isVisible());
        held->first().sendJson(200, fixture("model_pricing.json"));
        QTRY_VERIFY(!prefs.state().isLoadingModelPricing());
        QVERIFY(!prefs.tab->pricingSpinner()->isVisible());
    }

    void pricesAndShortlistChangesCallNoSetter()
    {
        Prefs prefs([](AppStateHarness &h) {
            QVERIFY(h.settings().setString(kDefaultKey, QStringLiteral("d/missing")));
        });
        const Held held = hold(prefs.harness.gateway, "GET", kPricing);
        QVERIFY(prefs.open());
        QTRY_COMPARE(held->size(), 1);
        const RoutingProfile profile = prefs.state().routingProfile();
        const QString defaultModel = prefs.state().defaultModel();
        QSignalSpy defaultChosen(prefs.tab->defaultPicker(), &ModelPickerCombo::modelChosen);
        QSignalSpy codingChosen(prefs.picker(RouteCategory::coding), &ModelPickerCombo::modelChosen);

        held->first().sendJson(200, fixture("model_pricing.json"));
        QTRY_VERIFY(!prefs.state().isLoadingModelPricing());
        // The shortlist changes from elsewhere (the chat's own browser).
        prefs.state().promoteModelToCatalog(QStringLiteral("x/new"));
        QTRY_COMPARE(held->size(), 2);
        held->last().sendJson(200, fixture("model_pricing.json"));
        QTRY_VERIFY(!prefs.state().isLoadingModelPricing());

        QVERIFY(prefs.picker(RouteCategory::coding)->ids().contains(QStringLiteral("x/new")));
        QCOMPARE(prefs.tab->defaultPicker()->ids().at(0), QStringLiteral("d/missing"));
        QCOMPARE(prefs.tab->defaultPicker()->currentText(), QStringLiteral("d/missing"));
        QCOMPARE(prefs.state().routingProfile(), profile);
        QCOMPARE(prefs.state().defaultModel(), defaultModel);
        QCOMPARE(defaultChosen.count(), 0);
        QCOMPARE(codingChosen.count(), 0);
        // Every setter forces a price refresh; none came.
        QCOMPARE(forcedPricingRefreshes(prefs.harness.gateway), 0);
    }

    void openPopupStaysOpenAcrossAPriceChange()
    {
        Prefs prefs;
        QVERIFY(prefs.openAndSettle());
        ModelPickerCombo *coding = prefs.picker(RouteCategory::coding);
        coding->showPopup();
        QTRY_VERIFY(coding->view()->isVisible());
        coding->view()->setCurrentIndex(coding->model()->index(2, 0));

        prefs.state().isLoadingModelPricing = true;
        prefs.state().modelPricingByID.mutate([](auto &table) { table[kGpt41].promptPer1k = 0.5; });
        prefs.state().isLoadingModelPricing = false;

        QCOMPARE(prefs.tab->block(RouteCategory::coding)->priceLabel()->fullText(),
                 QStringLiteral("$0.5000 / $0.0080 per 1K"));
        QVERIFY(coding->view()->isVisible());
        QCOMPARE(coding->view()->currentIndex().row(), 2);
        coding->hidePopup();
    }

    void longIdsAndUnknownModelsFitTheWindow()
    {
        QStringList longIds;
        for (int i = 0; i < 8; ++i)
            longIds.append(QStringLiteral("vendor-%1/").arg(i) + QString(200, QChar(u'a' + i)));
        Prefs prefs([&](AppStateHarness &h) {
            QVERIFY(h.settings().setStringArray(kShortlistKey, longIds));
            QVERIFY(h.settings().setString(kDefaultKey, longIds.last()));
            RoutingProfile profile = RoutingProfile::defaultProfile();
            profile.general = QStringLiteral("nobody/has-this-model");
            QVERIFY(h.settings().setData(kProfileKey, QJsonDocument(profile.toJson()).toJson()));
        });
        QVERIFY(prefs.openAndSettle());
        QCOMPARE(prefs.state().modelCatalog(), longIds);
        QCOMPARE(prefs.tab->defaultPicker()->ids(), longIds);
        ModelPickerCombo *general = prefs.picker(RouteCategory::general);
        QCOMPARE(general->ids().first(), QStringLiteral("nobody/has-this-model"));
        QCOMPARE(general->currentText(), QStringLiteral("nobody/has-this-model"));
        QCOMPARE(general->ids().mid(4), longIds);

        QCOMPARE(prefs.app->settingsWindow()->width(), 720);
        QVERIFY(settle(prefs.state()));
        // Nothing reaches past the visible column.
        const int visible = prefs.tab->viewport()->width();
        QVERIFY2(prefs.tab->widget()->width() <= visible,
                 qPrintable(QStringLiteral("%1 > %2").arg(prefs.tab->widget()->width()).arg(visible)));
        for (QComboBox *combo : {static_cast<QComboBox *>(prefs.tab->defaultPicker()), static_cast<QComboBox *>(general)}) {
            const QRect shown(combo->mapTo(prefs.tab->widget(), QPoint(0, 0)), combo->size());
            QVERIFY(shown.right() < visible);
        }
    }
};

QTEST_MAIN(TestModelsTab)
#include "tst_modelstab.moc"
