// The routing-analysis sheet in the chat pane's dialog, over the real state:
// the editor's pre-fill, which sections show, the metric texts and bars,
// Save with and without an accuracy, Redo, and the sheet closing mid-save.
#include "services/wire/PreviewWire.h"
#include "support/GatewayRequests.h"
#include "support/TreePaths.h"
#include "support/gui/PaneFixture.h"
#include "support/gui/UserInput.h"
#include "views/analysis/RoutingAnalysisView.h"
#include "views/analysis/SheetMetricRow.h"
#include "views/shell/ChatDetailView.h"
#include "views/kit/ElidedLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>
#include <QTest>

#include <functional>
#include <limits>

using namespace qelt;
using namespace qelt::test;

using Edit = std::function<void(PreviewResponse &)>;
Q_DECLARE_METATYPE(Edit)

namespace {

constexpr int kWait = 10000;

QByteArray fixtureBytes(const char *name)
{
    QFile file(qelt::test::fixturesDir(u"/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

// The sample: classified "security", a judgement with accuracy 0.9 whose
// category is "security", the first of two routes with a breakdown.
PreviewResponse samplePreview()
{
    return *json::decodeAs<PreviewResponse>(fixtureBytes("preview_response.json"));
}

struct Sheet
{
    Sheet()
    {
        f.harness.gateway.reply("POST", "/v1/feedback/prefer", 200, fixtureBytes("prefer_response.json"));
        f.harness.gateway.reply("POST", "/v1/preview", 200, fixtureBytes("preview_response.json"));
        pane.resize(900, 700);
        pane.show();
    }
    RoutingAnalysisView *open()
    {
        f.state.showRoutingAnalysis = true;
        dialog = pane.routingSheet();
        return dialog ? dialog->findChild<RoutingAnalysisView *>() : nullptr;
    }
    QList<FakeGateway::Request> saves() const { return requestsTo(f.harness.gateway, "POST", "/v1/feedback/prefer"); }

    PaneFixture f;
    ChatDetailView pane{f.context};
    QPointer<QDialog> dialog;
};

QJsonObject bodyOf(const FakeGateway::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

class TestRoutingAnalysis : public QObject
{
    Q_OBJECT

private slots:
    void editorIsPrefilled_data()
    {
        QTest::addColumn<bool>("withPreview");
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("category");
        QTest::addColumn<bool>("hasAccuracy");
        QTest::addColumn<QString>("accuracyText");
        QTest::addColumn<bool>("overridden");
        QTest::newRow("override with accuracy")
            << true << Edit([](PreviewResponse &p) {
                   p.userOverride->category = RouteCategory::vision;
                   p.userOverride->categoryOverridden = true;
               })
            << QStringLiteral("Vision") << true << QStringLiteral("Accuracy 90%") << true;
        QTest::newRow("override without accuracy")
            << true << Edit([](PreviewResponse &p) { p.userOverride->accuracy.reset(); }) << QStringLiteral("Security")
            << false << QStringLiteral("Accuracy 80%") << false;
        QTest::newRow("no override") << true << Edit([](PreviewResponse &p) {
            p.userOverride.reset();
            p.classification.primary = RouteCategory::reasoning;
        }) << QStringLiteral("Reasoning") << false << QStringLiteral("Accuracy 80%") << false;
        QTest::newRow("no preview") << false << Edit() << QStringLiteral("General") << false
                                    << QStringLiteral("Accuracy 80%") << false;
    }
    void editorIsPrefilled()
    {
        QFETCH(bool, withPreview);
        QFETCH(Edit, edit);
        QFETCH(QString, category);
        QFETCH(bool, hasAccuracy);
        QFETCH(QString, accuracyText);
        QFETCH(bool, overridden);
        Sheet s;
        if (withPreview) {
            PreviewResponse preview = samplePreview();
            edit(preview);
            s.f.state.preview = preview;
        }
        RoutingAnalysisView *view = s.open();
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(s.dialog));
        QCOMPARE(view->categoryPicker()->currentText(), category);
        QCOMPARE(view->accuracyToggle()->isChecked(), hasAccuracy);
        QCOMPARE(view->accuracyRow()->isVisible(), hasAccuracy);
        QCOMPARE(view->overriddenToggle()->isChecked(), overridden);
        // Turning "Set accuracy" on shows the accuracy it will send.
        view->accuracyToggle()->setChecked(true);
        QVERIFY(view->accuracyRow()->isVisible());
        QCOMPARE(view->findChild<ElidedLabel *>(QStringLiteral("routingAnalysis.accuracy"))->fullText(), accuracyText);
    }

    void sectionsFollowThePreview_data()
    {
        QTest::addColumn<bool>("withPreview");
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<bool>("grade");
        QTest::addColumn<bool>("model");
        QTest::addColumn<bool>("judgement");
        QTest::addColumn<bool>("redo");
        QTest::newRow("no preview") << false << Edit() << false << false << false << false;
        QTest::newRow("sample") << true << Edit([](PreviewResponse &) {}) << true << true << true << false;
        QTest::newRow("first route without breakdown")
            << true << Edit([](PreviewResponse &p) {
                   p.routes[1].breakdown = p.routes[0].breakdown;
                   p.routes[0].breakdown.reset();
               })
            << true << false << true << false;
        QTest::newRow("no routes") << true << Edit([](PreviewResponse &p) { p.routes.clear(); }) << true << false
                                   << true << false;
        QTest::newRow("skipped with judgement")
            << true << Edit([](PreviewResponse &p) { p.analysisSkipped = true; }) << true << true << true << true;
        QTest::newRow("skipped without judgement") << true << Edit([](PreviewResponse &p) {
            p.analysisSkipped = true;
            p.userOverride.reset();
        }) << true << true << false << false;
    }
    void sectionsFollowThePreview()
    {
        QFETCH(bool, withPreview);
        QFETCH(Edit, edit);
        QFETCH(bool, grade);
        QFETCH(bool, model);
        QFETCH(bool, judgement);
        QFETCH(bool, redo);
        Sheet s;
        if (withPreview) {
            PreviewResponse preview = samplePreview();
            edit(preview);
            s.f.state.preview = preview;
        }
        RoutingAnalysisView *view = s.open();
        QVERIFY(QTest::qWaitForWindowExposed(s.dialog));
        QCOMPARE(view->gradeSection()->isVisible(), grade);
        QCOMPARE(view->modelSection()->isVisible(), model);
        QCOMPARE(view->judgementBox()->isChecked(), judgement);
        QVERIFY(!view->judgementBox()->isEnabled());
        QCOMPARE(view->redoButton()->isVisible(), redo);
        auto *none = view->findChild<ElidedLabel *>(QStringLiteral("routingAnalysis.noJudgement"));
        QCOMPARE(none->isVisible(), !judgement);
        if (judgement) {
            QCOMPARE(view->findChild<ElidedLabel *>(QStringLiteral("routingAnalysis.savedKind"))->fullText(),
                     QStringLiteral("Saved classification from a previous judgment."));
            QCOMPARE(view->findChild<ElidedLabel *>(QStringLiteral("routingAnalysis.savedAccuracy"))->fullText(),
                     QStringLiteral("Saved accuracy: 90%"));
        }
        QVERIFY(view->saveButton()->isEnabled());
    }

    void metricTextsAreUnclampedAndBarsClamped()
    {
        Sheet s;
        PreviewResponse preview = samplePreview();
        preview.grade.clarity = 1.234;
        preview.grade.constraints = -0.05;
        preview.grade.overall = 0.875;
        preview.routes[0].modelId = QStringLiteral("openai/gpt-4.1/");
        s.f.state.preview = preview;
        RoutingAnalysisView *view = s.open();
        QCOMPARE(view->gradeRow(0)->valueLabel()->fullText(), QStringLiteral("123%"));
        QCOMPARE(view->gradeRow(0)->bar()->value(), view->gradeRow(0)->bar()->maximum());
        QCOMPARE(view->gradeRow(1)->valueLabel()->fullText(), QStringLiteral("-5%"));
        QCOMPARE(view->gradeRow(1)->bar()->value(), 0);
        QCOMPARE(view->gradeRow(4)->valueLabel()->fullText(), QStringLiteral("88%"));
        QCOMPARE(view->gradeRow(4)->bar()->width(), SheetMetricRow::kBarWidth);
        // The title sits whole beside the close button.
        auto *heading = view->findChild<ElidedLabel *>(QStringLiteral("routingAnalysis.title"));
        QCOMPARE(heading->displayedText(), QStringLiteral("Routing analysis"));
        QCOMPARE(view->findChild<ElidedLabel *>(QStringLiteral("routingAnalysis.modelName"))->fullText(),
                 QStringLiteral("gpt-4.1"));

        // A new analysis redraws the sections; what the user set stays.
        QVERIFY(QTest::qWaitForWindowExposed(s.dialog));
        QVERIFY(chooseEntry(view->categoryPicker(), 0));
        preview.grade.clarity = 0.5;
        s.f.state.preview = preview;
        QCOMPARE(view->gradeRow(0)->valueLabel()->fullText(), QStringLiteral("50%"));
        QCOMPARE(view->categoryPicker()->currentText(), QStringLiteral("Coding"));
        QCOMPARE(view->editor().category, RouteCategory::coding);
    }

    void saveSendsTheAccuracyOnlyWhenSet_data()
    {
        QTest::addColumn<bool>("setAccuracy");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void saveSendsTheAccuracyOnlyWhenSet()
    {
        QFETCH(bool, setAccuracy);
        Sheet s;
        s.f.state.draft = QStringLiteral("  Review this login handler  ");
        RoutingAnalysisView *view = s.open();
        view->accuracyToggle()->setChecked(true);
        QVERIFY(slideTo(view->accuracySlider(), 13));
        view->accuracyToggle()->setChecked(setAccuracy);
        view->overriddenToggle()->setChecked(true);
        view->saveButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(s.saves().size(), 1, kWait);
        const QJsonObject body = bodyOf(s.saves().first());
        QCOMPARE(body.value(QStringLiteral("prompt")).toString(), QStringLiteral("Review this login handler"));
        QCOMPARE(body.contains(QStringLiteral("accuracy")), setAccuracy);
        if (setAccuracy)
            QCOMPARE(body.value(QStringLiteral("accuracy")).toDouble(), 0.65);
        QCOMPARE(body.value(QStringLiteral("category_overridden")).toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(s.dialog.isNull(), kWait);
        QVERIFY(!s.f.state.showRoutingAnalysis());
    }

    void emptyDraftClosesWithoutSending()
    {
        Sheet s;
        s.f.state.draft = QStringLiteral(" \n ");
        RoutingAnalysisView *view = s.open();
        view->saveButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(s.dialog.isNull(), kWait);
        QVERIFY(!s.f.state.showRoutingAnalysis());
        QCOMPARE(s.saves().size(), 0);
    }

    void redoClosesFirstThenAnalyses()
    {
        Sheet s;
        s.f.state.draft = QStringLiteral("Review this login handler");
        PreviewResponse preview = samplePreview();
        preview.analysisSkipped = true;
        s.f.state.preview = preview;
        RoutingAnalysisView *view = s.open();
        QVERIFY(QTest::qWaitForWindowExposed(s.dialog));
        QVERIFY(view->redoButton()->isVisible());
        const int before = countOf(s.f.harness.gateway, "POST", "/v1/preview");
        view->redoButton()->click();
        QVERIFY(!s.f.state.showRoutingAnalysis());
        QVERIFY(!s.pane.routingSheet());
        QTRY_VERIFY(s.dialog.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(countOf(s.f.harness.gateway, "POST", "/v1/preview") > before, kWait);
    }

    void closedDuringAHeldSave()
    {
        Sheet s;
        Held held = hold(s.f.harness.gateway, "POST", "/v1/feedback/prefer");
        s.f.state.draft = QStringLiteral("Review this login handler");
        RoutingAnalysisView *view = s.open();
        view->saveButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(held->size(), 1, kWait);
        s.dialog->findChild<QToolButton *>(QStringLiteral("routingAnalysis.close"))->click();
        QVERIFY(!s.f.state.showRoutingAnalysis());
        QTRY_VERIFY(s.dialog.isNull());
        held->first().sendJson(200, QJsonDocument::fromJson(fixtureBytes("prefer_response.json")).object());
        // The save goes on without the sheet: the prompt is analysed again.
        QTRY_VERIFY_WITH_TIMEOUT(countOf(s.f.harness.gateway, "POST", "/v1/preview") > 0, kWait);
        QVERIFY(!s.pane.routingSheet());
    }

    void viewAsksItsHostToClose()
    {
        // Outside any dialog: the view only asks, its host decides.
        PaneFixture f;
        Held held = hold(f.harness.gateway, "POST", "/v1/feedback/prefer");
        f.harness.gateway.reply("POST", "/v1/preview", 200, fixtureBytes("preview_response.json"));
        f.state.draft = QStringLiteral("Review this login handler");
        RoutingAnalysisView view(f.context);
        view.resize(460, 520);
        view.show();
        QSignalSpy closes(&view, &RoutingAnalysisView::closeRequested);
        QSignalSpy saves(&view, &RoutingAnalysisView::saved);

        view.findChild<QToolButton *>(QStringLiteral("routingAnalysis.close"))->click();
        QCOMPARE(closes.size(), 1);
        QVERIFY(view.isVisible());

        view.saveButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(held->size(), 1, kWait);
        QCOMPARE(saves.size(), 0); // not before the state has the answer
        held->first().sendJson(200, QJsonDocument::fromJson(fixtureBytes("prefer_response.json")).object());
        QTRY_COMPARE_WITH_TIMEOUT(saves.size(), 1, kWait);
        QCOMPARE(closes.size(), 1);
        QVERIFY(view.isVisible());
    }

    void badAccuraciesDoNotFail()
    {
        Sheet s;
        PreviewResponse preview = samplePreview();
        preview.userOverride->accuracy = std::numeric_limits<double>::quiet_NaN();
        preview.grade.clarity = std::numeric_limits<double>::infinity();
        s.f.state.preview = preview;
        RoutingAnalysisView *view = s.open();
        QVERIFY(view);
        QVERIFY(view->accuracyToggle()->isChecked());
        QCOMPARE(view->accuracySlider()->value(), 0);
        QVERIFY(!view->findChild<ElidedLabel *>(QStringLiteral("routingAnalysis.savedAccuracy"))->fullText().isEmpty());
        QCOMPARE(view->gradeRow(0)->bar()->value(), view->gradeRow(0)->bar()->maximum());
    }
};

QTEST_MAIN(TestRoutingAnalysis)
#include "tst_routinganalysis.moc"
