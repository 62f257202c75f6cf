#include "models/rules/JudgeRules.h"

#include <QTest>

#include <limits>

using namespace qelt;

Q_DECLARE_METATYPE(std::optional<RouteCategory>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<PreviewResponse>)
Q_DECLARE_METATYPE(qelt::judge::OverrideEditor)
Q_DECLARE_METATYPE(qelt::CompareResultDTO)


namespace {

CompareResultDTO result(qint64 latency, std::optional<qint64> probe, double cost)
{
    CompareResultDTO r;
    r.model = QStringLiteral("openai/gpt-4.1");
    r.latencyMs = latency;
    r.probeLatencyMs = probe;
    r.costUsd = cost;
    return r;
}

PreviewResponse classifiedAsReasoning()
{
    PreviewResponse preview;
    preview.classification.primary = RouteCategory::reasoning;
    return preview;
}

PreviewResponse withOverride(RouteCategory category, std::optional<double> accuracy, bool overridden)
{
    PreviewResponse preview = classifiedAsReasoning();
    preview.userOverride.emplace();
    preview.userOverride->category = category;
    preview.userOverride->accuracy = accuracy;
    preview.userOverride->categoryOverridden = overridden;
    return preview;
}

} // namespace

class TestJudgeRules : public QObject
{
    Q_OBJECT

private slots:
    void banner_data()
    {
        QTest::addColumn<std::optional<RouteCategory>>("category");
        QTest::addColumn<QString>("expected");
        QTest::newRow("coding") << std::optional(RouteCategory::coding)
                                << QStringLiteral("Judge — prompt classified as Coding; comparing 3 Coding models. ES "
                                                  "ranks them; raise Confidence to boost ES; Prefer the highlighted "
                                                  "winner.");
        QTest::newRow("absent") << std::optional<RouteCategory>()
                                << QStringLiteral("Judge — prompt classified as matched; comparing 3 matched models. "
                                                  "ES ranks them; raise Confidence to boost ES; Prefer the "
                                                  "highlighted winner.");
    }
    void banner()
    {
        QFETCH(std::optional<RouteCategory>, category);
        QFETCH(QString, expected);
        QCOMPARE(judge::banner(category), expected);
    }

    void latencyLine_data()
    {
        QTest::addColumn<CompareResultDTO>("result");
        QTest::addColumn<QString>("expected");
        QTest::newRow("with probe") << result(2140, 610, 0.0031) << QStringLiteral("2140ms full · 610ms probe · $0.0031");
        QTest::newRow("without probe") << result(2140, std::nullopt, 0.0031) << QStringLiteral("2140ms full · $0.0031");
        QTest::newRow("zero probe kept") << result(5, 0, 0) << QStringLiteral("5ms full · 0ms probe · $0.0000");
        QTest::newRow("rounded cost") << result(12, std::nullopt, 0.00005) << QStringLiteral("12ms full · $0.0001");
    }
    void latencyLine()
    {
        QFETCH(CompareResultDTO, result);
        QFETCH(QString, expected);
        QCOMPARE(judge::latencyLine(result), expected);
    }

    void suggestionLine_data()
    {
        QTest::addColumn<std::optional<RouteCategory>>("category");
        QTest::addColumn<std::optional<double>>("confidence");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << std::optional<RouteCategory>() << std::optional(0.9) << QString();
        QTest::newRow("truncated") << std::optional(RouteCategory::coding) << std::optional(0.857)
                                   << QStringLiteral("Suggested: Coding (85%)");
        QTest::newRow("0.57 is 56") << std::optional(RouteCategory::vision) << std::optional(0.57)
                                    << QStringLiteral("Suggested: Vision (56%)");
        QTest::newRow("no confidence") << std::optional(RouteCategory::cost) << std::optional<double>()
                                       << QStringLiteral("Suggested: Cost (0%)");
        QTest::newRow("nan does not fail") << std::optional(RouteCategory::cost)
                                           << std::optional(std::numeric_limits<double>::quiet_NaN())
                                           << QStringLiteral("Suggested: Cost (nan%)");
    }
    void suggestionLine()
    {
        QFETCH(std::optional<RouteCategory>, category);
        QFETCH(std::optional<double>, confidence);
        QFETCH(QString, expected);
        CompareResultDTO r;
        r.suggestedCategory = category;
        r.categoryConfidence = confidence;
        QCOMPARE(judge::suggestionLine(r), expected);
    }

    void cardValues()
    {
        CompareResultDTO r = result(1, std::nullopt, 0);
        QCOMPARE(judge::cardCategory({}, r), RouteCategory::general);
        QCOMPARE(judge::cardConfidence({}, r), 0.8);
        r.suggestedCategory = RouteCategory::security;
        QCOMPARE(judge::cardCategory({}, r), RouteCategory::security);
        QCOMPARE(judge::cardCategory({{r.model, RouteCategory::cost}}, r), RouteCategory::cost);
        QCOMPARE(judge::cardCategory({{QStringLiteral("other"), RouteCategory::cost}}, r), RouteCategory::security);
        QCOMPARE(judge::cardConfidence({{r.model, 0.35}}, r), 0.35);
    }

    void preferLabel_data()
    {
        QTest::addColumn<bool>("preferred");
        QTest::addColumn<bool>("best");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << false << false << QStringLiteral("Prefer this");
        QTest::newRow("best") << false << true << QStringLiteral("Prefer this · best ES");
        QTest::newRow("preferred") << true << false << QStringLiteral("Preferred ✓");
        QTest::newRow("preferred wins over best") << true << true << QStringLiteral("Preferred ✓");
    }
    void preferLabel()
    {
        QFETCH(bool, preferred);
        QFETCH(bool, best);
        QFETCH(QString, expected);
        QCOMPARE(judge::preferLabel(preferred, best), expected);
    }

    void prefill_data()
    {
        QTest::addColumn<std::optional<PreviewResponse>>("preview");
        QTest::addColumn<judge::OverrideEditor>("expected");
        QTest::newRow("no preview") << std::optional<PreviewResponse>() << judge::OverrideEditor{};
        QTest::newRow("no override") << std::optional(classifiedAsReasoning())
                                     << judge::OverrideEditor{RouteCategory::reasoning, 0.8, false, false};
        QTest::newRow("override with accuracy") << std::optional(withOverride(RouteCategory::security, 0.65, true))
                                                << judge::OverrideEditor{RouteCategory::security, 0.65, true, true};
        QTest::newRow("override without accuracy")
            << std::optional(withOverride(RouteCategory::vision, std::nullopt, false))
            << judge::OverrideEditor{RouteCategory::vision, 0.8, false, false};
    }
    void prefill()
    {
        QFETCH(std::optional<PreviewResponse>, preview);
        QFETCH(judge::OverrideEditor, expected);
        const judge::OverrideEditor editor = judge::prefilledEditor(preview);
        QCOMPARE(editor.category, expected.category);
        QCOMPARE(editor.accuracy, expected.accuracy);
        QCOMPARE(editor.hasAccuracy, expected.hasAccuracy);
        QCOMPARE(editor.categoryOverridden, expected.categoryOverridden);
    }

    void metric_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("bar");
        QTest::newRow("0.853") << 0.853 << QStringLiteral("85%") << 0.853;
        QTest::newRow("0.875 rounds up") << 0.875 << QStringLiteral("88%") << 0.875;
        QTest::newRow("above one") << 1.234 << QStringLiteral("123%") << 1.0;
        QTest::newRow("below zero") << -0.05 << QStringLiteral("-5%") << 0.0;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << QStringLiteral("inf%") << 1.0;
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("nan%") << 0.0;
    }
    void metric()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QFETCH(double, bar);
        QCOMPARE(judge::metricPercent(value), text);
        QCOMPARE(judge::barFraction(value), bar);
    }
};

QTEST_GUILESS_MAIN(TestJudgeRules)
#include "tst_judgerules.moc"
