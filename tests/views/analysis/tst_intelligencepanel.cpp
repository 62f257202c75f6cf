// The intelligence panel against the real state: what each analysis state
// shows, the metric row, the alternatives' Edit and Submit, the temperature
// slider, the height rule, and the panel in the chat pane.
#include "foundation/TextFormat.h"
#include "models/rules/AnalysisMetrics.h"
#include "support/GatewayRequests.h"
#include "support/TreePaths.h"
#include "support/gui/PaneFixture.h"
#include "support/gui/UserInput.h"
#include "theme/ThemeStore.h"
#include "views/analysis/AnalysisMetricRow.h"
#include "views/analysis/AnalysisReadyContent.h"
#include "views/analysis/IntelligencePanelView.h"
#include "views/analysis/PanelParts.h"
#include "views/analysis/PromptAlternativeCard.h"
#include "views/shell/ChatDetailView.h"
#include "views/kit/Dimmed.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/FlowLayout.h"
#include "views/kit/HelpMetricLabel.h"
#include "views/kit/HelpMetricTitle.h"
#include "views/kit/MetricHelpHint.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <QTest>

#include <functional>

using namespace qelt;
using namespace qelt::test;
using analysis::MetricCell;

using Edit = std::function<void(QJsonObject &, AppState &)>;
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(qelt::analysis::MetricCell)

namespace {

constexpr int kWait = 10000;

QByteArray fixtureBytes(const char *name)
{
    QFile file(qelt::test::fixturesDir(u"/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

// The sample analysis with a grade between 0 and 1.
QJsonObject previewBody()
{
    QJsonObject body = QJsonDocument::fromJson(fixtureBytes("preview_response.json")).object();
    QJsonObject grade = body.value(QStringLiteral("grade")).toObject();
    grade[QStringLiteral("overall")] = 0.8;
    body[QStringLiteral("grade")] = grade;
    return body;
}

PreviewResponse decoded(const QJsonObject &body)
{
    return *json::decodeAs<PreviewResponse>(QJsonDocument(body).toJson());
}

void setIn(QJsonObject &body, const QString &object, const QString &key, const QJsonValue &value)
{
    QJsonObject inner = body.value(object).toObject();
    inner[key] = value;
    body[object] = inner;
}

void setTopRoute(QJsonObject &body, const QString &key, const QJsonValue &value)
{
    QJsonArray routes = body.value(QStringLiteral("routes")).toArray();
    QJsonObject top = routes.first().toObject();
    if (value.isUndefined())
        top.remove(key);
    else
        top[key] = value;
    routes[0] = top;
    body[QStringLiteral("routes")] = routes;
}

bool shown(const QWidget *widget, const QWidget *panel)
{
    return widget->isVisibleTo(panel);
}

// A panel built directly, in a window that gives it its size hint.
struct Panel : PaneFixture
{
    Panel()
    {
        harness.gateway.replyJson("POST", "/v1/preview", 200, previewBody());
        harness.gateway.reply("POST", "/v1/probe", 200, fixtureBytes("probe_response.json"));
        window.resize(900, 700);
        auto *column = new QVBoxLayout(&window);
        column->addStretch(1);
    }
    void show(const Edit &edit = {}, AnalysisStatus status = AnalysisStatus::ready())
    {
        QJsonObject body = previewBody();
        if (edit)
            edit(body, state);
        state.preview = decoded(body);
        state.analysisStatus = status;
        build();
    }
    void build()
    {
        panel = new IntelligencePanelView(context, ChatDetailView::kMaxPanelHeight, &window);
        window.layout()->addWidget(panel);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    AnalysisReadyContent *ready() const { return panel->readyContent(); }
    AnalysisMetricRow *metrics() const { return ready()->metricRow(); }
    QColor colour(const QWidget *label) const { return label->palette().color(QPalette::WindowText); }
    QColor role(QColor ThemePalette::*r) const { return theme.store.palette().*r; }

    QWidget window;
    IntelligencePanelView *panel = nullptr;
};

// The chat pane, shown, with a selected empty session.
struct Pane : PaneFixture
{
    Pane()
    {
        harness.gateway.replyJson("POST", "/v1/preview", 200, previewBody());
        harness.gateway.reply("POST", "/v1/probe", 200, fixtureBytes("probe_response.json"));
        session = ChatSession::fresh();
        state.sessions = QList<ChatSession>{session};
        state.selectedSessionID = session.id;
        pane = new ChatDetailView(context, &window);
        window.resize(1000, 720);
        pane->resize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    void showReady(const QJsonObject &body)
    {
        state.preview = decoded(body);
        state.analysisStatus = AnalysisStatus::ready();
        state.showIntelligencePanel = true;
    }
    QWidget *slot() const { return pane->findChild<QWidget *>(QStringLiteral("chat.panelSlot")); }

    ChatSession session;
    QWidget window;
    ChatDetailView *pane;
};

} // namespace

class TestIntelligencePanel : public QObject
{
    Q_OBJECT

private slots:
    void stateTable_data()
    {
        QTest::addColumn<int>("kind"); // AnalysisStatus::Kind
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("hasPreview");
        QTest::addColumn<QString>("header");     // "": no analysing text
        QTest::addColumn<QString>("statusLine"); // "": none
        QTest::addColumn<QString>("badge");      // "": none
        QTest::addColumn<bool>("readyShown");
        QTest::addColumn<int>("draftLength");

        const int analysing = int(AnalysisStatus::Kind::analysing);
        const int idle = int(AnalysisStatus::Kind::idle);
        const int ready = int(AnalysisStatus::Kind::ready);
        QTest::newRow("counting down, an older preview held")
            << analysing << 1.5 << true << "Analysing prompt… 1.5s"
            << "Pause typing for 1.5s to finish analysis. Editing resets the timer." << "" << false << 0;
        QTest::newRow("request running") << analysing << 0.0 << false << "Analysing prompt…"
                                         << "Running classification, grading, and route scoring…" << "" << false << 0;
        QTest::newRow("idle with an older preview") << idle << 0.0 << true << "" << "" << "LLM" << false << 0;
        QTest::newRow("idle, nothing") << idle << 0.0 << false << "" << "" << "" << false << 0;
        QTest::newRow("ready") << ready << 0.0 << true << "" << "" << "LLM" << true << 0;
        QTest::newRow("idle, a draft too long to analyse")
            << idle << 0.0 << false << ""
            << "Not analysed: the prompt is longer than 100,000 characters. It can still be sent." << "" << false
            << 100'001;
        QTest::newRow("idle, a draft at the analysed length") << idle << 0.0 << false << "" << "" << "" << false << 100'000;
        QTest::newRow("ready without a preview") << ready << 0.0 << false << "" << "" << "" << false << 0;
    }
    void stateTable()
    {
        QFETCH(int, kind);
        QFETCH(double, seconds);
        QFETCH(bool, hasPreview);
        QFETCH(QString, header);
        QFETCH(QString, statusLine);
        QFETCH(QString, badge);
        QFETCH(bool, readyShown);
        QFETCH(int, draftLength);

        Panel p;
        p.state.draft = QString(draftLength, u'x');
        if (hasPreview)
            p.state.preview = decoded(previewBody());
        p.state.analysisStatus = AnalysisStatus{AnalysisStatus::Kind(kind), seconds};
        p.build();
        IntelligencePanelView *panel = p.panel;

        QCOMPARE(shown(panel->analysingStatus(), panel), !header.isEmpty());
        if (!header.isEmpty())
            QCOMPARE(panel->analysingText()->fullText(), header);
        QCOMPARE(shown(panel->statusLine(), panel), !statusLine.isEmpty());
        if (!statusLine.isEmpty())
            QCOMPARE(panel->statusLine()->fullText(), statusLine);
        QCOMPARE(shown(panel->badge(), panel), !badge.isEmpty());
        if (!badge.isEmpty())
            QCOMPARE(panel->badge()->fullText(), badge);
        for (QWidget *part : std::initializer_list<QWidget *>{panel->verdict(), panel->analysisButton(), panel->readyContent()})
            QCOMPARE(shown(part, panel), readyShown);
        QVERIFY(!shown(panel->overrideBadge(), panel));
        QVERIFY(!shown(panel->reusedRow(), panel));
        QCOMPARE(panel->findChild<QWidget *>(QStringLiteral("panel.title"))->isVisible(), true);

        // The status changes in place: the ready rows come and go with it.
        if (hasPreview) {
            p.state.analysisStatus = AnalysisStatus::ready();
            QTRY_VERIFY(shown(panel->readyContent(), panel));
            QVERIFY(!shown(panel->statusLine(), panel));
            p.state.analysisStatus = AnalysisStatus::analysing(2);
            QTRY_VERIFY(!shown(panel->readyContent(), panel));
            QVERIFY(!shown(panel->verdict(), panel));
            QVERIFY(!shown(panel->badge(), panel));
            QCOMPARE(panel->analysingText()->fullText(), QStringLiteral("Analysing prompt… 2.0s"));
        }
    }

    void headerBadges_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<bool>("override");
        QTest::addColumn<bool>("reused");
        QTest::addColumn<QString>("fit");
        const Edit none;
        QTest::newRow("source") << none << "LLM" << false << false << "86% fit";
        QTest::newRow("source none") << Edit([](QJsonObject &b, AppState &) {
            b[QStringLiteral("alternatives_source")] = QStringLiteral("none");
        }) << "" << false << false << "86% fit";
        QTest::newRow("source absent") << Edit([](QJsonObject &b, AppState &) {
            b.remove(QStringLiteral("alternatives_source"));
        }) << "" << false << false << "86% fit";
        QTest::newRow("judgement over the source") << Edit([](QJsonObject &b, AppState &) {
            b[QStringLiteral("analysis_skipped")] = true;
        }) << "JUDGEMENT" << false << true << "86% fit";
        QTest::newRow("overridden") << Edit([](QJsonObject &b, AppState &) {
            setIn(b, QStringLiteral("user_override"), QStringLiteral("category_overridden"), true);
        }) << "LLM" << true << false << "86% fit";
        QTest::newRow("0.856 fit") << Edit([](QJsonObject &b, AppState &) {
            setIn(b, QStringLiteral("classification"), QStringLiteral("confidence"), 0.856);
        }) << "LLM" << false << false << "86% fit";
        QTest::newRow("fit above one") << Edit([](QJsonObject &b, AppState &) {
            setIn(b, QStringLiteral("classification"), QStringLiteral("confidence"), 1.5);
        }) << "LLM" << false << false << "150% fit";
        QTest::newRow("fit below zero") << Edit([](QJsonObject &b, AppState &) {
            setIn(b, QStringLiteral("classification"), QStringLiteral("confidence"), -0.2);
        }) << "LLM" << false << false << "-20% fit";
    }
    void headerBadges()
    {
        QFETCH(Edit, edit);
        QFETCH(QString, badge);
        QFETCH(bool, override);
        QFETCH(bool, reused);
        QFETCH(QString, fit);
        Panel p;
        p.show(edit);
        IntelligencePanelView *panel = p.panel;
        QCOMPARE(shown(panel->badge(), panel), !badge.isEmpty());
        QCOMPARE(panel->badge()->isVisible() ? panel->badge()->fullText() : QString(), badge);
        QCOMPARE(panel->badge()->toolTip().isEmpty(), !reused);
        QCOMPARE(shown(panel->overrideBadge(), panel), override);
        QCOMPARE(panel->overrideBadge()->fullText(), QStringLiteral("OVERRIDE"));
        QCOMPARE(p.colour(panel->overrideBadge()), p.role(&ThemePalette::danger));
        QCOMPARE(panel->categoryLabel()->fullText(), QStringLiteral("SECURITY"));
        QCOMPARE(panel->fitLabel()->titleLabel()->text(), fit);
        QCOMPARE(panel->fitLabel()->hint()->helpText(),
                 reused ? QStringLiteral("Category fit from the reused Learning judgement (analysis not re-run).")
                        : QStringLiteral("How well the prompt matches the detected category. Higher means routing "
                                         "is more confident."));
        QCOMPARE(isDimmed(panel->verdict()), reused);
        QCOMPARE(shown(panel->reusedRow(), panel), reused);
        QCOMPARE(panel->analysisButton()->toolTip().contains(
                     QStringLiteral("Show how the model was selected (confidence index)")),
                 true);
        // The card's own effect is the shadow, whatever is greyed inside.
        QVERIFY(qobject_cast<QGraphicsDropShadowEffect *>(panel->graphicsEffect()));
    }

    // Every control a user can reach, and every text, has a name for a
    // screen reader.
    void controlsHaveAccessibleNames()
    {
        Panel p;
        p.state.analysisStatus = AnalysisStatus::ready();
        p.show([](QJsonObject &b, AppState &) { b[QStringLiteral("analysis_skipped")] = true; });
        int controls = 0;
        for (QWidget *widget : p.panel->findChildren<QWidget *>()) {
            if (!widget->isVisibleTo(p.panel))
                continue;
            const bool control = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QAbstractSlider *>(widget);
            const bool text = qobject_cast<QLabel *>(widget) && !qobject_cast<QLabel *>(widget)->text().isEmpty();
            if (!control && !text)
                continue;
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible);
            QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(),
                     qPrintable(widget->objectName() + u' ' + widget->metaObject()->className() + u' '
                                + widget->parentWidget()->objectName()));
            controls += control;
        }
        // Analysis, Redo, the judgement box, the slider, two cards' Edit and
        // Submit, and the help icons.
        QVERIFY(controls >= 8);
    }

    void shadowFollowsThePalette()
    {
        Panel p;
        p.show();
        auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(p.panel->graphicsEffect());
        QVERIFY(shadow);
        QCOMPARE(shadow->blurRadius(), 10.0);
        QCOMPARE(shadow->offset(), QPointF(0, 3));
        QCOMPARE(shadow->color().alpha(), 102); // noir is dark: 0.4
        QVERIFY(p.theme.store.setOption(AppThemeOption::light));
        QCOMPARE(p.panel->graphicsEffect(), shadow);
        QCOMPARE(shadow->color().alpha(), 26); // 0.1
        QCOMPARE(shadow->color().rgb() & 0xffffff, 0u);
        QCOMPARE(p.panel->fillColor(), p.role(&ThemePalette::analysisFill));
        QCOMPARE(p.panel->cornerRadius(), 14.0);
        QCOMPARE(p.panel->strokeWidth(), 1.5);
    }

    // Content up to the cap is shown whole; beyond it the panel stops at the
    // cap and scrolls.
    void heightFollowsTheContentUpToTheCap_data()
    {
        QTest::addColumn<int>("content");
        QTest::addColumn<int>("height");
        QTest::newRow("200") << 200 << 200;
        QTest::newRow("320") << 320 << 320;
        QTest::newRow("500") << 500 << 320;
    }
    void heightFollowsTheContentUpToTheCap()
    {
        QFETCH(int, content);
        QFETCH(int, height);
        Panel p;
        p.state.analysisStatus = AnalysisStatus::idle();
        p.build();
        const int bare = p.panel->contentHeight();
        QVERIFY(bare > 0 && bare < 100);
        auto *column = static_cast<QVBoxLayout *>(p.panel->findChild<QWidget *>(QStringLiteral("panel.content"))->layout());
        auto *filler = new QWidget;
        filler->setFixedHeight(content - bare - IntelligencePanelView::kSpacing);
        column->insertWidget(1, filler);
        QTRY_COMPARE(p.panel->contentHeight(), content);
        QTRY_COMPARE(p.panel->height(), height);
        QCOMPARE(p.panel->sizeHint().height(), height);
        const QScrollBar *bar = p.panel->scrollArea()->verticalScrollBar();
        QTRY_COMPARE(bar->maximum(), content - height);
        QCOMPARE(bar->isVisible(), content > height);
    }

    // The host rises to the slot's size hint, and the slot follows the panel
    // when the analysis arrives.
    void hostSlotFollowsThePanel()
    {
        Pane p;
        p.state.analysisStatus = AnalysisStatus::analysing(1.5);
        p.state.showIntelligencePanel = true;
        IntelligencePanelView *panel = p.pane->intelligencePanel();
        QVERIFY(panel);
        QCOMPARE(panel->width(), p.pane->width() - 48);
        const int analysingHeight = panel->sizeHint().height();
        QCOMPARE(p.slot()->sizeHint().height(), analysingHeight + 8);
        QTRY_COMPARE(panel->height(), analysingHeight);

        p.showReady(previewBody());
        QTRY_VERIFY(panel->sizeHint().height() > analysingHeight);
        QTRY_COMPARE(p.slot()->sizeHint().height(), panel->sizeHint().height() + 8);
        QTRY_COMPARE(panel->height(), panel->sizeHint().height());
        QVERIFY(panel->height() <= ChatDetailView::kMaxPanelHeight);
    }

    // Typing on in a draft too long to analyse keeps the panel that says so:
    // it does not fall and rise again at each letter.
    void tooLongDraftKeepsThePanelWhileTyping()
    {
        Pane p;
        const QString log = QStringLiteral("GET /index.html 200\n").repeated(6'000);
        QVERIFY(analysis::tooLongToAnalyse(log));
        p.state.editDraftFromTyping(log);
        IntelligencePanelView *panel = p.pane->intelligencePanel();
        QVERIFY(panel);
        // Risen: the spring has let go of the slot's height.
        QTRY_COMPARE(p.slot()->maximumHeight(), QWIDGETSIZE_MAX);
        QTRY_COMPARE(p.slot()->height(), p.slot()->sizeHint().height());
        const int height = p.slot()->height();
        for (const QChar letter : QStringLiteral("abc")) {
            p.state.editDraftFromTyping(p.state.draft + letter);
            QCOMPARE(p.pane->intelligencePanel(), panel);
            QCOMPARE(p.slot()->maximumHeight(), QWIDGETSIZE_MAX);
            QCOMPARE(p.slot()->height(), height);
        }
        QVERIFY(panel->isVisible());
    }

    void analysisOpensTheSheet()
    {
        Pane p;
        p.showReady(previewBody());
        IntelligencePanelView *panel = p.pane->intelligencePanel();
        QTRY_VERIFY(panel->analysisButton()->isVisible());
        QVERIFY(!p.pane->routingSheet());
        QTest::mouseClick(panel->analysisButton(), Qt::LeftButton);
        QVERIFY(p.state.showRoutingAnalysis());
        QVERIFY(p.pane->routingSheet());
    }

    void redoSendsAForcedAnalysis()
    {
        Panel p;
        p.state.draft = QStringLiteral("Review this login handler");
        p.show([](QJsonObject &b, AppState &) { b[QStringLiteral("analysis_skipped")] = true; });
        QVERIFY(shown(p.panel->reusedRow(), p.panel));
        QCOMPARE(p.panel->redoButton()->toolTip().isEmpty(), false);
        p.harness.gateway.clearRequests();
        QTest::mouseClick(p.panel->redoButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(p.harness.gateway, "POST", "/v1/preview"), 1, kWait);
        const QJsonObject sent = requestsTo(p.harness.gateway, "POST", "/v1/preview").first().json().toObject();
        QCOMPARE(sent.value(QStringLiteral("prompt")).toString(), QStringLiteral("Review this login handler"));
        QCOMPARE(sent.value(QStringLiteral("skip_analysis_on_judgement")).toBool(true), false);
        QCOMPARE(sent.value(QStringLiteral("update_judgement")).toBool(), true);
        // The fresh analysis is not reused: the greying goes.
        QTRY_VERIFY_WITH_TIMEOUT(!shown(p.panel->reusedRow(), p.panel), kWait);
        QVERIFY(!isDimmed(p.metrics()));
    }

    void metricCells_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<MetricCell>("cell");
        QTest::addColumn<QString>("value"); // "-": not shown
        QTest::addColumn<QString>("colour"); // a palette role's name, or #rrggbb
        QTest::addColumn<QString>("help");   // "*": not checked

        using C = MetricCell;
        const Edit none = [](QJsonObject &, AppState &) {};
        QTest::newRow("grade 0.8") << none << C::grade << "80%" << "text"
                                   << "Prompt quality score (clarity, constraints, success criteria, token "
                                      "efficiency) — not model accuracy.";
        QTest::newRow("1234 tokens") << Edit([](QJsonObject &b, AppState &) {
            setIn(b, QStringLiteral("cache"), QStringLiteral("estimated_input_tokens"), 1234);
        }) << C::tokens << "1234" << "text" << "*";
        QTest::newRow("cost 0.00012") << Edit([](QJsonObject &b, AppState &) {
            setTopRoute(b, QStringLiteral("estimated_cost_usd"), 0.00012);
        }) << C::cost << "$0.0001" << "text" << "*";
        QTest::newRow("cost, cache hit and web search") << Edit([](QJsonObject &b, AppState &s) {
            setIn(b, QStringLiteral("cache"), QStringLiteral("eligible"), true);
            setIn(b, QStringLiteral("cache"), QStringLiteral("would_hit"), true);
            s.webSearchEnabled = true;
        }) << C::cost << "$0.0096" << "success"
           << "Estimated USD cost for the top recommended route (input + expected output). This prompt looks "
              "cacheable — expected to hit the prompt cache (shown in green). If Web search is on, or MCP servers "
              "are enabled for a future tool-using turn, costs may increase.";
        QTest::newRow("cost, web search") << Edit([](QJsonObject &, AppState &s) { s.webSearchEnabled = true; })
                                          << C::cost << "$0.0096" << "#f2cc33" << "*";
        QTest::newRow("latency from the last request") << Edit([](QJsonObject &, AppState &s) {
            s.lastLatencyMs = 850;
        }) << C::latency << "850ms" << "text" << "*";
        QTest::newRow("probe before the last request") << Edit([](QJsonObject &, AppState &s) {
            s.lastLatencyMs = 850;
            s.estimatedLatencyMs = 412;
        }) << C::latency << "412ms" << "text" << "*";
        QTest::newRow("no latency") << none << C::latency << "-" << "" << "*";
        QTest::newRow("confidence index 0.5") << Edit([](QJsonObject &b, AppState &) {
            QJsonArray routes = b.value(QStringLiteral("routes")).toArray();
            QJsonObject top = routes.first().toObject();
            QJsonObject breakdown = top.value(QStringLiteral("breakdown")).toObject();
            breakdown[QStringLiteral("confidence_index")] = 0.5;
            top[QStringLiteral("breakdown")] = breakdown;
            routes[0] = top;
            b[QStringLiteral("routes")] = routes;
        }) << C::confidenceIndex << "50%" << "text" << "*";
        QTest::newRow("no breakdown") << Edit([](QJsonObject &b, AppState &) {
            setTopRoute(b, QStringLiteral("breakdown"), QJsonValue::Undefined);
        }) << C::confidenceIndex << "-" << "" << "*";
        QTest::newRow("manual model") << Edit([](QJsonObject &, AppState &s) {
            s.routeMode = RouteMode::manual;
            s.selectedModel = QStringLiteral("openai/gpt-4.1");
        }) << C::model << "gpt-4.1" << "danger"
           << "Manual mode keeps this model (highlighted red) — QELT will not swap it.";
        QTest::newRow("auto model") << none << C::model << "claude-sonnet-4" << "text"
                                    << "Recommended model for this prompt.";
        QTest::newRow("reason in auto") << none << C::preferenceReason
                                        << "You picked Claude Sonnet 4 for 3 similar security prompts" << "accent"
                                        << "*";
        QTest::newRow("no reason in manual") << Edit([](QJsonObject &, AppState &s) { s.routeMode = RouteMode::manual; })
                                             << C::preferenceReason << "-" << "" << "*";
        QTest::newRow("no cache cell when not eligible") << none << C::cache << "-" << "" << "*";
        QTest::newRow("cache cell when eligible") << Edit([](QJsonObject &b, AppState &) {
            setIn(b, QStringLiteral("cache"), QStringLiteral("eligible"), true);
        }) << C::cache << "not cached" << "text" << "";
        QTest::newRow("category") << none << C::category << "Security" << "text" << "";
    }
    void metricCells()
    {
        QFETCH(Edit, edit);
        QFETCH(MetricCell, cell);
        QFETCH(QString, value);
        QFETCH(QString, colour);
        QFETCH(QString, help);
        Panel p;
        p.show(edit);
        QWidget *widget = p.metrics()->cell(cell);
        QCOMPARE(shown(widget, p.panel), value != QLatin1String("-"));
        if (value == QLatin1String("-"))
            return;
        ElidedLabel *label = p.metrics()->value(cell);
        QCOMPARE(label->fullText(), value);
        QColor expected(colour);
        if (colour == QLatin1String("text"))
            expected = p.role(&ThemePalette::text);
        else if (colour == QLatin1String("danger"))
            expected = p.role(&ThemePalette::danger);
        else if (colour == QLatin1String("accent"))
            expected = p.role(&ThemePalette::accent);
        else if (colour == QLatin1String("success"))
            expected = p.role(&ThemePalette::success);
        QCOMPARE(p.colour(label).name(QColor::HexArgb), expected.name(QColor::HexArgb));
        if (help == QLatin1String("*"))
            return;
        if (HelpMetricTitle *title = p.metrics()->helpTitle(cell))
            QCOMPARE(title->hint()->helpText(), help);
        else
            QCOMPARE(help, QString());
    }

    // A reused judgement greys every value, the row, the heading and the
    // cards, but never the temperature.
    void reusedJudgementGreys()
    {
        Panel p;
        p.state.routeMode = RouteMode::manual;
        p.state.lastLatencyMs = 850;
        p.show([](QJsonObject &b, AppState &) {
            b[QStringLiteral("analysis_skipped")] = true;
            setIn(b, QStringLiteral("cache"), QStringLiteral("eligible"), true);
        });
        QVERIFY(isDimmed(p.metrics()));
        const QColor muted = p.role(&ThemePalette::textMuted);
        int values = 0;
        for (MetricCell cell : {MetricCell::grade, MetricCell::tokens, MetricCell::cost, MetricCell::latency,
                                MetricCell::confidenceIndex, MetricCell::category, MetricCell::model,
                                MetricCell::cache}) {
            QVERIFY(shown(p.metrics()->cell(cell), p.panel));
            QCOMPARE(p.colour(p.metrics()->value(cell)), muted);
            ++values;
        }
        QCOMPARE(values, 8);
        QVERIFY(p.metrics()->helpTitle(MetricCell::cost)->hint()->helpText().endsWith(
            QStringLiteral("Greyed because analysis was skipped for a Learning judgement.")));
        QCOMPARE(p.colour(p.ready()->alternativesHeading()), muted);
        QCOMPARE(p.ready()->cards().size(), 2);
        for (PromptAlternativeCard *card : p.ready()->cards()) {
            QVERIFY(isDimmed(card));
            QVERIFY(!card->editButton()->isEnabled());
            QVERIFY(!card->submitButton()->isEnabled());
            QCOMPARE(p.colour(card->rationaleLabel()), muted);
        }
        QVERIFY(p.ready()->temperatureSlider()->isEnabled());
        QVERIFY(!isDimmed(p.ready()->temperatureSlider()->parentWidget()));
        QVERIFY(!isDimmed(p.ready()));

        // The same analysis fresh: nothing greyed, the widgets the same.
        QPointer<PromptAlternativeCard> card = p.ready()->cards().first();
        QJsonObject fresh = previewBody();
        setIn(fresh, QStringLiteral("cache"), QStringLiteral("eligible"), true);
        p.state.preview = decoded(fresh);
        QTRY_VERIFY(!isDimmed(p.metrics()));
        QCOMPARE(p.ready()->cards().first(), card.data());
        QVERIFY(!isDimmed(card));
        QVERIFY(card->editButton()->isEnabled());
        QCOMPARE(p.colour(p.metrics()->value(MetricCell::model)), p.role(&ThemePalette::danger));
        QCOMPARE(p.colour(p.ready()->alternativesHeading()), p.role(&ThemePalette::accent));
    }

    void notesAndJudgementBox()
    {
        Panel p;
        p.show();
        QCOMPARE(p.ready()->notes()->fullText(),
                 QStringLiteral("Say which framework the handler uses Ask for a fixed version of the code"));
        QCheckBox *box = p.metrics()->judgementBox();
        QVERIFY(box->isChecked());
        QVERIFY(!box->isEnabled());
        QCOMPARE(box->accessibleName(), QStringLiteral("Judgement exists"));
        QVERIFY(box->toolTip().contains(QStringLiteral("A judgment for this query is on the Learning list.")));

        QJsonObject body = previewBody();
        body.remove(QStringLiteral("user_override"));
        p.state.preview = decoded(body);
        QTRY_VERIFY(!box->isChecked());
        QCOMPARE(box->accessibleName(), QStringLiteral("No judgement"));
        QVERIFY(box->toolTip().contains(QStringLiteral("No judgment saved yet for this query.")));
    }

    void editWritesTheDraftOnlyWhenItDiffers_data()
    {
        QTest::addColumn<bool>("sameDraft");
        QTest::newRow("different draft") << false;
        QTest::newRow("equal draft") << true;
    }
    void editWritesTheDraftOnlyWhenItDiffers()
    {
        QFETCH(bool, sameDraft);
        Panel p;
        const QString text = decoded(previewBody()).alternatives.first().text;
        p.state.draft = sameDraft ? text : QStringLiteral("Review this login handler");
        p.show();
        const quint64 revision = p.state.draftRevision();
        p.harness.gateway.clearRequests();
        QTest::mouseClick(p.ready()->cards().first()->editButton(), Qt::LeftButton);
        QCOMPARE(p.state.draft, text);
        QCOMPARE(p.state.draftRevision(), sameDraft ? revision : revision + 1);
        // A new analysis of the text is under way either way.
        QCOMPARE(p.state.analysisStatus().kind, AnalysisStatus::Kind::analysing);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(p.harness.gateway, "POST", "/v1/preview"), 1, kWait);
        QCOMPARE(requestsTo(p.harness.gateway, "POST", "/v1/preview")
                     .first()
                     .json()
                     .toObject()
                     .value(QStringLiteral("prompt"))
                     .toString(),
                 text);
    }

    void submitSendsTheAlternative()
    {
        Pane p;
        p.harness.gateway.answer(
            "POST", "/v1/chat/stream",
            FakeGateway::Answer::stream(
                200, {{FakeGateway::sse("token", R"({"content":"Done."})")
                       + FakeGateway::sse("done", R"({"model":"acme/m","session_id":"","cached":false,)"
                                                  R"("cost_usd":0.001,"input_tokens":1,"output_tokens":1})"),
                       0}}));
        p.state.draft = QStringLiteral("Review this login handler");
        p.showReady(previewBody());
        IntelligencePanelView *panel = p.pane->intelligencePanel();
        QTRY_VERIFY(panel->readyContent()->isVisible());
        PromptAlternativeCard *card = panel->readyContent()->cards().at(1);
        const QString text = card->alternativeText();
        QTest::mouseClick(card->submitButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(p.harness.gateway, "POST", "/v1/chat/stream"), 1, kWait);
        const QByteArray body = requestsTo(p.harness.gateway, "POST", "/v1/chat/stream").first().body;
        QVERIFY2(body.contains(text.toUtf8()), body.constData());
        QVERIFY(!body.contains("Review this login handler"));
        QTRY_VERIFY_WITH_TIMEOUT(!p.state.isSending(), kWait);
    }

    void temperatureSliderWritesTenths()
    {
        Panel p;
        p.show();
        QSlider *slider = p.ready()->temperatureSlider();
        QCOMPARE(slider->minimum(), 0);
        QCOMPARE(slider->maximum(), 10);
        QCOMPARE(slider->value(), 7);
        QCOMPARE(p.ready()->temperatureValue()->text(), QStringLiteral("0.7"));
        QCOMPARE(p.ready()->temperatureValue()->width(), AnalysisReadyContent::kTemperatureFrame);
        for (int step = 0; step <= 10; ++step) {
            QVERIFY(slideTo(slider, step));
            QCOMPARE(p.state.temperature(), step / 10.0);
            QTRY_COMPARE(p.ready()->temperatureValue()->text(), text::fixed(step / 10.0, 1));
        }

        // The state moves the slider without being written back.
        p.state.temperature = 0.34;
        QTRY_COMPARE(slider->value(), 3);
        QCOMPARE(p.state.temperature(), 0.34);
        QCOMPARE(p.ready()->temperatureValue()->text(), QStringLiteral("0.3"));
    }

    // A drag across several steps updates in place: the same slider, cells
    // and cards throughout.
    void dragKeepsTheWidgets()
    {
        Panel p;
        p.state.lastLatencyMs = 850;
        p.show();
        QSlider *slider = p.ready()->temperatureSlider();
        const QList<QWidget *> before = p.panel->findChildren<QWidget *>();
        QList<QPointer<QWidget>> kept;
        for (QWidget *widget : before)
            kept.append(widget);
        const QString grade = p.metrics()->value(MetricCell::grade)->fullText();
        slider->setSliderDown(true);
        for (int step : {6, 5, 4, 3, 2}) {
            slider->setSliderPosition(step);
            QTRY_COMPARE(p.ready()->temperatureValue()->text(), text::fixed(step / 10.0, 1));
        }
        slider->setSliderDown(false);
        QCOMPARE(p.state.temperature(), 0.2);
        QCOMPARE(p.ready()->temperatureSlider(), slider);
        QCOMPARE(p.panel->findChildren<QWidget *>(), before);
        for (const QPointer<QWidget> &widget : kept)
            QVERIFY(widget);
        QCOMPARE(p.metrics()->value(MetricCell::grade)->fullText(), grade);
    }

    // A turn of the state where nothing the panel shows changed: no widget
    // is made and nothing asks for a repaint (any update of a widget in the
    // window sends the window an update request).
    void unchangedRefreshTouchesNothing()
    {
        Panel p;
        p.state.lastLatencyMs = 850;
        p.show();
        struct RepaintCounter : QObject
        {
            int requests = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                requests += event->type() == QEvent::UpdateRequest;
                return false;
            }
        } counter;
        const QList<QWidget *> before = p.panel->findChildren<QWidget *>();
        p.window.installEventFilter(&counter);
        const auto flush = [] {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents();
        };
        // Let the first layout and paints settle.
        for (int round = 0; round < 50; ++round) {
            counter.requests = 0;
            flush();
            if (counter.requests == 0)
                break;
        }
        QCOMPARE(counter.requests, 0);

        for (int turn = 0; turn < 3; ++turn) {
            emit p.state.refreshed();
            flush();
        }
        QCOMPARE(counter.requests, 0);
        QCOMPARE(p.panel->findChildren<QWidget *>(), before);

        // A changed value does ask: the counter sees requests at all.
        p.ready()->showTemperature(0.3);
        QTRY_VERIFY(counter.requests > 0);
    }

    // Ten cells at the narrowest window flow onto a second line in order,
    // and the panel grows to hold them.
    void cellsWrapAtTheNarrowestWidth()
    {
        Panel p;
        p.state.lastLatencyMs = 850;
        p.window.resize(980 - 260 - 48, 700);
        p.show([](QJsonObject &b, AppState &) { setIn(b, QStringLiteral("cache"), QStringLiteral("eligible"), true); });
        AnalysisMetricRow *row = p.metrics();
        QTRY_VERIFY(row->height() > 0);
        int lines = 1;
        QWidget *previous = nullptr;
        for (int i = 0; i < 10; ++i) {
            QWidget *cell = row->cell(MetricCell(i));
            QVERIFY(cell->isVisible());
            QVERIFY2(cell->geometry().right() < row->width(), qPrintable(cell->objectName()));
            if (previous) {
                if (cell->geometry().top() > previous->geometry().bottom())
                    ++lines;
                else
                    QVERIFY(cell->x() > previous->geometry().right());
            }
            previous = cell;
        }
        QVERIFY(lines >= 2);
        QCOMPARE(row->height(), row->flow()->heightForWidth(row->width()));
        // Every value on one line, shown whole.
        for (int i = 0; i < 10; ++i) {
            if (ElidedLabel *value = row->value(MetricCell(i)); value && i != int(MetricCell::preferenceReason))
                QCOMPARE(value->displayedText(), value->fullText());
        }
    }

    void badInput_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::newRow("no routes, notes or alternatives") << Edit([](QJsonObject &b, AppState &) {
            b[QStringLiteral("routes")] = QJsonArray();
            b[QStringLiteral("alternatives")] = QJsonArray();
            setIn(b, QStringLiteral("grade"), QStringLiteral("notes"), QJsonArray());
        });
        QTest::newRow("confidences out of range") << Edit([](QJsonObject &b, AppState &) {
            setIn(b, QStringLiteral("classification"), QStringLiteral("confidence"), 7.5);
            setIn(b, QStringLiteral("grade"), QStringLiteral("overall"), -3.0);
        });
        QTest::newRow("10,000-character alternative") << Edit([](QJsonObject &b, AppState &) {
            QJsonArray alternatives = b.value(QStringLiteral("alternatives")).toArray();
            QJsonObject first = alternatives.first().toObject();
            first[QStringLiteral("text")] = QString(10000, u'w');
            first[QStringLiteral("rationale")] = QString(2000, u'r');
            alternatives[0] = first;
            b[QStringLiteral("alternatives")] = alternatives;
        });
    }
    void badInput()
    {
        QFETCH(Edit, edit);
        Panel p;
        p.show(edit);
        QJsonObject body = previewBody();
        edit(body, p.state);
        const PreviewResponse preview = decoded(body);
        QCOMPARE(shown(p.metrics()->cell(MetricCell::cost), p.panel), !preview.routes.isEmpty());
        QCOMPARE(shown(p.metrics()->cell(MetricCell::confidenceIndex), p.panel), !preview.routes.isEmpty());
        QCOMPARE(shown(p.ready()->notes(), p.panel), !preview.grade.notes.isEmpty());
        QCOMPARE(shown(p.ready()->alternativesHeading(), p.panel), !preview.alternatives.isEmpty());
        QCOMPARE(p.ready()->cards().size(), preview.alternatives.size());
        QVERIFY(shown(p.ready()->temperatureSlider(), p.panel));
        QVERIFY(p.panel->height() <= ChatDetailView::kMaxPanelHeight);
        QCOMPARE(p.panel->fitLabel()->titleLabel()->text(),
                 analysis::fitText(preview.classification.confidence));
        if (!preview.alternatives.isEmpty()) {
            ElidedLabel *text = p.ready()->cards().first()->textLabel();
            QVERIFY(text->displayedText().count(u'\n') < PromptAlternativeCard::kTextLines);
            QCOMPARE(text->accessibleName(), preview.alternatives.first().text);
        }
        // Gone again, the ready rows leave nothing behind.
        p.state.preview = decoded(previewBody());
        QTRY_COMPARE(p.ready()->cards().size(), 2);
        QVERIFY(shown(p.ready()->notes(), p.panel));
    }

    // Edit of a two-character alternative hides the panel inside the click;
    // the pane drops it safely after.
    void shortEditClosesThePanelInsideTheClick()
    {
        Pane p;
        p.state.draft = QStringLiteral("Review this login handler");
        QJsonObject body = previewBody();
        QJsonArray alternatives = body.value(QStringLiteral("alternatives")).toArray();
        QJsonObject first = alternatives.first().toObject();
        first[QStringLiteral("text")] = QStringLiteral("ok");
        alternatives[0] = first;
        body[QStringLiteral("alternatives")] = alternatives;
        p.showReady(body);
        QPointer<IntelligencePanelView> panel = p.pane->intelligencePanel();
        QTRY_VERIFY(panel->readyContent()->isVisible());
        QPointer<PromptAlternativeCard> card = panel->readyContent()->cards().first();
        QTest::mouseClick(card->editButton(), Qt::LeftButton);
        QCOMPARE(p.state.draft, QStringLiteral("ok"));
        QVERIFY(!p.state.showIntelligencePanel());
        QVERIFY(!p.pane->intelligencePanel());
        QTRY_VERIFY(panel.isNull());
        QVERIFY(card.isNull());
    }
};

QTEST_MAIN(TestIntelligencePanel)
#include "tst_intelligencepanel.moc"
