#include "models/rules/BudgetRules.h"
#include "models/rules/ContextRules.h"
#include "models/rules/SystemPrompt.h"

#include <QTest>

#include <limits>

using namespace qelt;

namespace {

ModelEstimate route(const QString &model, double cost)
{
    ModelEstimate estimate;
    estimate.modelId = model;
    estimate.estimatedCostUsd = cost;
    return estimate;
}

ChatMessage message(ChatMessage::Role role, const QString &content)
{
    return ChatMessage{QUuid::createUuid(), role, content};
}

} // namespace

class TestGateRules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void estimates_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<ModelEstimate>>("routes");
        QTest::addColumn<bool>("webSearch");
        QTest::addColumn<double>("expected");
        const auto a = QStringLiteral("x/unpriced");
        QTest::newRow("judge, two routes") << int(RouteMode::compare)
                                           << QList<ModelEstimate>{route(a, 0.01), route(a, 0.02)} << false << 0.03;
        QTest::newRow("judge, four routes: first three")
            << int(RouteMode::compare) << QList<ModelEstimate>{route(a, 1), route(a, 2), route(a, 3), route(a, 4)}
            << false << 6.0;
        QTest::newRow("judge, no analysis") << int(RouteMode::compare) << QList<ModelEstimate>{} << false << 0.06;
        QTest::newRow("auto, no analysis") << int(RouteMode::auto_) << QList<ModelEstimate>{} << false << 0.01;
        QTest::newRow("auto, no analysis, web") << int(RouteMode::auto_) << QList<ModelEstimate>{} << true << 0.015;
        QTest::newRow("cheap route plus web search")
            << int(RouteMode::auto_) << QList<ModelEstimate>{route(a, 0.002)} << true << 0.007;
        QTest::newRow("route already above the web price")
            << int(RouteMode::manual) << QList<ModelEstimate>{route(a, 0.01)} << true << 0.01;
        QTest::newRow("priced web search")
            << int(RouteMode::auto_) << QList<ModelEstimate>{route(QStringLiteral("x/priced"), 0.01)} << true << 0.03;
        QTest::newRow("a zero web price counts as none")
            << int(RouteMode::auto_) << QList<ModelEstimate>{route(QStringLiteral("x/free"), 0.001)} << true << 0.006;
        // An estimate the analysis could not make never lowers the sum.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("auto, negative estimate") << int(RouteMode::auto_) << QList<ModelEstimate>{route(a, -1)} << false
                                                 << 0.01;
        QTest::newRow("auto, negative estimate, web")
            << int(RouteMode::auto_) << QList<ModelEstimate>{route(a, -1)} << true << 0.015;
        QTest::newRow("manual, not a number") << int(RouteMode::manual) << QList<ModelEstimate>{route(a, nan)} << false
                                              << 0.01;
        QTest::newRow("auto, endless") << int(RouteMode::auto_) << QList<ModelEstimate>{route(a, inf)} << false << 0.01;
        QTest::newRow("judge, one negative route")
            << int(RouteMode::compare) << QList<ModelEstimate>{route(a, 0.5), route(a, -1)} << false << 0.52;
        QTest::newRow("judge, a fourth negative route is not counted")
            << int(RouteMode::compare) << QList<ModelEstimate>{route(a, 1), route(a, 2), route(a, 3), route(a, -9)}
            << false << 6.0;
        QTest::newRow("auto, a later negative route is not counted")
            << int(RouteMode::auto_) << QList<ModelEstimate>{route(a, 0.2), route(a, -1)} << false << 0.2;
    }
    void estimates()
    {
        QFETCH(int, mode);
        QFETCH(QList<ModelEstimate>, routes);
        QFETCH(bool, webSearch);
        QFETCH(double, expected);
        QMap<QString, ModelPricingDTO> prices;
        ModelPricingDTO priced;
        priced.id = QStringLiteral("x/priced");
        priced.webSearchPerRequest = 0.02;
        prices.insert(priced.id, priced);
        ModelPricingDTO free;
        free.id = QStringLiteral("x/free");
        free.webSearchPerRequest = 0;
        prices.insert(free.id, free);
        QCOMPARE(budget::estimateOutgoingCost(RouteMode(mode), routes, webSearch, prices), expected);
    }

    void imageModels_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("expected");
        QTest::newRow("by name") << QStringLiteral("google/gemini-2.5-flash-IMAGE") << true;
        QTest::newRow("dall-e") << QStringLiteral("openai/dall-e-3") << true;
        QTest::newRow("flux") << QStringLiteral("bfl/flux-pro") << true;
        QTest::newRow("plain") << QStringLiteral("openai/gpt-4.1") << false;
        QTest::newRow("by catalog") << QStringLiteral("acme/painter") << true;
    }
    void imageModels()
    {
        QFETCH(QString, model);
        QFETCH(bool, expected);
        OpenRouterCatalogModelDTO painter;
        painter.id = QStringLiteral("acme/painter");
        painter.outputModalities = QStringList{QStringLiteral("image")};
        QCOMPARE(budget::looksLikeImageGenModel(model, {painter}), expected);
    }

    void gate_data()
    {
        QTest::addColumn<BudgetCaps>("caps");
        QTest::addColumn<double>("session");
        QTest::addColumn<double>("daily");
        QTest::addColumn<double>("estimate");
        QTest::addColumn<bool>("judge");
        QTest::addColumn<bool>("web");
        QTest::addColumn<bool>("image");
        QTest::addColumn<BudgetGateResult>("expected");

        QTest::newRow("no caps") << BudgetCaps{} << 50.0 << 90.0 << 1.0 << true << true << true
                                 << BudgetGateResult::allow();
        QTest::newRow("exactly at the caps passes")
            << BudgetCaps{2, 2, 2, 2} << 1.5 << 1.5 << 0.5 << false << false << false << BudgetGateResult::allow();
        QTest::newRow("both hard caps crossed: the session message")
            << BudgetCaps{0, 1, 0, 1} << 0.9 << 0.9 << 0.2 << false << false << false
            << BudgetGateResult::block(QStringLiteral(
                   "Session hard budget $1.00 would be exceeded (now $0.9000 + est. $0.2000). Send blocked."));
        QTest::newRow("daily hard cap")
            << BudgetCaps{0, 0, 0, 5} << 0.0 << 4.99995 << 0.01 << false << false << false
            << BudgetGateResult::block(QStringLiteral(
                   "Daily hard budget $5.00 would be exceeded (today $5.0000 + est. $0.0100). Send blocked."));
        QTest::newRow("hard caps only ignore the extras")
            << BudgetCaps{0, 5, 0, 5} << 0.0 << 0.0 << 0.01 << true << true << true << BudgetGateResult::allow();
        QTest::newRow("a soft cap set but not crossed, Judge")
            << BudgetCaps{5, 0, 0, 0} << 0.0 << 0.0 << 0.06 << true << false << false
            << BudgetGateResult::confirm(QStringLiteral("Budget check: Judge runs ~3 models. Send anyway?"));
        QTest::newRow("every reason")
            << BudgetCaps{0.5, 0, 1, 0} << 0.75 << 2.0 << 0.0123 << true << true << true
            << BudgetGateResult::confirm(QStringLiteral(
                   "Budget check: session soft $0.50 already crossed (now $0.7500 + est. $0.0123); daily soft $1.00 "
                   "(today $2.0000 + est. $0.0123); Judge runs ~3 models; web search is on; image generation model. "
                   "Send anyway?"));
        QTest::newRow("session soft crossed by this send")
            << BudgetCaps{0.5, 0, 0, 0} << 0.45 << 0.0 << 0.1 << false << false << false
            << BudgetGateResult::confirm(
                   QStringLiteral("Budget check: session soft $0.50 (now $0.4500 + est. $0.1000). Send anyway?"));
    }
    void gate()
    {
        QFETCH(BudgetCaps, caps);
        QFETCH(double, session);
        QFETCH(double, daily);
        QFETCH(double, estimate);
        QFETCH(bool, judge);
        QFETCH(bool, web);
        QFETCH(bool, image);
        QFETCH(BudgetGateResult, expected);
        const budget::Situation situation{caps, session, daily, estimate, judge, web, image};
        const BudgetGateResult result = budget::evaluate(situation);
        QCOMPARE(int(result.kind), int(expected.kind));
        QCOMPARE(result.message, expected.message);
    }

    void contextTotals()
    {
        const QString big(30000, u'x');
        // A stored message counts at most the per-message limit.
        QCOMPARE(context::contextTotal({message(ChatMessage::Role::user, big)}, QString(), QString(), 24000), 24000);
        // An inline image counts only its cleaned form; a plain text of the same length counts fully.
        const QString image = QStringLiteral("![p](data:image/png;base64,") + QString(20000, u'A') + u')';
        QCOMPARE(context::contextTotal({message(ChatMessage::Role::assistant, image)}, QString(), QString(), 24000),
                 qint64(QStringLiteral("![Generated image](omitted-from-context)").size()));
        const QString plain(image.size(), u'y');
        QCOMPARE(context::contextTotal({message(ChatMessage::Role::assistant, plain)}, QString(), QString(), 24000),
                 qint64(plain.size()));
        // The new text and the system prompt add their characters.
        QCOMPARE(context::contextTotal({}, QStringLiteral("12345"), QStringLiteral("abc"), 24000), 8);
    }

    void limitQuestion()
    {
        QCOMPARE(context::limitQuestion(95999, 96000), std::nullopt);
        QCOMPARE(context::limitQuestion(96000, 96000),
                 std::optional<QString>(QStringLiteral(
                     "This session is at ~100% of the model context limit (96,000 characters).\n\nStart a new session "
                     "for the best results, or continue — the oldest messages will be dropped to fit the window.")));
        QVERIFY(context::limitQuestion(1005, 1000)->startsWith(u"This session is at ~101% ")); // 100.5 rounds up
        QCOMPARE(context::limitQuestion(10, 0), std::nullopt);
        QCOMPARE(context::limitQuestion(10, -5), std::nullopt);
    }

    void outgoingHistory()
    {
        const QString footer = ChatMessage::formatActualCostFooter(0.01, QStringLiteral("a/b"), 1, 2);
        const QList<ChatMessage> stored{message(ChatMessage::Role::system, QStringLiteral("old system")),
                                        message(ChatMessage::Role::user, QStringLiteral("question")),
                                        message(ChatMessage::Role::system, QStringLiteral("another")),
                                        message(ChatMessage::Role::assistant, QStringLiteral("answer") + footer),
                                        message(ChatMessage::Role::assistant, QString())};
        const auto outgoing = context::messagesForAPI(stored, QStringLiteral("SYSTEM"));
        const QList<APIChatMessage> expected{{QStringLiteral("system"), QStringLiteral("SYSTEM")},
                                             {QStringLiteral("user"), QStringLiteral("question")},
                                             {QStringLiteral("assistant"), QStringLiteral("answer")},
                                             {QStringLiteral("assistant"), QString()}};
        QCOMPARE(outgoing, expected);
        // Long texts go out cut to 24,000 characters.
        const auto cut = context::messagesForAPI({message(ChatMessage::Role::user, QString(30000, u'z'))}, QString());
        QCOMPARE(cut.at(1).content.size(), 24000);
        QVERIFY(cut.at(1).content.endsWith(QStringLiteral("\n\n…[truncated for model context]")));
    }

    void tokenEstimates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tokens");
        QTest::newRow("blank") << QStringLiteral(" \n\t ") << 0;
        QTest::newRow("three") << QStringLiteral("abc") << 1;
        QTest::newRow("eight") << QStringLiteral("abcdefgh") << 2;
        QTest::newRow("eleven, padded") << QStringLiteral("  abcdefghijk \n") << 2;
        QTest::newRow("flags count as characters") << QStringLiteral("🇩🇪🇩🇪🇩🇪🇩🇪") << 1;
    }
    void tokenEstimates()
    {
        QFETCH(QString, text);
        QFETCH(int, tokens);
        QCOMPARE(context::estimateTokens(text), tokens);
    }

    void systemPrompt()
    {
        QCOMPARE(systemprompt::defaultPrompt().size(), 859);
        QVERIFY(systemprompt::defaultPrompt().contains(QStringLiteral("user’s")));
        const QString instruction = systemprompt::diagramInstruction();
        QVERIFY(instruction.startsWith(QStringLiteral(
            "QELT renders Mermaid, SVG, and ASCII diagrams directly in this chat UI. When the user asks for a diagram "
            "or flowchart, emit a complete fenced code block (for example ```mermaid … ```). ")));
        QCOMPARE(systemprompt::activePrompt(true, QStringLiteral("   \n")), instruction);
        QCOMPARE(systemprompt::activePrompt(false, QStringLiteral("Be brief.")), instruction);
        QCOMPARE(systemprompt::activePrompt(true, QStringLiteral("  Be brief. \n")),
                 instruction + QStringLiteral("\n\nBe brief."));
    }
};

QTEST_GUILESS_MAIN(TestGateRules)
#include "tst_gaterules.moc"
