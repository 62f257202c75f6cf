// The learning-store browser in the tool flyout, in the whole application
// over the fake gateway: statistics and retention, Prefer wins, Auto eval,
// stored records and classifications.
#define QTEST_QPA_MOUSE_HANDLING

#include "models/appstate/AppState.h"
#include "support/GatewayRequests.h"
#include "support/gui/AppFixture.h"
#include "support/gui/Settle.h"
#include "support/gui/UserInput.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/SegmentedControl.h"
#include "views/kit/Stepper.h"
#include "views/shell/ContentView.h"
#include "views/shell/ToolFlyoutPanel.h"
#include "views/learning/AutoEvalSection.h"
#include "views/learning/ClassificationRow.h"
#include "views/learning/ClassificationsSection.h"
#include "views/learning/LearningStoreSection.h"
#include "views/learning/LearningView.h"
#include "views/learning/PreferWinsSection.h"
#include "views/learning/StoreRecordRow.h"
#include "views/learning/StoredRecordsSection.h"
#include "views/kit/ToolScreenHeader.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QTest>

using namespace qelt;
using namespace qelt::test;

Q_DECLARE_METATYPE(std::optional<double>)

namespace {

constexpr int kWait = 20000;

QByteArray compact(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

QJsonObject stats(qint64 retention, const QJsonObject &counts = {}, qint64 total = 0)
{
    return {{"retention", retention}, {"counts", counts}, {"total", total}};
}

QJsonObject record(const QString &id, const QString &kind, const QString &snippet = QStringLiteral("a snippet"))
{
    return {{"id", id}, {"kind", kind}, {"fingerprint", "fp-" + id}, {"prompt_snippet", snippet}};
}

QJsonObject classification(const QString &id, const QString &category, std::optional<double> accuracy,
                           const QString &snippet = QStringLiteral("Classified prompt"))
{
    QJsonObject out{{"id", id},
                    {"prompt", "The whole prompt of " + id},
                    {"fingerprint", "fp-" + id},
                    {"category", category},
                    {"model", "acme/model"},
                    {"prompt_snippet", snippet},
                    {"category_overridden", false}};
    out.insert("accuracy", accuracy ? QJsonValue(*accuracy) : QJsonValue());
    return out;
}

QJsonObject snapshot(const QJsonArray &classifications, const QJsonObject &wins = {})
{
    return {{"classifications", classifications}, {"category_wins", wins}, {"fingerprint_wins", QJsonObject()}};
}

// The gateway's store as the screen loads it.
struct Store
{
    QJsonObject stats = ::stats(500, {{"classifications", 42}}, 377);
    QJsonArray records;
    QJsonObject preferences = snapshot({});

    // `answers` counts the preferences answered and the learning changes
    // seen when the last of them went out.
    void install(FakeGateway &gateway, const std::shared_ptr<QList<int>> &answers, const int *changes) const
    {
        gateway.replyJson("GET", "/health", 200, healthyBody());
        gateway.reply("GET", "/v1/store/stats", 200, compact(stats));
        gateway.reply("GET", "/v1/store/records", 200, compact(records));
        gateway.on("GET", "/v1/preferences",
                   [body = compact(preferences), answers, changes](const FakeGateway::Request &,
                                                                   FakeGateway::Responder &responder) {
                       answers->append(*changes);
                       responder.send(200, body);
                   });
    }
};

// The application with the learning screen opened, once its loads are in.
struct Screen
{
    explicit Screen(const Store &store = {})
        : app([store, this](AppStateHarness &h) { store.install(h.gateway, answers, &changes); })
    {
        QObject::connect(&app.state(), &AppState::learningChanged, [this] { ++changes; });
    }

    // `loads`: the GET /v1/preferences answers to wait for (the store
    // load's and the classifications'); each is applied in three writes.
    bool open(int loads = 2)
    {
        if (!app.show())
            return false;
        gateway().clearRequests();
        answers->clear();
        app.state().openToolPanel(ToolPanel::learning);
        view = qobject_cast<LearningView *>(app.window().content()->flyout()->panel()->screen());
        if (!view)
            return false;
        const bool loaded = QTest::qWaitFor(
            [this, loads] { return answers->size() >= loads && changes >= answers->at(loads - 1) + 3; }, kWait);
        // The panel has slid in, so clicks land where the widgets are.
        return loaded && QTest::qWaitFor([this] { return !app.window().content()->flyout()->isAnimating(); }, kWait);
    }

    // Scrolled into sight, then clicked as a user would.
    void click(QWidget *widget)
    {
        QVERIFY(settle(state()));
        view->scrollArea()->ensureWidgetVisible(widget);
        QVERIFY(settle(state()));
        QTest::mouseClick(widget, Qt::LeftButton);
    }

    FakeGateway &gateway() { return app.harness.gateway; }
    AppState &state() { return app.state(); }
    template<typename T>
    T *find(const QString &name) const
    {
        return view->findChild<T *>(name);
    }
    QString text(const QString &name) const
    {
        if (auto *label = find<ElidedLabel>(name))
            return label->fullText();
        return find<QLabel>(name)->text();
    }
    bool shown(const QString &name) const { return find<QWidget>(name)->isVisibleTo(view); }

    std::shared_ptr<QList<int>> answers = std::make_shared<QList<int>>();
    int changes = 0;
    AppFixture app;
    QPointer<LearningView> view;
};

QList<PreferWinLine *> winRows(LearningView *view)
{
    QList<PreferWinLine *> out;
    for (PreferWinLine *row : view->winsSection()->findChildren<PreferWinLine *>()) {
        if (row->isVisibleTo(view))
            out.append(row);
    }
    return out;
}

enum class WinPart { category, model, wins };

QString winText(PreferWinLine *row, WinPart part)
{
    switch (part) {
    case WinPart::category:
        return row->categoryLabel()->fullText();
    case WinPart::model:
        return row->modelLabel()->fullText();
    case WinPart::wins:
        break;
    }
    return row->winsLabel()->fullText();
}

QStringList visibleRecordIds(LearningView *view)
{
    QStringList out;
    for (StoreRecordRow *row : view->recordsSection()->rows()) {
        if (row->isVisibleTo(view))
            out.append(row->record().id);
    }
    return out;
}

QList<FakeGateway::Request> patches(FakeGateway &gateway, const QString &id)
{
    return requestsTo(gateway, "PATCH", "/v1/preferences/classifications/" + id.toUtf8());
}

} // namespace

class TestLearningView : public QObject
{
    Q_OBJECT

private slots:
    void headerAndSections()
    {
        Screen screen;
        QVERIFY(screen.open());
        QCOMPARE(screen.view->header()->title(), QStringLiteral("Learning"));
        QCOMPARE(screen.view->header()->closeButton()->objectName(), QStringLiteral("toolPanel.close"));
        QCOMPARE(screen.view->header()->closeButton()->accessibleName(), QStringLiteral("Close"));
        QStringList titles;
        for (FormSection *section : screen.view->findChildren<FormSection *>())
            titles.append(section->title());
        QCOMPARE(titles, (QStringList{"Local SQLite store", "Category Prefer wins", "Auto eval", "Stored records",
                                      "Prompt classifications"}));
        // The description's apostrophe is the typographic one.
        bool found = false;
        for (ElidedLabel *label : screen.view->winsSection()->findChildren<ElidedLabel *>())
            found = found || label->fullText().contains(QStringLiteral("doesn\u2019t match"));
        QVERIFY(found);
        QTRY_VERIFY(screen.view->header()->isVisible());
        QTest::mouseClick(screen.view->header()->closeButton(), Qt::LeftButton);
        QCOMPARE(screen.state().activeToolPanel(), std::nullopt);
    }

    void statisticsPresent()
    {
        Store store;
        // "judgement" is not the key the screen reads; the rest are missing.
        store.stats = stats(500, {{"classifications", 42}, {"judgement", 99}}, 377);
        Screen screen(store);
        QVERIFY(screen.open());
        QTRY_COMPARE(screen.view->storeSection()->retention()->shownText(), QStringLiteral("500"));
        QCOMPARE(screen.text("learning.judgements"), QStringLiteral("42"));
        QCOMPARE(screen.text("learning.analysisCache"), QStringLiteral("0"));
        QCOMPARE(screen.text("learning.chatTransactions"), QStringLiteral("0"));
        QCOMPARE(screen.text("learning.totalRecords"), QStringLiteral("377"));
        QVERIFY(screen.shown("learning.retention"));
        QVERIFY(!screen.shown("learning.statsUnavailable"));
    }

    void statisticsAbsent()
    {
        Screen screen;
        screen.app.harness.gateway.reply("GET", "/v1/store/stats", 503, R"({"detail":"store offline"})");
        // The failed statistics cut the store load short; the classifications load on.
        QVERIFY(screen.open(1));
        QTRY_VERIFY_WITH_TIMEOUT(countOf(screen.gateway(), "GET", "/v1/store/stats") == 1, kWait);
        QVERIFY(!screen.state().storeStats());
        QVERIFY(screen.shown("learning.statsUnavailable"));
        QCOMPARE(screen.text("learning.statsUnavailable"), QStringLiteral("Store stats unavailable (gateway offline?)."));
        QVERIFY(!screen.shown("learning.retention"));
        QVERIFY(!screen.shown("learning.judgements"));
        QVERIFY(screen.shown("learning.refresh"));
        QVERIFY(screen.shown("learning.deleteAll"));
    }

    void retentionStepper_data()
    {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<bool>("upEnabled");
        QTest::addColumn<bool>("downEnabled");
        QTest::addColumn<QList<qint64>>("sent"); // up first, then down, for the enabled ones
        QTest::newRow("-5") << qint64(-5) << true << false << QList<qint64>{1};
        QTest::newRow("0") << qint64(0) << true << false << QList<qint64>{1};
        QTest::newRow("1") << qint64(1) << true << false << QList<qint64>{2};
        QTest::newRow("1000") << qint64(1000) << false << true << QList<qint64>{999};
        QTest::newRow("5000") << qint64(5000) << false << true << QList<qint64>{1000};
    }

    void retentionStepper()
    {
        QFETCH(qint64, stored);
        QFETCH(bool, upEnabled);
        QFETCH(bool, downEnabled);
        QFETCH(QList<qint64>, sent);
        Store store;
        store.stats = stats(stored);
        Screen screen(store);
        // The gateway keeps what it had, so the shown value stays.
        screen.app.harness.gateway.reply("PATCH", "/v1/store/retention", 200, compact(store.stats));
        QVERIFY(screen.open());
        Stepper *stepper = screen.view->storeSection()->retention();
        QTRY_COMPARE(stepper->shownText(), QString::number(stored));
        QCOMPARE(stepper->incrementButton()->isEnabled(), upEnabled);
        QCOMPARE(stepper->decrementButton()->isEnabled(), downEnabled);

        screen.view->storeSection()->retention()->window()->activateWindow();
        for (QToolButton *arrow : {stepper->incrementButton(), stepper->decrementButton()}) {
            if (arrow->isEnabled()) {
                const int before = countOf(screen.gateway(), "PATCH", "/v1/store/retention");
                arrow->click();
                QTRY_COMPARE_WITH_TIMEOUT(countOf(screen.gateway(), "PATCH", "/v1/store/retention"), before + 1, kWait);
            }
        }
        QList<qint64> bodies;
        for (const auto &request : requestsTo(screen.gateway(), "PATCH", "/v1/store/retention"))
            bodies.append(request.json().toObject().value("retention").toInteger());
        QCOMPARE(bodies, sent);
        QTRY_COMPARE(stepper->shownText(), QString::number(stored));
    }

    void deleteAllDisabledWithoutRecords()
    {
        Store store;
        store.stats = stats(500, {{"classifications", 3}, {"chat_transactions", 4}}, 7);
        Screen screen(store);
        QVERIFY(screen.open());
        QCOMPARE(screen.text("learning.totalRecords"), QStringLiteral("7"));
        QVERIFY(!screen.find<QPushButton>("learning.deleteAll")->isEnabled());
    }

    void deleteAllKeepsWinsAndReloadsThem()
    {
        Store store;
        store.records = {record("r1", "judgement"), record("r2", "chat_transaction")};
        store.preferences = snapshot({classification("c1", "coding", 0.5)}, {{"coding", QJsonObject{{"acme/kept", 3}}}});
        Screen screen(store);
        QVERIFY(screen.open());
        QTRY_COMPARE(winRows(screen.view).size(), 1);
        auto *deleteAll = screen.find<QPushButton>("learning.deleteAll");
        QVERIFY(deleteAll->isEnabled());
        FakeGateway &gateway = screen.gateway();
        gateway.reply("DELETE", "/v1/store/records", 200, R"({"ok":true,"deleted":{"judgement":1}})");
        // The gateway kept the wins and forgot the rest.
        gateway.reply("GET", "/v1/store/stats", 200, compact(stats(500)));
        gateway.reply("GET", "/v1/preferences", 200,
                      compact(snapshot({}, {{"coding", QJsonObject{{"acme/kept", 3}}}})));
        gateway.clearRequests();

        screen.click(deleteAll);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(gateway, "GET", "/v1/preferences"), 1, kWait);
        const auto deletes = requestsTo(gateway, "DELETE", "/v1/store/records");
        QCOMPARE(deletes.size(), 1);
        QVERIFY(!deletes.first().hasQuery);
        QVERIFY(indexOf(gateway, "DELETE", "/v1/store/records") < indexOf(gateway, "GET", "/v1/preferences"));
        QTRY_COMPARE(winRows(screen.view).size(), 1);
        QCOMPARE(winText(winRows(screen.view).first(), WinPart::model), QStringLiteral("acme/kept"));
        QVERIFY(screen.view->recordsSection()->rows().isEmpty());
        QVERIFY(!deleteAll->isEnabled());
    }

    void rankingTables()
    {
        const QString longId = QStringLiteral("provider/an-extraordinarily-long-model-identifier-that-cannot-fit-in-"
                                              "the-flyout-at-all-v2:thinking");
        Store store;
        store.preferences = snapshot({}, {{"web search", QJsonObject{{"acme/search", 5}}},
                                          {"CODING", QJsonObject{{longId, 4}}},
                                          {"vision", QJsonObject{{"acme/zero", 0}}}});
        Screen screen(store);
        QVERIFY(screen.open());
        QTRY_COMPARE(winRows(screen.view).size(), 2);
        const QList<PreferWinLine *> rows = winRows(screen.view);
        QCOMPARE(winText(rows[0], WinPart::category), QStringLiteral("Web Search"));
        QCOMPARE(winText(rows[0], WinPart::wins), QStringLiteral("5"));
        QCOMPARE(winText(rows[1], WinPart::category), QStringLiteral("Coding"));
        ElidedLabel *model = rows[1]->modelLabel();
        QCOMPARE(model->fullText(), longId);
        QTRY_VERIFY(model->displayedText().contains(u'\u2026'));
        QVERIFY(!model->displayedText().contains(u'\n'));
        QVERIFY(model->displayedText().startsWith(QStringLiteral("provider/")));
        QVERIFY(model->displayedText().endsWith(QStringLiteral(":thinking")));
        QVERIFY(!screen.shown("learning.noWins"));

        // Only a count of 0 left: no rows, the empty text.
        screen.state().categoryPreferWins = AppState::WinTable{{"coding", {{"acme/a", 0}}}};
        QTRY_VERIFY(winRows(screen.view).isEmpty());
        QVERIFY(screen.shown("learning.noWins"));
        QCOMPARE(screen.text("learning.noWins"), QStringLiteral("No Prefer wins yet. Run Judge and Prefer a winner."));
    }

    void rankingOrderOnScreen()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Screen screen;
        QVERIFY(screen.open());
        screen.state().categoryPreferWins = AppState::WinTable{
            {"security", {{"m", 3}}}, {"coding", {{"Model-B", 3}, {"model-a", 3}}}, {"Coding", {{"z", 3}}}};
        QTRY_COMPARE(winRows(screen.view).size(), 4);
        QStringList shown;
        for (PreferWinLine *row : winRows(screen.view))
            shown.append(winText(row, WinPart::category) + u'/' + winText(row, WinPart::model));
        // "Coding" and "coding" keep the map's order; models of one category ignore case.
        QCOMPARE(shown, (QStringList{"Coding/z", "Coding/model-a", "Coding/Model-B", "Security/m"}));
    }

    void runDisabledWhileSendingOrGatewayNotReady()
    {
        Screen screen;
        QVERIFY(screen.open());
        auto *run = screen.view->autoEvalSection()->runButton();
        QTRY_VERIFY(screen.state().gatewayReady());
        QTRY_VERIFY(run->isEnabled());
        QCOMPARE(run->text(), QStringLiteral("Run Auto eval"));

        screen.gateway().answer("POST", "/v1/chat/stream", FakeGateway::Answer::neverAnswer());
        screen.state().draft = QStringLiteral("Tell me a long story");
        screen.state().send();
        QVERIFY(screen.state().isSending());
        QTRY_VERIFY(!run->isEnabled());
        screen.state().stopGeneration();
        QTRY_VERIFY(!screen.state().isSending());
        QTRY_VERIFY(run->isEnabled());

        screen.state().gatewayReady = false;
        QTRY_VERIFY(!run->isEnabled());
    }

    void runningShowsSpinnerAndLocksClearLog()
    {
        Screen screen;
        QVERIFY(screen.open());
        auto *section = screen.view->autoEvalSection();
        auto *run = section->runButton();
        auto *clear = screen.find<QPushButton>("learning.clearLog");
        QTRY_VERIFY(run->isEnabled());
        QVERIFY(!clear->isVisibleTo(screen.view)); // no log yet
        QCOMPARE(screen.text("learning.noEvalRuns"), QStringLiteral("No eval runs yet."));

        struct Seen
        {
            QString accessible;
            bool runEnabled;
            bool clearShown;
            bool clearEnabled;
        };
        QList<Seen> seen;
        screen.gateway().on("POST", "/v1/chat/stream", [&](const FakeGateway::Request &, FakeGateway::Responder &r) {
            seen.append({run->accessibleName(), run->isEnabled(), clear->isVisibleTo(screen.view), clear->isEnabled()});
            r.stream(200, {{FakeGateway::sse("token", R"({"content":"fine"})")
                                + FakeGateway::sse("done", R"({"model":"acme/eval","cost_usd":0.0012})"),
                            0}});
        });
        screen.click(run);
        QTRY_VERIFY_WITH_TIMEOUT(!screen.state().isRunningAutoEval(), kWait);
        QCOMPARE(seen.size(), AutoEvalPrompts::all().size());
        for (const Seen &s : seen) {
            QCOMPARE(s.accessible, QStringLiteral("Running\u2026"));
            QVERIFY(!s.runEnabled);
            QVERIFY(!s.clearEnabled);
        }
        QVERIFY(!seen.first().clearShown); // a run starts with an empty log
        QVERIFY(seen.last().clearShown);
        QTRY_COMPARE(run->text(), QStringLiteral("Run Auto eval"));
        QTRY_VERIFY(clear->isEnabled() && clear->isVisibleTo(screen.view));
        screen.click(clear);
        QVERIFY(screen.state().evalLog().isEmpty());
        QTRY_VERIFY(screen.shown("learning.noEvalRuns"));
    }

    void evalEntries()
    {
        Screen screen;
        QVERIFY(screen.open());
        EvalLogEntry withoutCost;
        withoutCost.prompt = QStringLiteral("First prompt");
        withoutCost.model = QStringLiteral("acme/one");
        withoutCost.ok = true;
        withoutCost.detail = QStringLiteral("shown although ok");
        EvalLogEntry failed;
        failed.prompt = QStringLiteral("Second prompt");
        failed.model = QStringLiteral("acme/two");
        failed.costUsd = 0.00125;
        failed.ok = false;
        failed.detail = QString();
        screen.state().evalLog = QList<EvalLogEntry>{withoutCost, failed};
        QList<QWidget *> entries;
        QTRY_VERIFY((entries = [&] {
                        QList<QWidget *> out;
                        for (QWidget *w : screen.view->autoEvalSection()->findChildren<QWidget *>())
                            if (w->property("evalEntry").toBool() && w->isVisibleTo(screen.view))
                                out.append(w);
                        return out;
                    }()).size() == 2);
        const auto part = [](QWidget *entry, const char *name) { return entry->findChild<ElidedLabel *>(name); };
        QCOMPARE(part(entries[0], "status")->fullText(), QStringLiteral("ok"));
        QVERIFY(!part(entries[0], "cost")->isVisibleTo(entries[0]));
        QVERIFY(part(entries[0], "detail")->isVisibleTo(entries[0]));
        QCOMPARE(part(entries[0], "detail")->fullText(), QStringLiteral("shown although ok"));
        QCOMPARE(part(entries[1], "status")->fullText(), QStringLiteral("fail"));
        QCOMPARE(part(entries[1], "cost")->fullText(), QStringLiteral("$0.0013"));
        QVERIFY(!part(entries[1], "detail")->isVisibleTo(entries[1])); // empty detail
        QCOMPARE(part(entries[1], "model")->fullText(), QStringLiteral("acme/two"));
        QVERIFY(!screen.shown("learning.noEvalRuns"));
    }

    void recordFilters()
    {
        Store store;
        store.records = {record("j", "judgement"), record("a", "analysis_cache"), record("c", "chat_transaction"),
                         record("p", "preference", QString())};
        Screen screen(store);
        QVERIFY(screen.open());
        StoredRecordsSection *section = screen.view->recordsSection();
        QTRY_COMPARE(section->rows().size(), 4);
        QCOMPARE(section->filter(), learning::StoreBrowserFilter::activity);
        QCOMPARE(visibleRecordIds(screen.view), (QStringList{"j", "c"}));
        QList<QPointer<StoreRecordRow>> before;
        for (StoreRecordRow *row : section->rows())
            before.append(row);

        SegmentedControl *filter = section->filterControl();
        screen.click(filter->segment(4)); // All
        QCOMPARE(visibleRecordIds(screen.view), (QStringList{"j", "a", "c", "p"}));
        StoreRecordRow *unknown = section->rows().last();
        QCOMPARE(unknown->kindLabel()->fullText(), QStringLiteral("preference"));
        QCOMPARE(unknown->snippetLabel()->fullText(), QStringLiteral("(no snippet)"));
        screen.click(filter->segment(3)); // Analysis
        QCOMPARE(visibleRecordIds(screen.view), (QStringList{"a"}));
        QCOMPARE(section->rows()[1]->kindLabel()->fullText(), QStringLiteral("Analysis cache"));
        // The same row widgets, shown and hidden.
        for (int i = 0; i < before.size(); ++i)
            QCOMPARE(section->rows()[i], before[i].data());

        // Records exist, none of this kind.
        screen.state().storeRecords = QList<StoreRecordDTO>{section->rows()[0]->record()};
        QTRY_COMPARE(section->rows().size(), 1);
        QVERIFY(screen.shown("learning.noneInFilter"));
        QVERIFY(!screen.shown("learning.noRecords"));
        QCOMPARE(screen.text("learning.noneInFilter"), QStringLiteral("No records in this filter."));
        screen.state().storeRecords = QList<StoreRecordDTO>{};
        QTRY_VERIFY(screen.shown("learning.noRecords"));
        QVERIFY(!screen.shown("learning.noneInFilter"));
        QCOMPARE(screen.text("learning.noRecords"),
                 QStringLiteral("No SQLite records yet. Prefer a Compare result, save an Analysis override, or send a "
                                "chat turn."));
    }

    void reopeningStartsAtActivity()
    {
        Store store;
        store.records = {record("a", "analysis_cache")};
        Screen screen(store);
        QVERIFY(screen.open());
        screen.view->recordsSection()->filterControl()->setCurrentIndex(4);
        QCOMPARE(screen.view->recordsSection()->filter(), learning::StoreBrowserFilter::all);
        screen.state().activeToolPanel = std::nullopt;
        QTRY_VERIFY(!screen.view);
        QVERIFY(screen.open());
        QCOMPARE(screen.view->recordsSection()->filter(), learning::StoreBrowserFilter::activity);
        QCOMPARE(screen.view->recordsSection()->filterControl()->currentIndex(), 0);
    }

    void recordDetailAndRemove()
    {
        Store store;
        QJsonObject cached = record("r-cached", "chat_transaction");
        cached.insert("cached", true);
        cached.insert("cost_usd", 0.0);
        store.records = {cached, record("r-keep", "judgement")};
        Screen screen(store);
        QVERIFY(screen.open());
        StoredRecordsSection *section = screen.view->recordsSection();
        QTRY_COMPARE(section->rows().size(), 2);
        QCOMPARE(section->rows()[0]->detailLabel()->fullText(), QStringLiteral("cached \u00b7 $0.0000"));

        const Held held = hold(screen.gateway(), "DELETE", "/v1/store/records/r-cached");
        screen.click(section->rows()[0]->removeButton());
        QTRY_COMPARE_WITH_TIMEOUT(held->size(), 1, kWait);
        // Nothing changes before the gateway confirms, not even a refresh later.
        QVERIFY(settle(screen.state()));
        QCOMPARE(screen.state().storeRecords().size(), 2);
        QCOMPARE(section->rows().size(), 2);
        held->first().send(200, R"({"ok":true})");
        QTRY_COMPARE(section->rows().size(), 1);
        QCOMPARE(section->rows()[0]->record().id, QStringLiteral("r-keep"));
    }

    void classificationSaveBodies_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<std::optional<double>>("accuracy");
        QTest::addColumn<bool>("switchTo");
        QTest::addColumn<QJsonObject>("expected");
        QTest::newRow("stored accuracy switched off")
            << "coding" << std::optional<double>(0.35) << false
            << QJsonObject{{"category", "coding"}, {"remove_accuracy", true}};
        QTest::newRow("switch turned on")
            << "coding" << std::optional<double>() << true
            << QJsonObject{{"category", "coding"}, {"accuracy", 0.8}, {"remove_accuracy", false}};
        QTest::newRow("off without stored accuracy")
            << "security" << std::optional<double>() << false
            << QJsonObject{{"category", "security"}, {"remove_accuracy", false}};
        QTest::newRow("unknown category untouched")
            << "web search" << std::optional<double>() << false << QJsonObject{{"remove_accuracy", false}};
    }

    void classificationSaveBodies()
    {
        QFETCH(QString, category);
        QFETCH(std::optional<double>, accuracy);
        QFETCH(bool, switchTo);
        QFETCH(QJsonObject, expected);
        Store store;
        store.preferences = snapshot({classification("cls-1", category, accuracy)});
        Screen screen(store);
        QVERIFY(screen.open());
        ClassificationsSection *section = screen.view->classificationsSection();
        QTRY_COMPARE(section->rows().size(), 1);
        ClassificationRow *row = section->rows().first();
        QCOMPARE(row->accuracySwitch()->isChecked(), accuracy.has_value());
        if (accuracy)
            QCOMPARE(row->percentLabel()->text(), QStringLiteral("35%"));
        row->accuracySwitch()->setChecked(switchTo);
        if (switchTo)
            QCOMPARE(row->percentLabel()->text(), QStringLiteral("80%"));
        screen.gateway().replyJson("PATCH", "/v1/preferences/classifications/cls-1", 200,
                                   classification("cls-1", category, switchTo ? std::optional<double>(0.8) : std::nullopt));
        screen.click(row->saveButton());
        QTRY_COMPARE_WITH_TIMEOUT(patches(screen.gateway(), "cls-1").size(), 1, kWait);
        QCOMPARE(patches(screen.gateway(), "cls-1").first().json().toObject(), expected);
    }

    void classificationRowKeepsChoicesAfterSave()
    {
        Store store;
        store.preferences = snapshot({classification("cls-1", "general", std::nullopt, "Old snippet")});
        Screen screen(store);
        QVERIFY(screen.open());
        ClassificationsSection *section = screen.view->classificationsSection();
        QTRY_COMPARE(section->rows().size(), 1);
        ClassificationRow *row = section->rows().first();
        QCOMPARE(row->categoryPicker()->currentText(), QStringLiteral("General"));
        QCOMPARE(row->categoryPicker()->count(), 8);
        QVERIFY(chooseEntry(row->categoryPicker(), 2)); // Reasoning
        row->accuracySwitch()->setChecked(true);
        QVERIFY(slideTo(row->accuracySlider(), 13)); // 0.65
        QCOMPARE(row->percentLabel()->text(), QStringLiteral("65%"));

        // The gateway answers with its own record: other category, accuracy and text.
        QJsonObject answer = classification("cls-1", "coding", 0.3, "New snippet");
        answer.insert("category_overridden", true);
        screen.gateway().replyJson("PATCH", "/v1/preferences/classifications/cls-1", 200, answer);
        screen.click(row->saveButton());
        QTRY_COMPARE_WITH_TIMEOUT(row->snippetLabel()->fullText(), QStringLiteral("New snippet"), kWait);
        const QJsonObject body = patches(screen.gateway(), "cls-1").first().json().toObject();
        QCOMPARE(body.value("category").toString(), QStringLiteral("reasoning"));
        QCOMPARE(body.value("accuracy").toDouble(), 0.65);
        QCOMPARE(section->rows().first(), row);
        QCOMPARE(row->subtitleLabel()->fullText(), QStringLiteral("acme/model \u00b7 coding \u00b7 override"));
        QCOMPARE(row->categoryPicker()->currentText(), QStringLiteral("Reasoning"));
        QVERIFY(row->accuracySwitch()->isChecked());
        QCOMPARE(row->percentLabel()->text(), QStringLiteral("65%"));
        QCOMPARE(row->accuracySlider()->value(), 13);
    }

    void wheelOverAnUnpickedControlIsLeftToTheForm()
    {
        Store store;
        store.preferences = snapshot({classification("cls-1", "coding", 0.5)});
        Screen screen(store);
        QVERIFY(screen.open());
        QTRY_COMPARE(screen.view->classificationsSection()->rows().size(), 1);
        ClassificationRow *row = screen.view->classificationsSection()->rows().first();
        const auto turn = [](QWidget *control) {
            const QPoint at = control->rect().center();
            QWheelEvent wheel(at, control->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(control, &wheel);
            return wheel.isAccepted();
        };
        // Ignored, so the window system's wheel goes on to the scrolling form.
        QVERIFY(!turn(row->accuracySlider()));
        QVERIFY(!turn(row->categoryPicker()));
        QCOMPARE(row->accuracySlider()->value(), 10);
        QCOMPARE(row->categoryPicker()->currentText(), QStringLiteral("Coding"));
        // Once the user picked the slider, the wheel moves it.
        row->accuracySlider()->setFocus();
        QVERIFY(turn(row->accuracySlider()));
        QVERIFY(row->accuracySlider()->value() != 10);
        QCOMPARE(row->percentLabel()->text(), QString::number(row->accuracySlider()->value() * 5) + u'%');
    }

    void classificationTexts()
    {
        Store store;
        store.preferences = snapshot({classification("cls-1", "coding", 0.57, QString())});
        Screen screen(store);
        QVERIFY(screen.open());
        QTRY_COMPARE(screen.view->classificationsSection()->rows().size(), 1);
        ClassificationRow *row = screen.view->classificationsSection()->rows().first();
        QCOMPARE(row->snippetLabel()->fullText(), QStringLiteral("The whole prompt of cls-1"));
        QCOMPARE(row->percentLabel()->text(), QStringLiteral("56%")); // truncated
        QCOMPARE(row->accuracySlider()->maximum(), 20);               // steps of 0.05
        screen.state().classifications = QList<ClassificationRecordDTO>{};
        QTRY_VERIFY(screen.shown("learning.noClassifications"));
        QCOMPARE(screen.text("learning.noClassifications"), QStringLiteral("No classifications yet."));
    }

    void longSnippetsAndDuplicateIds()
    {
        const QString huge(100000, u'x');
        Store store;
        store.records = {record("same", "judgement", huge), record("same", "chat_transaction", huge),
                         record("other", "judgement")};
        store.preferences = snapshot({classification("same", "coding", 0.5, huge),
                                      classification("same", "vision", std::nullopt)});
        Screen screen(store);
        QVERIFY(screen.open());
        QTRY_COMPARE(screen.view->recordsSection()->rows().size(), 3);
        QTRY_COMPARE(screen.view->classificationsSection()->rows().size(), 2);
        QCOMPARE(visibleRecordIds(screen.view), (QStringList{"same", "same", "other"}));
        StoreRecordRow *first = screen.view->recordsSection()->rows().first();
        QCOMPARE(first->snippetLabel()->fullText().size(), 100000);
        QVERIFY(first->snippetLabel()->displayedText().size() < 2000);
        QVERIFY(first->height() < 200);

        // Removing the shared id drops it from both lists, once confirmed.
        screen.gateway().reply("DELETE", "/v1/store/records/same", 200, R"({"ok":true})");
        screen.click(first->removeButton());
        QTRY_COMPARE_WITH_TIMEOUT(screen.view->recordsSection()->rows().size(), 1, kWait);
        QTRY_COMPARE(screen.view->classificationsSection()->rows().size(), 0);
    }

    void failedLoadInTheMiddleKeepsWhatIsShown()
    {
        Store store;
        store.records = {record("r1", "judgement")};
        Screen screen(store);
        QVERIFY(screen.open());
        QTRY_COMPARE(screen.view->recordsSection()->rows().size(), 1);
        screen.gateway().reply("GET", "/v1/store/stats", 200, compact(stats(42)));
        screen.gateway().reply("GET", "/v1/store/records", 500, R"({"detail":"boom"})");
        screen.gateway().clearRequests();
        const long idle = screen.state().tasksHoldingLifetime();
        screen.click(screen.find<QPushButton>("learning.refresh"));
        QTRY_COMPARE_WITH_TIMEOUT(screen.view->storeSection()->retention()->shownText(), QStringLiteral("42"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(screen.gateway(), "GET", "/v1/store/records"), 1, kWait);
        // The load has ended and the screen followed: the failed part changed nothing.
        QTRY_VERIFY_WITH_TIMEOUT(screen.state().tasksHoldingLifetime() <= idle, kWait);
        QVERIFY(settle(screen.state()));
        QCOMPARE(screen.state().storeRecords().size(), 1);
        QCOMPARE(screen.view->recordsSection()->rows().size(), 1);
        QCOMPARE(screen.view->recordsSection()->rows().first()->record().id, QStringLiteral("r1"));
    }

    void answersAfterTheFlyoutClosed()
    {
        Store store;
        store.records = {record("r1", "judgement")};
        store.preferences = snapshot({classification("c1", "coding", 0.5)});
        Screen screen(store);
        QVERIFY(screen.open());
        QTRY_COMPARE(screen.view->classificationsSection()->rows().size(), 1);
        const Held saves = hold(screen.gateway(), "PATCH", "/v1/preferences/classifications/c1");
        const Held removals = hold(screen.gateway(), "DELETE", "/v1/store/records/r1");
        const Held deletesAll = hold(screen.gateway(), "DELETE", "/v1/store/records");
        screen.click(screen.view->classificationsSection()->rows().first()->saveButton());
        screen.click(screen.view->recordsSection()->rows().first()->removeButton());
        screen.click(screen.find<QPushButton>("learning.deleteAll"));
        QTRY_VERIFY_WITH_TIMEOUT(saves->size() == 1 && removals->size() == 1 && deletesAll->size() == 1, kWait);

        QTest::keyClick(&screen.app.window(), Qt::Key_Escape);
        QCOMPARE(screen.state().activeToolPanel(), std::nullopt);
        QTRY_VERIFY(!screen.view);
        screen.gateway().clearRequests();
        saves->first().sendJson(200, classification("c1", "vision", 0.5));
        removals->first().send(200, R"({"ok":true})");
        deletesAll->first().send(200, R"({"ok":true,"deleted":{}})");
        // The tasks ran on: the state took the answers, and Delete all reloaded the wins.
        QTRY_VERIFY_WITH_TIMEOUT(screen.state().storeRecords().isEmpty(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(screen.gateway(), "GET", "/v1/preferences"), 1, kWait);
    }

    void loadStopsAfterTheStoreWhenTheScreenIsGone()
    {
        Screen screen;
        QVERIFY(screen.app.show());
        const Held stats = hold(screen.gateway(), "GET", "/v1/store/stats");
        screen.gateway().clearRequests();
        screen.answers->clear();
        const StartedRequests started(screen.state());
        const long idle = screen.state().tasksHoldingLifetime();
        screen.state().openToolPanel(ToolPanel::learning);
        QTRY_COMPARE_WITH_TIMEOUT(stats->size(), 1, kWait);
        screen.state().activeToolPanel = std::nullopt;
        QTRY_VERIFY(!screen.app.window().content()->flyout()->panel()->screen());
        stats->first().send(200, compact(::stats(9)));
        QTRY_COMPARE_WITH_TIMEOUT(screen.state().storeStats() ? screen.state().storeStats()->retention : 0, qint64(9),
                                  kWait);
        // The store load asked for the preferences itself; the screen's task,
        // ended with it, asks no more.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.answers->isEmpty() && screen.changes >= screen.answers->first() + 3, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(screen.state().tasksHoldingLifetime() <= idle, kWait);
        QCOMPARE(started.count("GET", "/v1/preferences"), 1);
        QCOMPARE(countOf(screen.gateway(), "GET", "/v1/preferences"), 1);
    }
};

QTEST_MAIN(TestLearningView)
#include "tst_learningview.moc"
