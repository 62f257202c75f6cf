// The status footer against the real state: every item's text, colour and
// tooltip, and which activity wins the one slot.
#include "models/VersionInfo.h"
#include "support/gui/AppFixture.h"
#include "support/gui/PaneFixture.h"
#include "theme/ThemeStore.h"
#include "views/chat/StatusDot.h"
#include "views/chat/StatusFooterView.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/ToolTipText.h"

#include <QTest>

using namespace qelt;
using namespace qelt::test;

namespace {

using Role = QColor ThemePalette::*;

struct Footer : PaneFixture
{
    Footer()
    {
        window.resize(1100, 60);
        footer = new StatusFooterView(context, &window);
        footer->resize(window.size());
    }
    ElidedLabel *label(const char *name) const { return footer->findChild<ElidedLabel *>(QLatin1String(name)); }
    StatusDot *dot(const char *name) const { return footer->findChild<StatusDot *>(QLatin1String(name)); }
    QColor textColor(const char *name) const { return label(name)->palette().color(QPalette::WindowText); }
    QColor role(Role role, qreal opacity = 1) const
    {
        QColor color = theme.store.palette().*role;
        color.setAlphaF(color.alphaF() * opacity);
        return color;
    }
    bool shows(const char *name) const { return !footer->findChild<QWidget *>(QLatin1String(name))->isHidden(); }

    QWidget window;
    StatusFooterView *footer;
};

} // namespace

class TestStatusFooter : public QObject
{
    Q_OBJECT

private slots:
    // A first start with no gateway to launch: the main window's footer
    // names the reason, not "Starting gateway…".
    void mainWindowSaysWhyNoGatewayStarted()
    {
        const QString reason = QStringLiteral("QELT gateway not found (bundle Resources or services/qelt-api)");
        AppFixture app([&reason](AppStateHarness &harness) {
            harness.gateway.replyJson("GET", "/health", 500, QJsonObject{});
            harness.gatewayStartFailure = reason;
        });
        QVERIFY(app.show());
        auto *gateway = app.window().findChild<ElidedLabel *>(QStringLiteral("footer.gateway"));
        QVERIFY(gateway);
        QTRY_VERIFY(gateway->isVisible());
        QCOMPARE(gateway->fullText(), reason);
        QCOMPARE(gateway->palette().color(QPalette::WindowText), app.app->theme().palette().danger);
    }

    void generationRowShowsPhaseAndElapsedTime_data()
    {
        QTest::addColumn<GenerationPhase>("phase");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0 ms") << GenerationPhase::thinking << qint64(0) << QStringLiteral("Thinking · 0ms");
        QTest::newRow("999 ms") << GenerationPhase::thinking << qint64(999) << QStringLiteral("Thinking · 999ms");
        QTest::newRow("1000 ms") << GenerationPhase::streaming << qint64(1000) << QStringLiteral("Streaming · 1.0s");
        QTest::newRow("2500 ms") << GenerationPhase::streaming << qint64(2500) << QStringLiteral("Streaming · 2.5s");
        QTest::newRow("1050 ms, C rounding") << GenerationPhase::streaming << qint64(1050)
                                             << QStringLiteral("Streaming · 1.1s");
        QTest::newRow("ten minutes") << GenerationPhase::streaming << qint64(600000)
                                     << QStringLiteral("Streaming · 600.0s");
    }
    void generationRowShowsPhaseAndElapsedTime()
    {
        QFETCH(GenerationPhase, phase);
        QFETCH(qint64, elapsed);
        QFETCH(QString, expected);
        Footer f;
        f.state.generationElapsedMs = elapsed;
        f.state.generationPhase = phase;
        QVERIFY(f.shows("footer.generationRow"));
        QCOMPARE(f.label("footer.generation")->fullText(), expected);
        QCOMPARE(f.textColor("footer.generation"), f.role(&ThemePalette::accent));
        QVERIFY(f.footer->findChild<QWidget *>(QStringLiteral("footer.generationRow"))->findChild<BusySpinner *>());
    }

    void elapsedDigitsKeepOneWidth()
    {
        Footer f;
        const QFontMetricsF metrics(f.label("footer.generation")->font());
        QCOMPARE(metrics.horizontalAdvance(QStringLiteral("1.1s")), metrics.horizontalAdvance(QStringLiteral("8.8s")));
    }

    void activitySlotShowsTheFirstThatApplies_data()
    {
        QTest::addColumn<GenerationPhase>("phase");
        QTest::addColumn<QString>("error");     // empty: none
        QTest::addColumn<QString>("guardrail"); // empty: none
        QTest::addColumn<qint64>("latency");    // negative: none
        QTest::addColumn<QString>("shown");     // empty: slot empty; "generation": the row
        QTest::addColumn<QString>("colour");

        const GenerationPhase idle = GenerationPhase::idle;
        QTest::newRow("nothing") << idle << QString() << QString() << qint64(-1) << QString() << QString();
        QTest::newRow("latency only") << idle << QString() << QString() << qint64(1234)
                                      << QStringLiteral("last 1234ms") << QStringLiteral("textMuted 0.8");
        QTest::newRow("latency 0") << idle << QString() << QString() << qint64(0) << QStringLiteral("last 0ms")
                                   << QStringLiteral("textMuted 0.8");
        QTest::newRow("guardrail beats latency") << idle << QString() << QStringLiteral("Card number removed")
                                                 << qint64(1234) << QStringLiteral("Card number removed")
                                                 << QStringLiteral("preferredHighlight");
        QTest::newRow("error beats guardrail and latency")
            << idle << QStringLiteral("Gateway refused") << QStringLiteral("Card number removed") << qint64(1234)
            << QStringLiteral("Gateway refused") << QStringLiteral("danger");
        QTest::newRow("thinking beats error") << GenerationPhase::thinking << QStringLiteral("Gateway refused")
                                              << QStringLiteral("Card number removed") << qint64(1234)
                                              << QStringLiteral("generation") << QString();
        QTest::newRow("streaming beats latency") << GenerationPhase::streaming << QString() << QString()
                                                 << qint64(1234) << QStringLiteral("generation") << QString();
    }
    void activitySlotShowsTheFirstThatApplies()
    {
        QFETCH(GenerationPhase, phase);
        QFETCH(QString, error);
        QFETCH(QString, guardrail);
        QFETCH(qint64, latency);
        QFETCH(QString, shown);
        QFETCH(QString, colour);
        Footer f;
        f.state.lastError = error.isEmpty() ? std::nullopt : std::optional(error);
        f.state.localGuardrailStatusMessage = guardrail.isEmpty() ? std::nullopt : std::optional(guardrail);
        f.state.lastLatencyMs = latency < 0 ? std::nullopt : std::optional(latency);
        f.state.generationPhase = phase;

        QCOMPARE(f.shows("footer.generationRow"), shown == QLatin1String("generation"));
        const bool text = !shown.isEmpty() && shown != QLatin1String("generation");
        QCOMPARE(f.shows("footer.activity"), text);
        if (!text)
            return;
        QCOMPARE(f.label("footer.activity")->fullText(), shown);
        const QHash<QString, QColor> colours{
            {QStringLiteral("textMuted 0.8"), f.role(&ThemePalette::textMuted, 0.8)},
            {QStringLiteral("preferredHighlight"), f.role(&ThemePalette::preferredHighlight)},
            {QStringLiteral("danger"), f.role(&ThemePalette::danger)}};
        QCOMPARE(f.textColor("footer.activity"), colours.value(colour));
    }

    void generationEndingBringsBackTheLatency()
    {
        Footer f;
        f.state.lastLatencyMs = qint64(80);
        f.state.generationPhase = GenerationPhase::streaming;
        QVERIFY(!f.shows("footer.activity"));
        f.state.generationPhase = GenerationPhase::idle;
        QVERIFY(!f.shows("footer.generationRow"));
        QCOMPARE(f.label("footer.activity")->fullText(), QStringLiteral("last 80ms"));
    }

    // Enter refused while a paid reply streams: the words show beside the
    // running generation and stay once the reply has ended.
    void aRefusedSendShowsWhileTheReplyStreams()
    {
        Footer f;
        f.harness.gateway.replyJson("GET", "/v1/sessions", 200, QJsonArray());
        f.harness.gateway.answer(
            "POST", "/v1/chat/stream",
            FakeGateway::Answer::stream(200, {{FakeGateway::sse("token", R"({"content":"Still going"})"), 0}}, {}, true));
        f.state.setBudgetCaps(BudgetCaps{0, 0, 0, 5.0});
        f.state.budgetEnabled = true;
        const auto typed = [&](const QString &prompt) {
            f.state.preview = PreviewResponse{};
            f.state.analysisStatus = AnalysisStatus::ready();
            f.state.draft = prompt;
        };
        typed(QStringLiteral("First"));
        f.state.send();
        QTRY_COMPARE(f.state.generationPhase(), GenerationPhase::streaming);

        typed(QStringLiteral("Again"));
        f.state.send();
        QVERIFY(f.shows("footer.generationRow"));
        QVERIFY(f.shows("footer.activity"));
        QCOMPARE(f.label("footer.activity")->fullText(), AppState::runStillAnsweredText());
        QCOMPARE(f.textColor("footer.activity"), f.role(&ThemePalette::danger));

        f.harness.gateway.closeAllConnections();
        QTRY_VERIFY(!f.state.isSending());
        QTRY_VERIFY(!f.shows("footer.generationRow"));
        QVERIFY(f.shows("footer.activity"));
        QCOMPARE(f.label("footer.activity")->fullText(), AppState::runStillAnsweredText());
    }

    void openRouterTooltipJoinsWhatIsKnown_data()
    {
        QTest::addColumn<QString>("message"); // "-": absent
        QTest::addColumn<double>("credits");  // negative: absent
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing known") << QStringLiteral("-") << -1.0 << QString() << QStringLiteral("OpenRouter");
        QTest::newRow("empty message") << QString() << -1.0 << QString() << QStringLiteral("OpenRouter");
        QTest::newRow("credits 0") << QStringLiteral("-") << 0.0 << QString() << QStringLiteral("Credits $0.00");
        QTest::newRow("credits 12.5") << QStringLiteral("-") << 12.5 << QString() << QStringLiteral("Credits $12.50");
        QTest::newRow("all three") << QStringLiteral("Key valid") << 12.5 << QStringLiteral("sk-or-…a1b2")
                                   << QStringLiteral("Key valid · Credits $12.50 · sk-or-…a1b2");
        QTest::newRow("message and key, credits absent") << QStringLiteral("Key valid") << -1.0
                                                         << QStringLiteral("sk-or-…a1b2")
                                                         << QStringLiteral("Key valid · sk-or-…a1b2");
        QTest::newRow("empty message, key") << QString() << -1.0 << QStringLiteral("sk-or-…a1b2")
                                            << QStringLiteral("sk-or-…a1b2");
    }
    void openRouterTooltipJoinsWhatIsKnown()
    {
        QFETCH(QString, message);
        QFETCH(double, credits);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        Footer f;
        f.state.openRouterCheckMessage = message == QLatin1String("-") ? std::nullopt : std::optional(message);
        f.state.openRouterCreditsRemaining = credits < 0 ? std::nullopt : std::optional(credits);
        f.state.openRouterMaskedKey = key;
        QCOMPARE(StatusFooterView::openRouterSummary(f.state), expected);
        QCOMPARE(f.label("footer.openRouter")->toolTip(), plainTextToolTip(expected));
        // A screen reader gets the words, not the tooltip's markup.
        QCOMPARE(f.label("footer.openRouter")->accessibleDescription(), expected);
    }

    void sessionCacheFollowsItsHealth_data()
    {
        QTest::addColumn<SessionCacheHealth>("health");
        QTest::addColumn<int>("colour"); // 0 textMuted, 1 preferredHighlight, 2 danger
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("healthy") << SessionCacheHealth::healthy << 0
                                 << QStringLiteral("Local session cache is a healthy size (2.1 MB).");
        QTest::newRow("ok") << SessionCacheHealth::ok << 1
                            << QStringLiteral("Local session cache is growing (2.1 MB). Compact from Preferences if "
                                              "typing feels slow.");
        QTest::newRow("warn") << SessionCacheHealth::warn << 2
                              << QStringLiteral("Local session cache is large (2.1 MB). Compact or clear it from "
                                                "Preferences to restore responsiveness.");
    }
    void sessionCacheFollowsItsHealth()
    {
        QFETCH(SessionCacheHealth, health);
        QFETCH(int, colour);
        QFETCH(QString, tooltip);
        Footer f;
        f.state.sessionCacheLabel = QStringLiteral("2.1 MB");
        f.state.sessionCacheHealth = health;
        const Role roles[] = {&ThemePalette::textMuted, &ThemePalette::preferredHighlight, &ThemePalette::danger};
        QCOMPARE(f.label("footer.cache")->fullText(), QStringLiteral("Cache Size 2.1 MB"));
        QCOMPARE(f.textColor("footer.cache"), f.role(roles[colour]));
        QCOMPARE(f.dot("footer.cacheDot")->color(), f.role(roles[colour]));
        QCOMPARE(f.label("footer.cache")->toolTip(), plainTextToolTip(tooltip));
    }

    void promptCacheVerdictOnlyForTheTwoKnownLabels_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("accent");
        QTest::newRow("starting dash") << QStringLiteral("—") << false << false;
        QTest::newRow("not eligible") << QStringLiteral("not eligible") << false << false;
        QTest::newRow("cached") << QStringLiteral("cached") << true << true;
        QTest::newRow("not cached") << QStringLiteral("not cached") << true << false;
        QTest::newRow("other case") << QStringLiteral("Cached") << false << false;
        QTest::newRow("trailing space") << QStringLiteral("cached ") << false << false;
        QTest::newRow("empty") << QString() << false << false;
    }
    void promptCacheVerdictOnlyForTheTwoKnownLabels()
    {
        QFETCH(QString, label);
        QFETCH(bool, shown);
        QFETCH(bool, accent);
        Footer f;
        f.state.lastCacheLabel = label;
        QCOMPARE(f.shows("footer.promptCache"), shown);
        if (shown) {
            QCOMPARE(f.label("footer.promptCache")->fullText(), label);
            QCOMPARE(f.textColor("footer.promptCache"),
                     f.role(accent ? &ThemePalette::accent : &ThemePalette::textMuted));
        }
    }

    void readinessColoursEachServiceOnItsOwn_data()
    {
        QTest::addColumn<bool>("gateway");
        QTest::addColumn<bool>("database");
        QTest::addColumn<bool>("openRouter");
        QTest::newRow("none ready") << false << false << false;
        QTest::newRow("gateway only") << true << false << false;
        QTest::newRow("database only") << false << true << false;
        QTest::newRow("openrouter only") << false << false << true;
        QTest::newRow("all ready") << true << true << true;
    }
    void readinessColoursEachServiceOnItsOwn()
    {
        QFETCH(bool, gateway);
        QFETCH(bool, database);
        QFETCH(bool, openRouter);
        Footer f;
        f.state.gatewayReady = gateway;
        f.state.gatewayStatus = QStringLiteral("Gateway text");
        f.state.databaseReady = database;
        f.state.databaseStatus = QStringLiteral("Database text");
        f.state.openRouterReady = openRouter;
        f.state.openRouterStatus = QStringLiteral("OpenRouter text");
        const struct
        {
            const char *dot;
            const char *text;
            bool ready;
            const char *expected;
        } items[] = {{"footer.gatewayDot", "footer.gateway", gateway, "Gateway text"},
                     {"footer.databaseDot", "footer.database", database, "Database text"},
                     {"footer.openRouterDot", "footer.openRouter", openRouter, "OpenRouter text"}};
        for (const auto &item : items) {
            QCOMPARE(f.dot(item.dot)->color(), f.role(item.ready ? &ThemePalette::accent : &ThemePalette::danger));
            QCOMPARE(f.textColor(item.text), f.role(item.ready ? &ThemePalette::textMuted : &ThemePalette::danger));
            QCOMPARE(f.label(item.text)->fullText(), QLatin1String(item.expected));
        }
    }

    void databaseTooltipPrefersThePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("expected");
        QTest::newRow("path and detail") << QStringLiteral("/data/<b>qelt.db") << QStringLiteral("sqlite · 2 MB")
                                         << QStringLiteral("/data/<b>qelt.db");
        QTest::newRow("detail only") << QString() << QStringLiteral("sqlite · 2 MB") << QStringLiteral("sqlite · 2 MB");
        QTest::newRow("neither") << QString() << QString() << QString();
    }
    void databaseTooltipPrefersThePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, detail);
        QFETCH(QString, expected);
        Footer f;
        f.state.databasePath = path;
        f.state.databaseDetail = detail;
        QCOMPARE(f.label("footer.database")->toolTip(), plainTextToolTip(expected));
        QCOMPARE(f.label("footer.database")->accessibleDescription(), expected);
        QCOMPARE(f.label("footer.database")->toolTip().isEmpty(), expected.isEmpty());
    }

    void routeModeAndVersionAtTheRightEnd_data()
    {
        QTest::addColumn<RouteMode>("mode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("auto") << RouteMode::auto_ << QStringLiteral("Auto");
        QTest::newRow("manual") << RouteMode::manual << QStringLiteral("Manual");
        QTest::newRow("compare") << RouteMode::compare << QStringLiteral("Judge");
    }
    void routeModeAndVersionAtTheRightEnd()
    {
        QFETCH(RouteMode, mode);
        QFETCH(QString, expected);
        Footer f;
        f.state.routeMode = mode;
        QCOMPARE(f.label("footer.routeMode")->fullText(), expected);
        QCOMPARE(f.textColor("footer.routeMode"), f.role(&ThemePalette::textMuted));

        // The compiled version, never the state's own value.
        const QString version = VersionInfo::forThisBuild().shortVersion.value_or(QStringLiteral("0.3.28"));
        QCOMPARE(f.label("footer.version")->fullText(), QStringLiteral("# v") + version);
        QVERIFY(!f.label("footer.version")->fullText().contains(u'('));
        QCOMPARE(f.textColor("footer.version"), f.role(&ThemePalette::textMuted, 0.7));
    }

    void longErrorStaysOnOneElidedLine()
    {
        Footer f;
        f.state.lastLatencyMs = qint64(12);
        const QString error = QStringLiteral("upstream said no. ").repeated(111) + QStringLiteral("\nsecond line");
        QVERIFY(error.size() >= 2000);
        f.state.lastError = error;
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));

        ElidedLabel *activity = f.label("footer.activity");
        QCOMPARE(activity->fullText(), error);
        QVERIFY(activity->displayedText().endsWith(QChar(0x2026)));
        QVERIFY(!activity->displayedText().contains(u'\n'));
        QVERIFY(activity->height() < 2 * activity->fontMetrics().height());
        QVERIFY(f.footer->sizeHint().height() < 16 + 2 * activity->fontMetrics().height());

        // The right end keeps its place and its whole texts.
        ElidedLabel *version = f.label("footer.version");
        QCOMPARE(version->displayedText(), version->fullText());
        QCOMPARE(f.label("footer.routeMode")->displayedText(), f.label("footer.routeMode")->fullText());
        QCOMPARE(version->geometry().right(), f.footer->width() - 16 - 1);
        QVERIFY(activity->geometry().right() < f.label("footer.routeMode")->geometry().left());
    }

    // A refusal or a warning cut to fit reads whole in its tooltip and
    // accessible description, and what shows starts with its first words;
    // an item's own tooltip follows the whole text.
    void cutNoticesReadWhole_data()
    {
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("width");
        for (const bool error : {true, false}) {
            for (const int width : {260, 420, 700, 1100})
                QTest::addRow("%s, %d px", error ? "refusal" : "warning", width) << error << width;
        }
    }
    void cutNoticesReadWhole()
    {
        QFETCH(bool, error);
        QFETCH(int, width);
        Footer f;
        const QString notice = error ? QStringLiteral("A message longer than the gateway's limit of 32000 tokens was "
                                                      "not sent; shorten it or start a new session.")
                                     : QStringLiteral("Session hard budget $0.50 would be exceeded by this request "
                                                      "<b>estimate</b>; raise the cap in Preferences.");
        if (error)
            f.state.lastError = notice;
        else
            f.state.localGuardrailStatusMessage = notice;
        f.state.databaseStatus = QStringLiteral("Database unreachable at the configured address after three tries");
        f.state.databasePath = QStringLiteral("/home/me/.local/share/qelt/store.db");
        f.window.resize(width, 120);
        f.footer->resize(width, f.footer->heightForWidth(width));
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QTRY_COMPARE(f.footer->width(), width);

        ElidedLabel *activity = f.label("footer.activity");
        QCOMPARE(activity->fullText(), notice);
        QVERIFY2(activity->displayedText().startsWith(notice.left(12)), qPrintable(activity->displayedText()));
        for (ElidedLabel *label : f.footer->findChildren<ElidedLabel *>()) {
            if (label->isHidden() || label->displayedText() == label->fullText())
                continue;
            QVERIFY2(label->isElided(), qPrintable(label->objectName()));
            QVERIFY2(label->accessibleDescription().startsWith(label->fullText()), qPrintable(label->objectName()));
            QVERIFY2(label->toolTip().contains(label->fullText().toHtmlEscaped()), qPrintable(label->objectName()));
        }
        ElidedLabel *database = f.label("footer.database");
        QVERIFY(database->accessibleDescription().endsWith(QStringLiteral("/home/me/.local/share/qelt/store.db")));
        QVERIFY(database->toolTip().contains(QStringLiteral("/home/me/.local/share/qelt/store.db")));
        if (width <= 420)
            QVERIFY(activity->isElided());
    }

    void themeChangeRecoloursTheItems()
    {
        Footer f;
        f.state.gatewayReady = false;
        QVERIFY(f.theme.store.setOption(AppThemeOption::sand));
        QCOMPARE(f.textColor("footer.gateway"), f.role(&ThemePalette::danger));
        QCOMPARE(f.dot("footer.gatewayDot")->color(), f.role(&ThemePalette::danger));
    }
};

QTEST_MAIN(TestStatusFooter)
#include "tst_statusfooter.moc"
