// The intelligence panel's texts: metric cells, their colours and help, the
// cost and token help, and the header texts, from an analysis and the state
// values beside it.
#include "foundation/Json.h"
#include "models/rules/AnalysisMetrics.h"
#include "support/TreePaths.h"

#include <QTest>

#include <functional>

using namespace qelt;
using namespace qelt::analysis;

using Edit = std::function<void(PreviewResponse &, MetricInputs &)>;
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(qelt::analysis::MetricCell)
Q_DECLARE_METATYPE(qelt::analysis::MetricTone)

namespace {

const QString kRecommendedHelp = QStringLiteral("Recommended model for this prompt.");
const QString kManualHelp = QStringLiteral("Manual mode keeps this model (highlighted red) — QELT will not swap it.");
const QString kCostFirst =
    QStringLiteral("Estimated USD cost for the top recommended route (input + expected output).");
const QString kCostSystem = QStringLiteral("Includes the global system prompt when enabled.");
const QString kCostCache =
    QStringLiteral("This prompt looks cacheable — expected to hit the prompt cache (shown in green).");
const QString kCostTools = QStringLiteral(
    "If Web search is on, or MCP servers are enabled for a future tool-using turn, costs may increase.");
const QString kCostGreyed = QStringLiteral("Greyed because analysis was skipped for a Learning judgement.");
const QString kTokensFirst = QStringLiteral("Estimated input tokens for the draft prompt (≈4 characters per token).");

// The sample analysis: security at 0.86, grade 0.8, two routes (the first
// with a breakdown), not cache-eligible, a judgement, a preference reason.
PreviewResponse samplePreview()
{
    QFile file(qelt::test::fixturesDir(u"/preview_response.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture");
    PreviewResponse preview = *json::decodeAs<PreviewResponse>(file.readAll());
    preview.grade.overall = 0.8;
    return preview;
}

const MetricCellText *find(const QList<MetricCellText> &cells, MetricCell cell)
{
    for (const MetricCellText &text : cells) {
        if (text.cell == cell)
            return &text;
    }
    return nullptr;
}

void reuse(PreviewResponse &preview, MetricInputs &) { preview.analysisSkipped = true; }
void noRoutes(PreviewResponse &preview, MetricInputs &) { preview.routes.clear(); }
void cacheHit(PreviewResponse &preview, MetricInputs &)
{
    preview.cache.eligible = true;
    preview.cache.wouldHit = true;
}

} // namespace

class TestAnalysisMetrics : public QObject
{
    Q_OBJECT

private slots:
    void cells_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<MetricCell>("cell");
        QTest::addColumn<QString>("value"); // "-": the cell is left out
        QTest::addColumn<MetricTone>("tone");
        QTest::addColumn<QString>("help"); // "*": not checked

        using C = MetricCell;
        using T = MetricTone;
        const Edit none = [](PreviewResponse &, MetricInputs &) {};
        QTest::newRow("grade") << none << C::grade << "80%" << T::text << "*";
        QTest::newRow("grade reused") << Edit(reuse) << C::grade << "80%" << T::textMuted << "*";
        QTest::newRow("grade above one")
            << Edit([](PreviewResponse &p, MetricInputs &) { p.grade.overall = 6.5; }) << C::grade << "650%"
            << T::text << "*";
        QTest::newRow("tokens") << Edit([](PreviewResponse &p, MetricInputs &) { p.cache.estimatedInputTokens = 1234; })
                                << C::tokens << "1234" << T::text << "*";
        QTest::newRow("cost rounds")
            << Edit([](PreviewResponse &p, MetricInputs &) { p.routes[0].estimatedCostUsd = 0.00012; }) << C::cost
            << "$0.0001" << T::text << kCostFirst;
        QTest::newRow("cost without routes") << Edit(noRoutes) << C::cost << "-" << T::text << "*";
        QTest::newRow("cost, web search") << Edit([](PreviewResponse &, MetricInputs &i) { i.webSearchEnabled = true; })
                                          << C::cost << "$0.0096" << T::toolsOn << kCostFirst + u' ' + kCostTools;
        QTest::newRow("cost, MCP servers")
            << Edit([](PreviewResponse &, MetricInputs &i) { i.hasConfiguredMCPServers = true; }) << C::cost
            << "$0.0096" << T::toolsOn << "*";
        QTest::newRow("cost, cache hit and web search: green wins")
            << Edit([](PreviewResponse &p, MetricInputs &i) {
                   cacheHit(p, i);
                   i.webSearchEnabled = true;
               })
            << C::cost << "$0.0096" << T::cacheHit << kCostFirst + u' ' + kCostCache + u' ' + kCostTools;
        QTest::newRow("cost, eligible without a hit")
            << Edit([](PreviewResponse &p, MetricInputs &) { p.cache.eligible = true; }) << C::cost << "$0.0096"
            << T::text << kCostFirst;
        QTest::newRow("cost, reused hit")
            << Edit([](PreviewResponse &p, MetricInputs &i) {
                   cacheHit(p, i);
                   reuse(p, i);
               })
            << C::cost << "$0.0096" << T::textMuted << kCostFirst + u' ' + kCostCache + u' ' + kCostGreyed;
        QTest::newRow("latency: the probe wins")
            << Edit([](PreviewResponse &, MetricInputs &i) {
                   i.estimatedLatencyMs = 412;
                   i.lastLatencyMs = 850;
               })
            << C::latency << "412ms" << T::text << "*";
        QTest::newRow("latency: the last request")
            << Edit([](PreviewResponse &, MetricInputs &i) { i.lastLatencyMs = 850; }) << C::latency << "850ms"
            << T::text
            << "Round-trip probe latency for the recommended model, or last completed request time.";
        QTest::newRow("latency: none") << none << C::latency << "-" << T::text << "*";
        QTest::newRow("confidence index")
            << Edit([](PreviewResponse &p, MetricInputs &) { p.routes[0].breakdown->confidenceIndex = 0.5; })
            << C::confidenceIndex << "50%" << T::text << "*";
        QTest::newRow("confidence index out of range")
            << Edit([](PreviewResponse &p, MetricInputs &) { p.routes[0].breakdown->confidenceIndex = -0.25; })
            << C::confidenceIndex << "-25%" << T::text << "*";
        QTest::newRow("confidence index, no breakdown")
            << Edit([](PreviewResponse &p, MetricInputs &) { p.routes[0].breakdown.reset(); }) << C::confidenceIndex
            << "-" << T::text << "*";
        QTest::newRow("confidence index, no routes") << Edit(noRoutes) << C::confidenceIndex << "-" << T::text << "*";
        QTest::newRow("category") << none << C::category << "Security" << T::text << "";
        QTest::newRow("model, auto") << none << C::model << "claude-sonnet-4" << T::text << kRecommendedHelp;
        QTest::newRow("model, manual")
            << Edit([](PreviewResponse &, MetricInputs &i) {
                   i.routeMode = RouteMode::manual;
                   i.selectedModel = QStringLiteral("openai/gpt-4.1");
               })
            << C::model << "gpt-4.1" << T::danger << kManualHelp;
        QTest::newRow("model, manual reused")
            << Edit([](PreviewResponse &p, MetricInputs &i) {
                   i.routeMode = RouteMode::manual;
                   i.selectedModel = QStringLiteral("openai/gpt-4.1");
                   reuse(p, i);
               })
            << C::model << "gpt-4.1" << T::textMuted << kManualHelp;
        QTest::newRow("model, judge") << Edit([](PreviewResponse &, MetricInputs &i) { i.routeMode = RouteMode::compare; })
                                      << C::model << "claude-sonnet-4" << T::text << kRecommendedHelp;
        QTest::newRow("reason, auto") << none << C::preferenceReason
                                      << "You picked Claude Sonnet 4 for 3 similar security prompts" << T::accent
                                      << "Auto is using a model you Preferred in Learning / Judge.";
        QTest::newRow("reason, manual") << Edit([](PreviewResponse &, MetricInputs &i) { i.routeMode = RouteMode::manual; })
                                        << C::preferenceReason << "-" << T::text << "*";
        QTest::newRow("reason, judge") << Edit([](PreviewResponse &, MetricInputs &i) { i.routeMode = RouteMode::compare; })
                                       << C::preferenceReason << "-" << T::text << "*";
        QTest::newRow("reason empty") << Edit([](PreviewResponse &p, MetricInputs &) { p.preferenceReason = QString(); })
                                      << C::preferenceReason << "-" << T::text << "*";
        QTest::newRow("reason absent")
            << Edit([](PreviewResponse &p, MetricInputs &) { p.preferenceReason.reset(); }) << C::preferenceReason
            << "-" << T::text << "*";
        QTest::newRow("cache not eligible") << none << C::cache << "-" << T::text << "*";
        QTest::newRow("cache hit") << Edit(cacheHit) << C::cache << "cached" << T::text << "";
        QTest::newRow("cache miss") << Edit([](PreviewResponse &p, MetricInputs &) { p.cache.eligible = true; })
                                    << C::cache << "not cached" << T::text << "";
        QTest::newRow("cache miss reused")
            << Edit([](PreviewResponse &p, MetricInputs &i) {
                   p.cache.eligible = true;
                   reuse(p, i);
               })
            << C::cache << "not cached" << T::textMuted << "";
    }
    void cells()
    {
        QFETCH(Edit, edit);
        QFETCH(MetricCell, cell);
        QFETCH(QString, value);
        QFETCH(MetricTone, tone);
        QFETCH(QString, help);
        PreviewResponse preview = samplePreview();
        MetricInputs inputs;
        edit(preview, inputs);
        const QList<MetricCellText> cells = metricCells(preview, inputs);
        const MetricCellText *found = find(cells, cell);
        if (value == QLatin1String("-")) {
            QVERIFY(!found);
            return;
        }
        QVERIFY(found);
        QCOMPARE(found->value, value);
        QCOMPARE(found->tone, tone);
        if (help != QLatin1String("*"))
            QCOMPARE(found->help, help);
    }

    // Every cell there at once keeps the row's order; the judgement is always there.
    void cellsKeepTheirOrder()
    {
        PreviewResponse preview = samplePreview();
        preview.cache.eligible = true;
        MetricInputs inputs;
        inputs.lastLatencyMs = 850;
        QList<MetricCell> order;
        for (const MetricCellText &text : metricCells(preview, inputs))
            order.append(text.cell);
        using C = MetricCell;
        QCOMPARE(order, (QList<MetricCell>{C::grade, C::tokens, C::cost, C::latency, C::confidenceIndex, C::category,
                                           C::judgement, C::model, C::preferenceReason, C::cache}));

        // An analysis with nothing optional keeps the five that always show.
        PreviewResponse bare;
        order.clear();
        for (const MetricCellText &text : metricCells(bare, MetricInputs{}))
            order.append(text.cell);
        QCOMPARE(order, (QList<MetricCell>{C::grade, C::tokens, C::category, C::judgement, C::model}));
        QCOMPARE(find(metricCells(bare, MetricInputs{}), C::model)->value, QString());
    }

    void costHelpSentences_data()
    {
        QTest::addColumn<bool>("systemPrompt");
        QTest::addColumn<bool>("hit");
        QTest::addColumn<bool>("tools");
        QTest::addColumn<bool>("reused");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << false << false << false << false << kCostFirst;
        QTest::newRow("system prompt") << true << false << false << false << kCostFirst + u' ' + kCostSystem;
        QTest::newRow("hit and tools") << false << true << true << false
                                       << kCostFirst + u' ' + kCostCache + u' ' + kCostTools;
        QTest::newRow("all, in order") << true << true << true << true
                                       << QStringList{kCostFirst, kCostSystem, kCostCache, kCostTools, kCostGreyed}.join(
                                              u' ');
        QTest::newRow("reused only") << false << false << false << true << kCostFirst + u' ' + kCostGreyed;
    }
    void costHelpSentences()
    {
        QFETCH(bool, systemPrompt);
        QFETCH(bool, hit);
        QFETCH(bool, tools);
        QFETCH(bool, reused);
        QFETCH(QString, expected);
        QCOMPARE(costHelp(systemPrompt, hit, tools, reused), expected);
    }

    void tokenHelpSentences_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("systemPrompt");
        QTest::addColumn<bool>("eligible");
        QTest::addColumn<QString>("expected");
        const QString eligible = QStringLiteral(" Prompts above the cache threshold may be cache-eligible.");
        QTest::newRow("plain") << false << "" << false << kTokensFirst;
        QTest::newRow("eligible") << false << "" << true << kTokensFirst + eligible;
        QTest::newRow("enabled but blank") << true << " \n\t " << false << kTokensFirst;
        QTest::newRow("disabled with text") << false << QString(40, u'x') << false << kTokensFirst;
        QTest::newRow("enabled, 40 characters")
            << true << QString(40, u'x') << true
            << kTokensFirst + QStringLiteral(" Includes ~10 tokens from the global system prompt.") + eligible;
        QTest::newRow("enabled, 2 characters count as 1")
            << true << "ab" << false << kTokensFirst + QStringLiteral(" Includes ~1 tokens from the global system prompt.");
    }
    void tokenHelpSentences()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, systemPrompt);
        QFETCH(bool, eligible);
        QFETCH(QString, expected);
        QCOMPARE(tokenHelp(enabled, systemPrompt, eligible), expected);

        // The Tokens cell carries the same text.
        PreviewResponse preview = samplePreview();
        preview.cache.eligible = eligible;
        MetricInputs inputs;
        inputs.systemPromptEnabled = enabled;
        inputs.systemPrompt = systemPrompt;
        QCOMPARE(find(metricCells(preview, inputs), MetricCell::tokens)->help, expected);
    }

    void headerTexts()
    {
        QCOMPARE(analysingText(1.5), QStringLiteral("Analysing prompt… 1.5s"));
        QCOMPARE(analysingLine(1.5),
                 QStringLiteral("Pause typing for 1.5s to finish analysis. Editing resets the timer."));
        QCOMPARE(analysingText(0), QStringLiteral("Analysing prompt…"));
        QCOMPARE(analysingLine(0), QStringLiteral("Running classification, grading, and route scoring…"));
        QCOMPARE(fitText(0.856), QStringLiteral("86% fit"));
        QCOMPARE(fitText(1.5), QStringLiteral("150% fit"));
        QCOMPARE(fitText(-0.2), QStringLiteral("-20% fit"));
        QCOMPARE(judgementCheckName(true), QStringLiteral("Judgement exists"));
        QCOMPARE(judgementCheckHelp(true), QStringLiteral("A judgment for this query is on the Learning list."));
        QCOMPARE(judgementCheckName(false), QStringLiteral("No judgement"));
        QCOMPARE(judgementCheckHelp(false), QStringLiteral("No judgment saved yet for this query."));
    }

    void badge_data()
    {
        QTest::addColumn<bool>("hasPreview");
        QTest::addColumn<QString>("source"); // "-": absent
        QTest::addColumn<bool>("reused");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasHelp");
        QTest::newRow("no preview") << false << "llm" << false << "" << false;
        QTest::newRow("source") << true << "llm" << false << "LLM" << false;
        QTest::newRow("source none") << true << "none" << false << "" << false;
        QTest::newRow("source absent") << true << "-" << false << "" << false;
        QTest::newRow("judgement over the source") << true << "llm" << true << "JUDGEMENT" << true;
        QTest::newRow("judgement without a source") << true << "none" << true << "JUDGEMENT" << true;
    }
    void badge()
    {
        QFETCH(bool, hasPreview);
        QFETCH(QString, source);
        QFETCH(bool, reused);
        QFETCH(QString, text);
        QFETCH(bool, hasHelp);
        std::optional<PreviewResponse> preview;
        if (hasPreview) {
            preview = samplePreview();
            preview->alternativesSource =
                source == QLatin1String("-") ? std::nullopt : std::optional<QString>(source);
            preview->analysisSkipped = reused;
        }
        QCOMPARE(badgeText(preview), text);
        QCOMPARE(badgeHelp(preview).isEmpty(), !hasHelp);
        if (hasHelp)
            QCOMPARE(badgeHelp(preview),
                     QStringLiteral("Prompt analysis skipped — reused Learning judgement to save tokens."));
    }
};

QTEST_GUILESS_MAIN(TestAnalysisMetrics)
#include "tst_analysismetrics.moc"
