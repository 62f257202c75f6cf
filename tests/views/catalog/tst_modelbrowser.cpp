// The model catalog sheet on the real state over the fake gateway: what it
// loads and when, the selection it keeps, its rows, its empty and error
// states, and odd catalogs.
#define QTEST_QPA_MOUSE_HANDLING

#include "models/appstate/AppState.h"
#include "models/rules/ModelCatalogFilter.h"
#include "support/GatewayRequests.h"
#include "support/TreePaths.h"
#include "support/gui/PaneFixture.h"
#include "support/gui/Settle.h"
#include "theme/ThemeStore.h"
#include "views/kit/ElidedLabel.h"
#include "views/catalog/CatalogListModel.h"
#include "views/catalog/CatalogRowDelegate.h"
#include "views/catalog/FilterChip.h"
#include "views/catalog/ModelRankingRow.h"
#include "views/catalog/OpenRouterModelBrowserView.h"
#include "views/catalog/WeeklyRankingsBox.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QTest>

#include <memory>

using namespace qelt;
using namespace qelt::test;

namespace {

const QByteArray kCatalog = "/v1/models/catalog";
const QByteArray kRankings = "/v1/models/rankings/weekly";

QJsonObject fixture(const char *name)
{
    QFile file(qelt::test::fixturesDir(u"/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return QJsonDocument::fromJson(file.readAll()).object();
}

QList<OpenRouterCatalogModelDTO> fixtureCatalog()
{
    return json::decodeAs<OpenRouterCatalogResponseDTO>(QJsonDocument(fixture("catalog.json")).toJson())->models;
}

QList<OpenRouterWeeklyRankingDTO> fixtureRankings()
{
    return json::decodeAs<OpenRouterWeeklyRankingsResponseDTO>(QJsonDocument(fixture("rankings_weekly.json")).toJson())
        ->models;
}

OpenRouterCatalogModelDTO entry(const QString &id, const QString &name, double prompt = 0.001,
                                double completion = 0.002)
{
    OpenRouterCatalogModelDTO model;
    model.id = id;
    model.name = name;
    model.promptPer1k = prompt;
    model.completionPer1k = completion;
    return model;
}

QJsonObject catalogBody(const QList<OpenRouterCatalogModelDTO> &models)
{
    QJsonArray array;
    for (const auto &model : models)
        array.append(model.toJson());
    return {{QStringLiteral("models"), array}, {QStringLiteral("count"), array.size()}};
}

struct Sheet : PaneFixture
{
    QStringList picked;
    StartedRequests started{state};
    std::unique_ptr<OpenRouterModelBrowserView> view;

    Sheet()
    {
        harness.gateway.replyJson("GET", kCatalog, 200, fixture("catalog.json"));
        harness.gateway.replyJson("GET", kRankings, 200, fixture("rankings_weekly.json"));
    }

    bool open(std::optional<RouteCategory> category = std::nullopt)
    {
        view = std::make_unique<OpenRouterModelBrowserView>(
            context, QStringLiteral("Choose OpenRouter model"), category,
            [this](const QString &id) { picked.append(id); });
        view->show();
        view->activateWindow();
        return QTest::qWaitForWindowExposed(view.get());
    }
    void loaded()
    {
        state.openRouterCatalog = fixtureCatalog();
    }
    // What the weekly rankings are when the sheet opens over a loaded catalog.
    enum class Rankings {
        none,  // none held
        held,  // held, the box hidden
        shown, // held, the box shown
    };
    bool openLoaded(Rankings rankings = Rankings::none)
    {
        loaded();
        if (rankings != Rankings::none)
            state.openRouterWeeklyRankings = fixtureRankings();
        if (!open())
            return false;
        if (rankings == Rankings::shown)
            QTest::mouseClick(view->weeklyToggle(), Qt::LeftButton);
        return rankings != Rankings::shown || view->showsWeeklyRankings();
    }
    // Refresh pressed, the catalog's answer held back.
    Held refreshHoldingCatalog()
    {
        const Held catalog = hold(harness.gateway, "GET", kCatalog);
        QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
        return catalog;
    }
    int catalogLoads() const { return countOf(harness.gateway, "GET", kCatalog); }
    int rankingLoads() const { return countOf(harness.gateway, "GET", kRankings); }
    // Loads as they begin, before any reaches the gateway.
    int catalogStarts() const { return started.count("GET", kCatalog); }
    int rankingStarts() const { return started.count("GET", kRankings); }
    QStringList listedIds() const
    {
        QStringList ids;
        for (const auto &model : view->listModel()->entries())
            ids.append(model.id);
        return ids;
    }
    void clickRow(const QString &id)
    {
        const int row = view->listModel()->rowOf(id);
        QVERIFY(row >= 0);
        view->list()->scrollTo(view->listModel()->index(row));
        const QRect rect = view->list()->visualRect(view->listModel()->index(row));
        QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    ModelRankingRow *rankingRow(const QString &id) const
    {
        for (ModelRankingRow *row : view->weeklyBox()->rows()) {
            if (row->modelId() == id)
                return row;
        }
        return nullptr;
    }
    void showBox()
    {
        QTest::mouseClick(view->weeklyToggle(), Qt::LeftButton);
        QVERIFY(view->showsWeeklyRankings());
    }
    // As a person does: once the box is laid out and the row is in sight.
    void clickRanking(const QString &id)
    {
        ModelRankingRow *row = rankingRow(id);
        QVERIFY(row);
        QVERIFY(settle(state));
        view->weeklyBox()->list()->ensureWidgetVisible(row);
        // Nested layouts settle over a few event-loop turns.
        QTRY_COMPARE(row->visibleRegion().boundingRect(), row->rect());
        QTest::mouseClick(row, Qt::LeftButton);
    }
    QString listSelection() const
    {
        const QModelIndexList rows = view->list()->selectionModel()->selectedIndexes();
        return rows.size() == 1 ? rows.first().data(CatalogListModel::IdRole).toString() : QString();
    }
    bool emptyStateShown() const
    {
        return view->findChild<QStackedWidget *>()->currentWidget()->objectName() == QStringLiteral("modelBrowser.empty");
    }
    ElidedLabel *label(const char *name) const { return view->findChild<ElidedLabel *>(QString::fromLatin1(name)); }
    bool weeklyPartShown(const char *name) const
    {
        QWidget *part = view->weeklyBox()->findChild<QWidget *>(QString::fromLatin1(name));
        return part && part->isVisibleTo(view.get());
    }
    void waitIdle()
    {
        QTRY_VERIFY(!state.isLoadingOpenRouterCatalog() && !state.isLoadingWeeklyRankings());
    }
};

} // namespace

class TestModelBrowser : public QObject
{
    Q_OBJECT

private slots:
    // --- loads ---------------------------------------------------------------------------------

    void openingWithAnEmptyCatalogLoadsItOnce()
    {
        Sheet f;
        QVERIFY(f.open());
        QTRY_COMPARE(f.state.openRouterCatalog().size(), fixtureCatalog().size());
        const auto loads = requestsTo(f.harness.gateway, "GET", kCatalog);
        QCOMPARE(loads.size(), 1);
        QCOMPARE(loads.first().query().queryItemValue(QStringLiteral("refresh")), QStringLiteral("true"));
        QVERIFY(!loads.first().query().hasQueryItem(QStringLiteral("q")));
        QCOMPARE(f.listedIds().size(), fixtureCatalog().size());
        QCOMPARE(f.rankingLoads(), 0);
    }

    void openingWithALoadedCatalogLoadsNothing()
    {
        Sheet f;
        QVERIFY(f.openLoaded());
        // A load begins while the sheet is shown, not later.
        QVERIFY(settle(f.state));
        QCOMPARE(f.catalogStarts(), 0);
        QCOMPARE(f.rankingStarts(), 0);
        QVERIFY(!f.state.isLoadingOpenRouterCatalog());
        QCOMPARE(f.catalogLoads(), 0);
        QCOMPARE(f.rankingLoads(), 0);
        QCOMPARE(f.listedIds().size(), fixtureCatalog().size());
    }

    void showingTheBoxLoadsRankingsOnlyWhenNoneAreHeld_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("none held") << false;
        QTest::newRow("held") << true;
    }
    void showingTheBoxLoadsRankingsOnlyWhenNoneAreHeld()
    {
        QFETCH(bool, held);
        Sheet f;
        f.loaded();
        if (held)
            f.state.openRouterWeeklyRankings = fixtureRankings();
        QVERIFY(f.open());
        f.showBox();
        QTRY_COMPARE(f.view->weeklyBox()->rows().size(), fixtureRankings().size());
        QCOMPARE(f.rankingLoads(), held ? 0 : 1);
        if (!held) {
            const auto load = requestsTo(f.harness.gateway, "GET", kRankings).first();
            QCOMPARE(load.query().queryItemValue(QStringLiteral("refresh")), QStringLiteral("true"));
        }
        // Hiding and showing it again loads nothing more.
        QTest::mouseClick(f.view->weeklyToggle(), Qt::LeftButton);
        QVERIFY(!f.view->showsWeeklyRankings());
        QVERIFY(!f.view->weeklyBox()->isVisible());
        f.showBox();
        QVERIFY(settle(f.state));
        QCOMPARE(f.rankingStarts(), held ? 0 : 1);
        QCOMPARE(f.catalogStarts(), 0);
        QCOMPARE(f.rankingLoads(), held ? 0 : 1);
        QCOMPARE(f.catalogLoads(), 0);
    }

    void refreshWithTheBoxHiddenLoadsOnlyTheCatalog()
    {
        Sheet f;
        QVERIFY(f.openLoaded());
        QTest::keyClicks(f.view->searchField(), QStringLiteral(" Claude "));
        QCOMPARE(f.catalogLoads(), 0); // typing only filters
        QTest::mouseClick(f.view->refreshButton(), Qt::LeftButton);
        QTRY_COMPARE(f.catalogLoads(), 1);
        // The rankings would begin as the catalog's load ends.
        f.waitIdle();
        QVERIFY(settle(f.state));
        QCOMPARE(f.catalogStarts(), 1);
        QCOMPARE(f.rankingStarts(), 0);
        const auto load = requestsTo(f.harness.gateway, "GET", kCatalog).first();
        QCOMPARE(load.query().queryItemValue(QStringLiteral("q")), QStringLiteral("Claude"));
        QCOMPARE(load.query().queryItemValue(QStringLiteral("refresh")), QStringLiteral("true"));
        QCOMPARE(f.rankingLoads(), 0);
    }

    void refreshWithTheBoxShownLoadsRankingsAfterTheCatalog()
    {
        Sheet f;
        QVERIFY(f.openLoaded(Sheet::Rankings::shown));
        const Held catalog = f.refreshHoldingCatalog();
        QTRY_COMPARE(catalog->size(), 1);
        // The rankings wait for the catalog.
        QVERIFY(settle(f.state));
        QCOMPARE(f.rankingStarts(), 0);
        QVERIFY(!f.state.isLoadingWeeklyRankings());
        catalog->first().sendJson(200, fixture("catalog.json"));
        QTRY_COMPARE(f.rankingLoads(), 1);
        QVERIFY(indexOf(f.harness.gateway, "GET", kRankings) > indexOf(f.harness.gateway, "GET", kCatalog));
        f.waitIdle();
    }

    void closingBeforeTheCatalogAnswersLoadsNoRankings()
    {
        Sheet f;
        QVERIFY(f.openLoaded(Sheet::Rankings::shown));
        const Held catalog = f.refreshHoldingCatalog();
        QTRY_COMPARE(catalog->size(), 1);
        f.view->reject();
        f.view.reset(); // the host deletes the sheet once it is finished
        const QList<OpenRouterCatalogModelDTO> fresh{entry(QStringLiteral("x/fresh"), QStringLiteral("Fresh"))};
        catalog->first().sendJson(200, catalogBody(fresh));
        // The load runs to its end without the sheet.
        QTRY_COMPARE(f.state.openRouterCatalog(), fresh);
        // The rankings would begin as the catalog's load ends.
        f.waitIdle();
        QVERIFY(settle(f.state));
        QCOMPARE(f.rankingStarts(), 0);
        QCOMPARE(f.rankingLoads(), 0);
    }

    void refreshTwice()
    {
        Sheet f;
        QVERIFY(f.openLoaded());
        const Held catalog = f.refreshHoldingCatalog();
        QTest::mouseClick(f.view->refreshButton(), Qt::LeftButton);
        QTRY_COMPARE(catalog->size(), 2);
        QVERIFY(f.state.isLoadingOpenRouterCatalog());
        QVERIFY(f.view->findChild<QWidget *>(QStringLiteral("modelBrowser.spinner"))->isVisible());
        const QList<OpenRouterCatalogModelDTO> first{entry(QStringLiteral("a/first"), QStringLiteral("First"))};
        const QList<OpenRouterCatalogModelDTO> second{entry(QStringLiteral("b/second"), QStringLiteral("Second"))};
        (*catalog)[0].sendJson(200, catalogBody(first));
        QTRY_COMPARE(f.listedIds(), QStringList{QStringLiteral("a/first")});
        (*catalog)[1].sendJson(200, catalogBody(second));
        QTRY_COMPARE(f.listedIds(), QStringList{QStringLiteral("b/second")});
        f.waitIdle();
        QVERIFY(!f.view->findChild<QWidget *>(QStringLiteral("modelBrowser.spinner"))->isVisible());
    }

    // --- selection -----------------------------------------------------------------------------

    void aChipTapClearsTheSelection_data()
    {
        QTest::addColumn<int>("chip"); // -1 All, else the category's place
        QTest::newRow("All, already selected") << -1;
        QTest::newRow("Coding") << 0;
        QTest::newRow("General") << 7;
    }
    void aChipTapClearsTheSelection()
    {
        QFETCH(int, chip);
        Sheet f;
        QVERIFY(f.openLoaded());
        f.clickRow(QStringLiteral("anthropic/claude-sonnet-4"));
        QCOMPARE(f.view->selectedID(), std::optional<QString>(QStringLiteral("anthropic/claude-sonnet-4")));
        QVERIFY(f.view->selectButton()->isEnabled());
        const std::optional<RouteCategory> category =
            chip < 0 ? std::nullopt : std::optional<RouteCategory>(kAllRouteCategories[size_t(chip)]);
        QTest::mouseClick(f.view->chip(category), Qt::LeftButton);
        QCOMPARE(f.view->selectedID(), std::nullopt);
        QVERIFY(!f.view->selectButton()->isEnabled());
        QCOMPARE(f.listSelection(), QString());
        QVERIFY(f.view->chip(category)->isSelected());
        // Tapping the selected chip again clears a new selection too.
        if (f.view->listModel()->rowCount() > 0) {
            f.clickRow(f.listedIds().first());
            QVERIFY(f.view->selectedID());
            QTest::mouseClick(f.view->chip(category), Qt::LeftButton);
            QCOMPARE(f.view->selectedID(), std::nullopt);
        }
        QVERIFY(f.picked.isEmpty());
    }

    void chipsShowTheCategory()
    {
        Sheet f;
        QVERIFY(f.openLoaded());
        QVERIFY(f.view->chip(std::nullopt)->isSelected());
        QVERIFY(!f.label("modelBrowser.category")->isVisibleTo(f.view.get()));
        QCOMPARE(f.label("modelBrowser.count")->fullText(), QStringLiteral("5 models"));
        QTest::mouseClick(f.view->chip(RouteCategory::vision), Qt::LeftButton);
        QVERIFY(f.view->chip(RouteCategory::vision)->isSelected());
        QVERIFY(!f.view->chip(std::nullopt)->isSelected());
        QCOMPARE(f.label("modelBrowser.category")->fullText(), QStringLiteral("· Vision"));
        const ModelCatalogFilter rule(fixtureCatalog(), RouteCategory::vision, QString(), f.state.routingProfile());
        QCOMPARE(f.view->listModel()->rowCount(), int(rule.filtered().size()));
        QCOMPARE(f.label("modelBrowser.count")->fullText(), ModelCatalogFilter::countText(rule.filtered().size()));
        QCOMPARE(f.view->chip(RouteCategory::vision)->toolTip().isEmpty(), false);
        QCOMPARE(f.view->chip(RouteCategory::vision)->accessibleDescription(),
                 ModelCatalogFilter::chipHelpText(RouteCategory::vision));
        QVERIFY(f.view->chip(std::nullopt)->toolTip().isEmpty());
        // Selected: filled accentStrong with background text and no outline.
        const ThemePalette &palette = f.theme.store.palette();
        FilterChip *chip = f.view->chip(RouteCategory::vision);
        QCOMPARE(chip->fillColor(), palette.accentStrong);
        QCOMPARE(chip->labelColor(), palette.background);
        QCOMPARE(chip->outlineWidth(), 0.0);
        QCOMPARE(f.view->chip(RouteCategory::coding)->outlineWidth(), 1.0);
        QCOMPARE(f.view->chip(RouteCategory::coding)->fillColor(), palette.inputFill);
    }

    void returnPressesSelect_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("expected"); // empty: nothing picked
        QTest::newRow("row, then the toggle") << "row toggle" << "anthropic/claude-sonnet-4";
        QTest::newRow("chip, then a ranking") << "chip ranking" << "openai/gpt-4.1-mini";
        QTest::newRow("ranking, then the toggle") << "toggle ranking toggle" << "openai/gpt-4.1-mini";
        QTest::newRow("row, then a chip") << "row chip" << "";
        QTest::newRow("in the list") << "row" << "anthropic/claude-sonnet-4";
        QTest::newRow("in the search field") << "row search" << "anthropic/claude-sonnet-4";
    }
    void returnPressesSelect()
    {
        QFETCH(QString, steps);
        QFETCH(QString, expected);
        Sheet f;
        QVERIFY(f.openLoaded(Sheet::Rankings::held));
        QVERIFY(QTest::qWaitForWindowActive(f.view.get()));
        for (const QString &step : steps.split(u' ')) {
            if (step == QStringLiteral("row"))
                f.clickRow(QStringLiteral("anthropic/claude-sonnet-4"));
            else if (step == QStringLiteral("toggle"))
                QTest::mouseClick(f.view->weeklyToggle(), Qt::LeftButton);
            else if (step == QStringLiteral("chip"))
                QTest::mouseClick(f.view->chip(RouteCategory::coding), Qt::LeftButton);
            else if (step == QStringLiteral("ranking")) {
                if (!f.view->showsWeeklyRankings())
                    f.showBox();
                f.clickRanking(QStringLiteral("openai/gpt-4.1-mini"));
            } else if (step == QStringLiteral("search"))
                f.view->searchField()->setFocus();
        }
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QVERIFY(focus == f.view->searchField() || focus == f.view->list());
        QTest::keyClick(focus, Qt::Key_Return);
        QCOMPARE(f.picked, expected.isEmpty() ? QStringList{} : QStringList{expected});
        QCOMPARE(f.view->isVisible(), expected.isEmpty());
    }

    void theSheetByKeyboardAlone()
    {
        Sheet f;
        QVERIFY(f.openLoaded());
        QVERIFY(QTest::qWaitForWindowActive(f.view.get()));
        QCOMPARE(QApplication::focusWidget(), f.view->searchField());
        const auto key = [](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); };
        const auto tabTo = [&key](QWidget *target) {
            for (int i = 0; i < 30 && QApplication::focusWidget() != target; ++i)
                key(Qt::Key_Tab);
            return QApplication::focusWidget() == target;
        };

        // The chips come right after the search, in their order.
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.view->chip(std::nullopt));
        FilterChip *coding = f.view->chip(RouteCategory::coding);
        QVERIFY(tabTo(coding));
        key(Qt::Key_Space);
        QCOMPARE(f.view->categoryFilter(), std::optional<RouteCategory>(RouteCategory::coding));
        QVERIFY(coding->isSelected());
        QCOMPARE(QApplication::focusWidget(), coding);
        // The focus is drawn: the chip looks otherwise once it leaves.
        const QImage focusedChip = coding->grab().toImage();
        QVERIFY(tabTo(f.view->weeklyToggle()));
        QVERIFY(coding->grab().toImage() != focusedChip);

        // The box opens and loads; its rows come right after the status row's controls.
        key(Qt::Key_Space);
        QVERIFY(f.view->showsWeeklyRankings());
        QTRY_VERIFY(f.view->weeklyBox()->rows().size() == 4 && f.view->weeklyBox()->rows().last()->isVisible());
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.view->refreshButton());
        key(Qt::Key_Tab);
        const QList<ModelRankingRow *> rows = f.view->weeklyBox()->rows();
        QCOMPARE(QApplication::focusWidget(), rows.at(0));
        key(Qt::Key_Tab);
        ModelRankingRow *second = rows.at(1);
        QCOMPARE(QApplication::focusWidget(), second);
        key(Qt::Key_Space);
        QCOMPARE(f.view->selectedID(), std::optional<QString>(second->modelId()));
        QVERIFY(second->isSelected());
        QVERIFY(f.view->selectButton()->isEnabled());
        QCOMPARE(QApplication::focusWidget(), second);
        const QImage focusedRow = second->grab().toImage();
        key(Qt::Key_Tab);
        QVERIFY(second->grab().toImage() != focusedRow);

        // Return still presses Select, wherever the focus is.
        QCOMPARE(QApplication::focusWidget(), rows.at(2));
        key(Qt::Key_Return);
        QCOMPARE(f.picked, QStringList{second->modelId()});
        QVERIFY(!f.view->isVisible());
    }

    void onlySelectIsDefault()
    {
        Sheet f;
        QVERIFY(f.open());
        for (QPushButton *button : f.view->findChildren<QPushButton *>()) {
            const bool select = button == f.view->selectButton();
            QCOMPARE(button->isDefault(), select);
            QCOMPARE(button->autoDefault(), select);
        }
        // Chips are reached with Tab; a click leaves the focus where it was.
        for (FilterChip *chip : f.view->findChildren<FilterChip *>())
            QCOMPARE(chip->focusPolicy(), Qt::TabFocus);
        QVERIFY(!f.view->selectButton()->isEnabled());
        // Tinted only while it can be pressed.
        const QPalette select = f.view->selectButton()->palette();
        const QString strong = f.theme.store.palette().accentStrong.name(QColor::HexArgb);
        QCOMPARE(select.color(QPalette::Active, QPalette::Button).name(QColor::HexArgb), strong);
        QVERIFY(select.color(QPalette::Disabled, QPalette::Button).name(QColor::HexArgb) != strong);
    }

    void aRankingTapOnAListedIdSelectsItsRow()
    {
        Sheet f;
        QVERIFY(f.openLoaded(Sheet::Rankings::shown));
        f.clickRanking(QStringLiteral("google/gemini-2.5-flash"));
        QCOMPARE(f.listSelection(), QStringLiteral("google/gemini-2.5-flash"));
        QCOMPARE(f.view->list()->currentIndex().data(CatalogListModel::IdRole).toString(),
                 QStringLiteral("google/gemini-2.5-flash"));
        QVERIFY(f.rankingRow(QStringLiteral("google/gemini-2.5-flash"))->isSelected());
        QCOMPARE(f.rankingRow(QStringLiteral("google/gemini-2.5-flash"))->fillColor(),
                 ThemeColor(&ThemePalette::accent, 0.14).resolve(f.theme.store.palette()));
        QVERIFY(f.picked.isEmpty()); // a ranking tap only selects
        // A list pick moves the highlight off the ranking.
        f.clickRow(QStringLiteral("anthropic/claude-sonnet-4"));
        QVERIFY(!f.rankingRow(QStringLiteral("google/gemini-2.5-flash"))->isSelected());
        QVERIFY(f.rankingRow(QStringLiteral("anthropic/claude-sonnet-4"))->isSelected());
        QCOMPARE(f.rankingRow(QStringLiteral("openai/gpt-4.1-mini"))->fillColor(), QColor(Qt::transparent));
    }

    void aHiddenSelectionIsStillReturned()
    {
        Sheet f;
        QVERIFY(f.openLoaded());
        f.clickRow(QStringLiteral("meta-llama/llama-3.3-70b-instruct"));
        QTest::keyClicks(f.view->searchField(), QStringLiteral("gemini"));
        QVERIFY(!f.listedIds().contains(QStringLiteral("meta-llama/llama-3.3-70b-instruct")));
        QCOMPARE(f.listSelection(), QString());
        // A change of the catalog keeps it too.
        f.state.openRouterCatalog = QList<OpenRouterCatalogModelDTO>{entry(QStringLiteral("google/gemini-3"), {})};
        QCOMPARE(f.listedIds(), QStringList{QStringLiteral("google/gemini-3")});
        QVERIFY(f.view->selectButton()->isEnabled());
        // Shown again, it is selected again.
        f.state.openRouterCatalog = fixtureCatalog();
        f.view->searchField()->clear();
        QCOMPARE(f.listSelection(), QStringLiteral("meta-llama/llama-3.3-70b-instruct"));
        QTest::keyClicks(f.view->searchField(), QStringLiteral("zzz"));
        QTest::mouseClick(f.view->selectButton(), Qt::LeftButton);
        QCOMPARE(f.picked, QStringList{QStringLiteral("meta-llama/llama-3.3-70b-instruct")});
        QVERIFY(!f.view->isVisible());
    }

    void aRankingOutsideTheCatalogCanBePicked()
    {
        Sheet f;
        QVERIFY(f.openLoaded(Sheet::Rankings::shown));
        const QString id = QStringLiteral("deepseek/deepseek-chat-v3-0324");
        QVERIFY(!f.listedIds().contains(id));
        f.clickRanking(id);
        QVERIFY(f.rankingRow(id)->isSelected());
        QCOMPARE(f.listSelection(), QString());
        QVERIFY(f.view->selectButton()->isEnabled());
        QTest::mouseClick(f.view->selectButton(), Qt::LeftButton);
        QCOMPARE(f.picked, QStringList{id});
    }

    void cancelPicksNothing()
    {
        Sheet f;
        QVERIFY(f.openLoaded());
        f.clickRow(QStringLiteral("openrouter/auto"));
        QTest::mouseClick(f.view->cancelButton(), Qt::LeftButton);
        QVERIFY(!f.view->isVisible());
        QCOMPARE(f.view->result(), int(QDialog::Rejected));
        QVERIFY(f.picked.isEmpty());
    }

    // --- initial category ---------------------------------------------------------------------

    void openingForVision()
    {
        Sheet f;
        f.loaded();
        QVERIFY(f.open(RouteCategory::vision));
        QCOMPARE(f.view->categoryFilter(), std::optional<RouteCategory>(RouteCategory::vision));
        QVERIFY(f.view->chip(RouteCategory::vision)->isSelected());
        QVERIFY(f.label("modelBrowser.category")->isVisible());
        QCOMPARE(f.label("modelBrowser.category")->fullText(), QStringLiteral("· Vision"));
        QTest::keyClicks(f.view->searchField(), QStringLiteral("no such model"));
        QVERIFY(f.emptyStateShown());
        QCOMPARE(f.view->emptyStateSymbol(), QStringLiteral("eye.slash"));
        QCOMPARE(f.label("modelBrowser.emptyMessage")->fullText(),
                 QStringLiteral("No Vision models match this filter. Try All, or refresh the catalog."));
        QTest::mouseClick(f.view->chip(RouteCategory::coding), Qt::LeftButton);
        QCOMPARE(f.view->emptyStateSymbol(), QStringLiteral("magnifyingglass"));
        // Each time it comes on screen it starts on the initial chip again.
        f.view->hide();
        f.view->show();
        QVERIFY(f.view->chip(RouteCategory::vision)->isSelected());
    }

    // --- rows ----------------------------------------------------------------------------------

    void catalogRows()
    {
        Sheet f;
        f.state.openRouterCatalog = QList<OpenRouterCatalogModelDTO>{
            entry(QStringLiteral("same/id"), QStringLiteral("same/id"), 0.002, 0.008),
            entry(QStringLiteral("other/id"), QStringLiteral("Other"), 0.00125, 0.03125)};
        QVERIFY(f.open());
        CatalogListModel *model = f.view->listModel();
        QCOMPARE(model->index(0).data(CatalogListModel::NameRole).toString(), QString());
        QCOMPARE(model->index(1).data(CatalogListModel::NameRole).toString(), QStringLiteral("Other"));
        QCOMPARE(model->index(0).data(CatalogListModel::PriceRole).toString(),
                 QStringLiteral("$0.0020 / $0.0080 per 1K"));
        QCOMPARE(model->index(1).data(CatalogListModel::PriceRole).toString(),
                 QStringLiteral("$0.0013 / $0.0312 per 1K"));
        // One line for the id alone, two with the name.
        const int oneLine = f.view->list()->visualRect(model->index(0)).height();
        const int twoLines = f.view->list()->visualRect(model->index(1)).height();
        QVERIFY2(twoLines > oneLine, qPrintable(QStringLiteral("%1 vs %2").arg(twoLines).arg(oneLine)));
    }

    void rankingRows()
    {
        Sheet f;
        QVERIFY(f.openLoaded(Sheet::Rankings::shown));
        QCOMPARE(f.view->weeklyBox()->rows().size(), 4);
        ModelRankingRow *first = f.rankingRow(QStringLiteral("anthropic/claude-sonnet-4"));
        QCOMPARE(first->rankText(), QStringLiteral("#1"));
        QCOMPARE(first->nameText(), QStringLiteral("Anthropic: Claude Sonnet 4"));
        QCOMPARE(first->priceText(), QStringLiteral("$0.0030 / $0.0150 per 1K"));
        QCOMPARE(first->focusPolicy(), Qt::TabFocus);
        QCOMPARE(f.rankingRow(QStringLiteral("deepseek/deepseek-chat-v3-0324"))->priceText(), QString());
        QVERIFY(f.weeklyPartShown("weeklyRankingsList"));
        QVERIFY(!f.weeklyPartShown("weeklyRankingsLoading"));
        QVERIFY(f.view->weeklyBox()->list()->height() <= WeeklyRankingsBox::kMaximumListHeight);
        QCOMPARE(f.view->weeklyToggle()->text(), QStringLiteral("Hide rankings"));
        QVERIFY(f.view->weeklyToggle()->isSelected());
    }

    void aRankingWithOnePriceShowsNone()
    {
        Sheet f;
        QList<OpenRouterWeeklyRankingDTO> rankings = fixtureRankings();
        rankings[0].completionPer1k.reset();
        rankings[1].promptPer1k.reset();
        f.loaded();
        f.state.openRouterWeeklyRankings = rankings;
        QVERIFY(f.open());
        f.showBox();
        QCOMPARE(f.view->weeklyBox()->rows().at(0)->priceText(), QString());
        QCOMPARE(f.view->weeklyBox()->rows().at(1)->priceText(), QString());
        QCOMPARE(f.view->weeklyBox()->rows().at(3)->priceText(), QStringLiteral("$0.0004 / $0.0016 per 1K"));
    }

    void aReloadKeepsTheRankingRows()
    {
        Sheet f;
        QVERIFY(f.openLoaded(Sheet::Rankings::shown));
        const Held rankings = hold(f.harness.gateway, "GET", kRankings);
        QTest::mouseClick(f.view->refreshButton(), Qt::LeftButton);
        QTRY_COMPARE(rankings->size(), 1);
        QVERIFY(f.state.isLoadingWeeklyRankings());
        QCOMPARE(f.view->weeklyBox()->rows().size(), 4);
        QVERIFY(f.weeklyPartShown("weeklyRankingsList"));
        QVERIFY(!f.weeklyPartShown("weeklyRankingsLoading"));
        rankings->first().sendJson(200, fixture("rankings_weekly.json"));
        f.waitIdle();
    }

    void rankingsWhileLoadingAndAfterAFailure()
    {
        Sheet f;
        QVERIFY(f.openLoaded());
        const Held rankings = hold(f.harness.gateway, "GET", kRankings);
        f.showBox();
        QTRY_COMPARE(rankings->size(), 1);
        QVERIFY(f.weeklyPartShown("weeklyRankingsLoading"));
        QVERIFY(!f.weeklyPartShown("weeklyRankingsNone"));
        rankings->first().sendJson(500, QJsonObject{{QStringLiteral("detail"), QStringLiteral("rankings down")}});
        f.waitIdle();
        QVERIFY(f.weeklyPartShown("weeklyRankingsError"));
        QVERIFY(!f.weeklyPartShown("weeklyRankingsLoading"));
        QCOMPARE(f.view->weeklyBox()->findChild<ElidedLabel *>(QStringLiteral("weeklyRankingsError"))->fullText(),
                 QStringLiteral("Gateway error 500: rankings down"));
    }

    void noEmptyMessageWhileTheCatalogLoads()
    {
        Sheet f;
        const Held catalog = hold(f.harness.gateway, "GET", kCatalog);
        QVERIFY(f.open());
        QTRY_COMPARE(catalog->size(), 1);
        QVERIFY(f.state.isLoadingOpenRouterCatalog());
        QCOMPARE(f.view->listModel()->rowCount(), 0);
        QVERIFY(!f.emptyStateShown());
        QVERIFY(f.view->findChild<QWidget *>(QStringLiteral("modelBrowser.spinner"))->isVisible());
        catalog->first().sendJson(200, catalogBody({}));
        f.waitIdle();
        QVERIFY(f.emptyStateShown());
        QCOMPARE(f.view->emptyStateSymbol(), QStringLiteral("magnifyingglass"));
        QCOMPARE(f.label("modelBrowser.emptyMessage")->fullText(),
                 QStringLiteral("No models in the catalog yet. Refresh to load from OpenRouter."));
        QCOMPARE(f.label("modelBrowser.count")->fullText(), QStringLiteral("0 models"));
    }

    void aFailedLoadKeepsTheListAndShowsTheError()
    {
        Sheet f;
        QVERIFY(f.openLoaded());
        QVERIFY(!f.label("modelBrowser.error")->isVisibleTo(f.view.get()));
        f.harness.gateway.replyJson("GET", kCatalog, 500, QJsonObject{{QStringLiteral("detail"), QStringLiteral("catalog down")}});
        f.clickRow(QStringLiteral("openrouter/auto"));
        QTest::mouseClick(f.view->refreshButton(), Qt::LeftButton);
        QTRY_VERIFY(f.label("modelBrowser.error")->isVisible());
        QCOMPARE(f.label("modelBrowser.error")->fullText(), QStringLiteral("Gateway error 500: catalog down"));
        QCOMPARE(f.listedIds().size(), fixtureCatalog().size());
        QCOMPARE(f.listSelection(), QStringLiteral("openrouter/auto"));
        // The next load clears it.
        f.harness.gateway.replyJson("GET", kCatalog, 200, fixture("catalog.json"));
        QTest::mouseClick(f.view->refreshButton(), Qt::LeftButton);
        QTRY_VERIFY(!f.label("modelBrowser.error")->isVisibleTo(f.view.get()));
    }

    void theSheetIsFixedAt720By560()
    {
        Sheet f;
        QVERIFY(f.open());
        QCOMPARE(f.view->size(), QSize(720, 560));
        QCOMPARE(f.view->minimumSize(), QSize(720, 560));
        QCOMPARE(f.view->maximumSize(), QSize(720, 560));
        QCOMPARE(f.view->palette().color(QPalette::Window), f.theme.store.palette().backgroundElevated);
        QCOMPARE(f.view->searchField()->placeholderText(), QStringLiteral("Search OpenRouter models…"));
        QCOMPARE(f.view->isModal(), true);
    }

    // --- odd input -----------------------------------------------------------------------------

    void aLargeCatalogWithLongNames()
    {
        Sheet f;
        QList<OpenRouterCatalogModelDTO> many;
        for (int i = 0; i < 2000; ++i)
            many.append(entry(QStringLiteral("vendor%1/model-%2").arg(i % 40).arg(i),
                              i % 2 ? QString(500, QChar(u'n')) : QStringLiteral("Model %1").arg(i)));
        f.state.openRouterCatalog = many;
        QVERIFY(f.open());
        QCOMPARE(f.view->listModel()->rowCount(), 2000);
        QCOMPARE(f.label("modelBrowser.count")->fullText(), QStringLiteral("2000 models"));
        QTest::keyClicks(f.view->searchField(), QStringLiteral("model-199"));
        QCOMPARE(f.listedIds().size(), 11); // 199, 1990-1999
        f.clickRow(QStringLiteral("vendor39/model-1999"));
        // A long name is elided in its row, not widening the sheet.
        QCOMPARE(f.view->size(), QSize(720, 560));
        const QImage shot = f.view->grab().toImage();
        QVERIFY(!shot.isNull());
        QTest::mouseClick(f.view->selectButton(), Qt::LeftButton);
        QCOMPARE(f.picked, QStringList{QStringLiteral("vendor39/model-1999")});
    }

    void anEmptyRankingList()
    {
        Sheet f;
        f.loaded();
        f.harness.gateway.replyJson("GET", kRankings, 200,
                                    QJsonObject{{QStringLiteral("models"), QJsonArray{}}, {QStringLiteral("count"), 0}});
        QVERIFY(f.open());
        f.showBox();
        QTRY_COMPARE(f.rankingLoads(), 1);
        f.waitIdle();
        QVERIFY(f.weeklyPartShown("weeklyRankingsNone"));
        QVERIFY(!f.weeklyPartShown("weeklyRankingsList"));
        QCOMPARE(f.view->weeklyBox()->findChild<ElidedLabel *>(QStringLiteral("weeklyRankingsNone"))->fullText(),
                 QStringLiteral("No weekly rankings available. Refresh and try again."));
    }
};

QTEST_MAIN(TestModelBrowser)
#include "tst_modelbrowser.moc"
