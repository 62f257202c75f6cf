// The weekly model popularity in the tool flyout, in the whole application
// over the fake gateway: when it loads, Refresh, picking a model, a failed
// load, prices, dividers and a long ranking.
#include "models/appstate/AppState.h"
#include "support/GatewayRequests.h"
#include "support/gui/AppFixture.h"
#include "support/gui/Settle.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/ElidedLabel.h"
#include "views/shell/ContentView.h"
#include "views/shell/ToolFlyoutPanel.h"
#include "views/kit/FlyoutIconButton.h"
#include "views/kit/HairlineDivider.h"
#include "views/tools/ModelPopularityView.h"
#include "views/catalog/ModelRankingRow.h"
#include "views/kit/ToolScreenHeader.h"

#include <QJsonArray>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTest>

using namespace qelt;
using namespace qelt::test;

namespace {

constexpr int kWait = 20000;
const QByteArray kRankings = "/v1/models/rankings/weekly";

QJsonObject entry(int rank, const QString &id, const QString &name, std::optional<double> prompt = 0.002,
                  std::optional<double> completion = 0.008)
{
    QJsonObject out{{"rank", rank}, {"id", id}, {"name", name}};
    if (prompt)
        out.insert("prompt_per_1k", *prompt);
    if (completion)
        out.insert("completion_per_1k", *completion);
    return out;
}

QJsonObject ranking(const QJsonArray &models)
{
    return {{"models", models}, {"count", models.size()}, {"period", "week"}};
}

QJsonArray threeModels()
{
    return {entry(1, "openai/gpt-4.1", "GPT-4.1"), entry(2, "anthropic/claude-sonnet-4", "Claude Sonnet 4"),
            entry(3, "acme/plain", "acme/plain", 0.001, std::nullopt)};
}

struct Popularity
{
    explicit Popularity(const QJsonArray &models = threeModels())
        : body(std::make_shared<QJsonObject>(ranking(models))), app([this](AppStateHarness &h) {
              h.gateway.replyJson("GET", "/health", 200, healthyBody());
              answerRankings(h.gateway);
          })
    {
    }

    void answerRankings(FakeGateway &gateway)
    {
        gateway.on("GET", kRankings, [body = body](const FakeGateway::Request &, FakeGateway::Responder &responder) {
            responder.sendJson(200, *body);
        });
    }

    bool open()
    {
        if (!app.window().isVisible() && !app.show())
            return false;
        app.state().openToolPanel(ToolPanel::modelPopularity);
        view = qobject_cast<ModelPopularityView *>(app.window().content()->flyout()->panel()->screen());
        return view && QTest::qWaitFor([this] { return !app.window().content()->flyout()->isAnimating(); }, kWait);
    }

    bool loaded(int rows)
    {
        return QTest::qWaitFor(
            [this, rows] { return !app.state().isLoadingWeeklyRankings() && view->rows().size() == rows; }, kWait);
    }

    QStringList ids() const
    {
        QStringList out;
        for (const ModelRankingRow *row : view->rows())
            out.append(row->modelId());
        return out;
    }

    FakeGateway &gateway() { return app.harness.gateway; }

    std::shared_ptr<QJsonObject> body;
    AppFixture app;
    ModelPopularityView *view = nullptr;
};

} // namespace

class TestModelPopularityView : public QObject
{
    Q_OBJECT

private slots:
    void headerSitsInTheColumn()
    {
        // The screen's column gives the margins: the title starts where the caption does.
        Popularity screen;
        QVERIFY(screen.open());
        QLabel *title = nullptr;
        for (QLabel *label : screen.view->header()->findChildren<QLabel *>()) {
            if (label->text() == u"Model popularity")
                title = label;
        }
        QVERIFY(title);
        QTRY_COMPARE(title->mapTo(screen.view, QPoint()).x(), screen.view->caption()->mapTo(screen.view, QPoint()).x());
        QCOMPARE(screen.view->header()->mapTo(screen.view, QPoint()).y(), 16);
    }

    void firstOpeningLoadsOnceAndReopeningReusesTheList()
    {
        Popularity screen;
        const Held held = hold(screen.gateway(), "GET", kRankings);
        QVERIFY(screen.open());
        QTRY_COMPARE_WITH_TIMEOUT(held->size(), 1, kWait);
        const QUrlQuery query = requestsTo(screen.gateway(), "GET", kRankings).first().query();
        QCOMPARE(query.queryItemValue("limit"), QStringLiteral("25"));
        QVERIFY(!query.hasQueryItem("refresh"));

        QTRY_VERIFY_WITH_TIMEOUT(screen.view->loadingState()->isVisible(), kWait);
        QVERIFY(!screen.view->list()->isVisible());
        QVERIFY(!screen.view->emptyState()->isVisible());
        QVERIFY(screen.view->headerSpinner()->isVisible());
        held->first().sendJson(200, *screen.body);
        QVERIFY(screen.loaded(3));
        QVERIFY(screen.view->list()->isVisible());
        QVERIFY(!screen.view->loadingState()->isVisible());
        QVERIFY(!screen.view->headerSpinner()->isVisible());
        QCOMPARE(screen.ids(), (QStringList{"openai/gpt-4.1", "anthropic/claude-sonnet-4", "acme/plain"}));

        screen.app.state().activeToolPanel = std::nullopt;
        QTRY_VERIFY_WITH_TIMEOUT(!screen.app.window().content()->flyout()->isAnimating(), kWait);
        screen.gateway().clearRequests();
        const StartedRequests started(screen.app.state());
        QVERIFY(screen.open());
        QCOMPARE(screen.view->rows().size(), 3);
        QVERIFY(screen.view->list()->isVisible());
        // A load would begin on the showing's own turn.
        QVERIFY(settle(screen.app.state()));
        QCOMPARE(started.count("GET", kRankings), 0);
        QVERIFY(!screen.app.state().isLoadingWeeklyRankings());
        QCOMPARE(countOf(screen.gateway(), "GET", kRankings), 0);
    }

    void refreshAsksForAFreshListAndKeepsTheRows()
    {
        Popularity screen;
        QVERIFY(screen.open());
        QVERIFY(screen.loaded(3));
        QList<ModelRankingRow *> rows = screen.view->rows();

        const Held held = hold(screen.gateway(), "GET", kRankings);
        screen.gateway().clearRequests();
        FlyoutIconButton *refresh = screen.view->refreshButton();
        QCOMPARE(refresh->accessibleName(), QStringLiteral("Refresh weekly rankings from OpenRouter"));
        QTest::mouseClick(refresh, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(held->size(), 1, kWait);
        const QUrlQuery query = requestsTo(screen.gateway(), "GET", kRankings).first().query();
        QCOMPARE(query.queryItemValue("refresh"), QStringLiteral("true"));
        QCOMPARE(query.queryItemValue("limit"), QStringLiteral("25"));
        QTRY_VERIFY_WITH_TIMEOUT(screen.view->headerSpinner()->isVisible(), kWait);
        QVERIFY(screen.view->list()->isVisible());
        QVERIFY(!screen.view->loadingState()->isVisible());
        QCOMPARE(screen.view->rows(), rows);

        QJsonArray changed = threeModels();
        changed.removeLast();
        held->first().sendJson(200, ranking(changed));
        QVERIFY(screen.loaded(2));
        QVERIFY(!screen.view->headerSpinner()->isVisible());
    }

    void clickingARowPicksItForManualModeAndStays()
    {
        Popularity screen;
        QVERIFY(screen.open());
        QVERIFY(screen.loaded(3));
        ModelRankingRow *row = screen.view->rows().at(1);
        QVERIFY(row->toolTip().contains(QStringLiteral("Use anthropic/claude-sonnet-4 in Manual mode")));
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(screen.app.state().selectedModel(), QStringLiteral("anthropic/claude-sonnet-4"));
        QCOMPARE(screen.app.state().routeMode(), RouteMode::manual);
        QCOMPARE(screen.app.state().activeToolPanel(), ToolPanel::modelPopularity);
        QCOMPARE(screen.app.window().content()->flyout()->panel()->screen(), screen.view);
        QVERIFY(!row->isSelected());
        QCOMPARE(row->fillColor().alpha(), 0);

        // The rows are reached from the keyboard too.
        ModelRankingRow *first = screen.view->rows().first();
        QCOMPARE(first->focusPolicy(), Qt::StrongFocus);
        first->setFocus(Qt::TabFocusReason);
        QTest::keyClick(first, Qt::Key_Space);
        QCOMPARE(screen.app.state().selectedModel(), QStringLiteral("openai/gpt-4.1"));
        QCOMPARE(screen.app.state().activeToolPanel(), ToolPanel::modelPopularity);
    }

    void aRefreshKeepsTheFocusedRowAndTheScroll()
    {
        QJsonArray models;
        for (int i = 1; i <= 60; ++i)
            models.append(entry(i, QStringLiteral("acme/model-%1").arg(i), QStringLiteral("Model %1").arg(i)));
        Popularity screen(models);
        QVERIFY(screen.open());
        QVERIFY(screen.loaded(60));
        QVERIFY(QTest::qWaitForWindowActive(&screen.app.window()));
        QScrollBar *scroll = screen.view->list()->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(scroll->maximum() > 200 && screen.view->rows().last()->isVisible(), kWait);

        // Row 5, reached from Refresh with Tab.
        screen.view->refreshButton()->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ModelRankingRow *fifth = screen.view->rows().at(4);
        QCOMPARE(QApplication::focusWidget(), fifth);
        scroll->setValue(120);
        const QList<ModelRankingRow *> rows = screen.view->rows();

        // A Refresh that changes one price: the same rows, the focus and the scroll stay.
        models[4] = entry(5, "acme/model-5", "Model 5", 0.004, 0.008);
        *screen.body = ranking(models);
        QTest::mouseClick(screen.view->refreshButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(fifth->priceText(), QStringLiteral("$0.0040 / $0.0080 per 1K"), kWait);
        QCOMPARE(screen.view->rows(), rows);
        QCOMPARE(QApplication::focusWidget(), fifth);
        QCOMPARE(scroll->value(), 120);

        // A Refresh without that entry: the row in its place takes the focus.
        models.removeAt(4);
        *screen.body = ranking(models);
        QTest::mouseClick(screen.view->refreshButton(), Qt::LeftButton);
        QVERIFY(screen.loaded(59));
        QCOMPARE(QApplication::focusWidget(), rows.at(5));
        QCOMPARE(screen.view->rows().at(4), rows.at(5));
        QCOMPARE(screen.view->dividers().size(), 58);
    }

    void failedFirstLoadShowsTheErrorAndTheEmptyText()
    {
        Popularity screen;
        screen.gateway().reply("GET", kRankings, 502, R"({"detail":"OpenRouter is unreachable"})");
        QVERIFY(screen.open());
        QTRY_VERIFY_WITH_TIMEOUT(screen.view->errorLine()->isVisible(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!screen.app.state().isLoadingWeeklyRankings(), kWait);
        QCOMPARE(screen.view->errorLine()->fullText(), *screen.app.state().weeklyRankingsError());
        QVERIFY(screen.view->emptyState()->isVisible());
        QCOMPARE(screen.view->emptyState()->fullText(),
                 QStringLiteral("No weekly rankings available. Refresh to load from OpenRouter."));
        QVERIFY(!screen.view->list()->isVisible());
        QVERIFY(screen.view->errorLine()->y() < screen.view->emptyState()->y());

        // The next load clears it.
        screen.answerRankings(screen.gateway());
        QTest::mouseClick(screen.view->refreshButton(), Qt::LeftButton);
        QVERIFY(screen.loaded(3));
        QVERIFY(!screen.view->errorLine()->isVisible());
    }

    void rowsShowRankIdNameAndBothPricesOnly()
    {
        Popularity screen;
        QVERIFY(screen.open());
        QVERIFY(screen.loaded(3));
        const QList<ModelRankingRow *> rows = screen.view->rows();
        QCOMPARE(rows.at(0)->rankText(), QStringLiteral("#1"));
        QCOMPARE(rows.at(0)->nameText(), QStringLiteral("GPT-4.1"));
        QCOMPARE(rows.at(0)->priceText(), QStringLiteral("$0.0020 / $0.0080 per 1K"));
        QCOMPARE(rows.at(2)->priceText(), QString()); // one price only
        QCOMPARE(rows.at(2)->nameText(), QString());  // the name is the id
        // Between entries, none after the last.
        QCOMPARE(screen.view->dividers().size(), 2);

        // The caption's back-quoted word is code; the text reads without marks.
        QLabel *caption = screen.view->caption();
        QCOMPARE(caption->textFormat(), Qt::MarkdownText);
        QTextDocument document;
        document.setMarkdown(caption->text());
        QVERIFY(document.toPlainText().contains(QStringLiteral("(top-weekly)")));
        QCOMPARE(caption->accessibleName(), document.toPlainText());
    }

    void longRankingWithRepeatsOfTheLastId()
    {
        QJsonArray models;
        for (int i = 1; i <= 500; ++i)
            models.append(entry(i, QStringLiteral("acme/model-%1").arg(i), QStringLiteral("Model %1").arg(i)));
        // An earlier entry with the last entry's id gets no divider either.
        models[10] = entry(11, "acme/model-500", "Again");
        Popularity screen(models);
        QVERIFY(screen.open());
        QVERIFY(screen.loaded(500));
        QCOMPARE(screen.view->dividers().size(), 498);
        QCOMPARE(screen.view->rows().last()->rankText(), QStringLiteral("#500"));
        QTRY_VERIFY_WITH_TIMEOUT(screen.view->list()->widget()->height() > 500 * 20, kWait);
    }
};

QTEST_MAIN(TestModelPopularityView)
#include "tst_modelpopularityview.moc"
