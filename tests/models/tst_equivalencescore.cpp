#include "models/rules/EquivalenceScore.h"

#include <QTest>

#include <cmath>
#include <limits>

using qelt::CompareResultDTO;
using qelt::EquivalenceBreakdown;
namespace EquivalenceScore = qelt::EquivalenceScore;

using Results = QList<CompareResultDTO>;
using Confidences = QMap<QString, double>;
using Scores = QMap<QString, EquivalenceBreakdown>;
using ModelSet = QSet<QString>;

Q_DECLARE_METATYPE(Results)
Q_DECLARE_METATYPE(Confidences)
Q_DECLARE_METATYPE(Scores)
Q_DECLARE_METATYPE(ModelSet)

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A successful answer; the tests change what they look at.
CompareResultDTO answer(const QString &model, double cost = 0.01, qint64 latencyMs = 1000, qint64 inputTokens = 100,
                        qint64 outputTokens = 200)
{
    CompareResultDTO r;
    r.model = model;
    r.content = QStringLiteral("answer of ") + model;
    r.costUsd = cost;
    r.latencyMs = latencyMs;
    r.inputTokens = inputTokens;
    r.outputTokens = outputTokens;
    return r;
}

CompareResultDTO failed(const QString &model)
{
    CompareResultDTO r = answer(model);
    r.error = QStringLiteral("upstream 502");
    return r;
}

CompareResultDTO withCategory(CompareResultDTO r, double confidence)
{
    r.categoryConfidence = confidence;
    return r;
}

CompareResultDTO cachedCopy(CompareResultDTO r)
{
    r.cached = true;
    return r;
}

CompareResultDTO withProbe(CompareResultDTO r, qint64 probeMs)
{
    r.probeLatencyMs = probeMs;
    return r;
}

EquivalenceBreakdown parts(double cost, double latency, double tokens, double category, double cache,
                           double confidence)
{
    return {cost, latency, tokens, category, cache, confidence};
}

const EquivalenceBreakdown kZero{};

} // namespace

namespace QTest {
template<>
char *toString(const EquivalenceBreakdown &b)
{
    return qstrdup(QStringLiteral("{cost %1, latency %2, tokens %3, category %4, cache %5, confidence %6}")
                       .arg(b.cost, 0, 'g', 17)
                       .arg(b.latency, 0, 'g', 17)
                       .arg(b.tokens, 0, 'g', 17)
                       .arg(b.category, 0, 'g', 17)
                       .arg(b.cache, 0, 'g', 17)
                       .arg(b.confidence, 0, 'g', 17)
                       .toUtf8());
}
} // namespace QTest

class TestEquivalenceScore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }

    void compute_data()
    {
        QTest::addColumn<Results>("results");
        QTest::addColumn<Confidences>("confidence");
        QTest::addColumn<Scores>("expected");
        QTest::addColumn<ModelSet>("best");

        QTest::newRow("one successful answer scores 430")
            << Results{answer("a", 0.5, 9000, 5000, 5000)} << Confidences{}
            << Scores{{"a", parts(100, 100, 100, 50, 0, 80)}} << ModelSet{"a"};
        QTest::newRow("equal costs both 100")
            << Results{answer("a", 0.02, 1000), answer("b", 0.02, 3000)} << Confidences{}
            << Scores{{"a", parts(100, 100, 100, 50, 0, 80)}, {"b", parts(100, 0, 100, 50, 0, 80)}} << ModelSet{"a"};
        QTest::newRow("costs 0.002 0.004 0.010")
            << Results{answer("a", 0.002), answer("b", 0.004), answer("c", 0.010)} << Confidences{}
            << Scores{{"a", parts(100, 100, 100, 50, 0, 80)},
                      {"b", parts(75, 100, 100, 50, 0, 80)},
                      {"c", parts(0, 100, 100, 50, 0, 80)}}
            << ModelSet{"a"};
        QTest::newRow("latencies 1200 2100 3000")
            << Results{answer("a", 0.01, 1200), answer("b", 0.01, 2100), answer("c", 0.01, 3000)} << Confidences{}
            << Scores{{"a", parts(100, 100, 100, 50, 0, 80)},
                      {"b", parts(100, 50, 100, 50, 0, 80)},
                      {"c", parts(100, 0, 100, 50, 0, 80)}}
            << ModelSet{"a"};
        QTest::newRow("tokens are input plus output")
            << Results{answer("a", 0.01, 1000, 300, 0), answer("b", 0.01, 1000, 100, 100), answer("c", 0.01, 1000, 0, 400)}
            << Confidences{}
            << Scores{{"a", parts(100, 100, 50, 50, 0, 80)},
                      {"b", parts(100, 100, 100, 50, 0, 80)},
                      {"c", parts(100, 100, 0, 50, 0, 80)}}
            << ModelSet{"b"};
        QTest::newRow("missing confidence 80, entry of 0 stays 0")
            << Results{answer("a"), answer("b")} << Confidences{{"b", 0.0}}
            << Scores{{"a", parts(100, 100, 100, 50, 0, 80)}, {"b", parts(100, 100, 100, 50, 0, 0)}} << ModelSet{"a"};
        QTest::newRow("category confidence 0.85, absent 50, not clamped")
            << Results{withCategory(answer("a"), 0.85), answer("b"), withCategory(answer("c"), 1.4)} << Confidences{}
            << Scores{{"a", parts(100, 100, 100, 85, 0, 80)},
                      {"b", parts(100, 100, 100, 50, 0, 80)},
                      {"c", parts(100, 100, 100, 140, 0, 80)}}
            << ModelSet{"c"};
        QTest::newRow("cached answer 25 more")
            << Results{cachedCopy(answer("a")), answer("b")} << Confidences{}
            << Scores{{"a", parts(100, 100, 100, 50, 25, 80)}, {"b", parts(100, 100, 100, 50, 0, 80)}} << ModelSet{"a"};
        QTest::newRow("probe latency ignored")
            << Results{withProbe(answer("a", 0.01, 1000), 50), withProbe(answer("b", 0.01, 1000), 4000)} << Confidences{}
            << Scores{{"a", parts(100, 100, 100, 50, 0, 80)}, {"b", parts(100, 100, 100, 50, 0, 80)}}
            << ModelSet{"a", "b"};
        QTest::newRow("all failed: zeros, nobody best")
            << Results{failed("a"), failed("b")} << Confidences{{"a", 1.0}} << Scores{{"a", kZero}, {"b", kZero}}
            << ModelSet{};
        QTest::newRow("empty results") << Results{} << Confidences{{"a", 1.0}} << Scores{} << ModelSet{};
        QTest::newRow("failed answers take no part in the range")
            << Results{answer("a", 0.002, 1000), failed("x"), answer("b", 0.010, 3000)} << Confidences{}
            << Scores{{"a", parts(100, 100, 100, 50, 0, 80)}, {"x", kZero}, {"b", parts(0, 0, 100, 50, 0, 80)}}
            << ModelSet{"a"};
        QTest::newRow("worst in every part totals 0, never best")
            << Results{answer("a", 0.001, 1000, 10, 10), withCategory(answer("b", 0.009, 5000, 90, 90), 0)}
            << Confidences{{"b", 0.0}}
            << Scores{{"a", parts(100, 100, 100, 50, 0, 80)}, {"b", kZero}} << ModelSet{"a"};
        QTest::newRow("0.0005 apart: both best")
            << Results{withCategory(answer("a"), 0.5), withCategory(answer("b"), 0.500005)} << Confidences{}
            << Scores{{"a", parts(100, 100, 100, 50, 0, 80)}, {"b", parts(100, 100, 100, 50.0005, 0, 80)}}
            << ModelSet{"a", "b"};
        QTest::newRow("0.002 apart: the higher one")
            << Results{withCategory(answer("a"), 0.5), withCategory(answer("b"), 0.50002)} << Confidences{}
            << Scores{{"a", parts(100, 100, 100, 50, 0, 80)}, {"b", parts(100, 100, 100, 50.002, 0, 80)}}
            << ModelSet{"b"};
        QTest::newRow("failure and success of one id: zeros")
            << Results{answer("a", 0.001), answer("b", 0.002), failed("a")} << Confidences{}
            << Scores{{"a", kZero}, {"b", parts(0, 100, 100, 50, 0, 80)}} << ModelSet{"b"};
        QTest::newRow("failure before the success of one id: zeros")
            << Results{failed("a"), answer("a", 0.001), answer("b", 0.002)} << Confidences{}
            << Scores{{"a", kZero}, {"b", parts(0, 100, 100, 50, 0, 80)}} << ModelSet{"b"};
        QTest::newRow("later duplicate replaces the earlier")
            << Results{cachedCopy(answer("a", 0.001)), answer("b", 0.002), answer("a", 0.003)} << Confidences{}
            << Scores{{"a", parts(0, 100, 100, 50, 0, 80)}, {"b", parts(50, 100, 100, 50, 0, 80)}}
            << ModelSet{"b"};

        // Bad input: a part that comes out not finite counts 0.
        QTest::newRow("NaN cost scores 0 and leaves the range alone")
            << Results{answer("a", kNaN), answer("b", 0.002), answer("c", 0.004)} << Confidences{}
            << Scores{{"a", parts(0, 100, 100, 50, 0, 80)},
                      {"b", parts(100, 100, 100, 50, 0, 80)},
                      {"c", parts(0, 100, 100, 50, 0, 80)}}
            << ModelSet{"b"};
        QTest::newRow("infinite costs")
            << Results{answer("a", kInf), answer("b", -kInf), answer("c", 0.004)} << Confidences{}
            << Scores{{"a", parts(0, 100, 100, 50, 0, 80)},
                      {"b", parts(0, 100, 100, 50, 0, 80)},
                      {"c", parts(100, 100, 100, 50, 0, 80)}}
            << ModelSet{"c"};
        QTest::newRow("huge costs whose span overflows")
            << Results{answer("a", -1.5e308), answer("b", 0), answer("c", 1.5e308)} << Confidences{}
            << Scores{{"a", parts(100, 100, 100, 50, 0, 80)},
                      {"b", parts(50, 100, 100, 50, 0, 80)},
                      {"c", parts(0, 100, 100, 50, 0, 80)}}
            << ModelSet{"a"};
        QTest::newRow("huge latencies and tokens")
            << Results{answer("a", 0.01, 0, 0, 0),
                       answer("b", 0.01, std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max(),
                              std::numeric_limits<qint64>::max())}
            << Confidences{}
            << Scores{{"a", parts(100, 100, 100, 50, 0, 80)}, {"b", parts(100, 0, 0, 50, 0, 80)}} << ModelSet{"a"};
        QTest::newRow("NaN and infinite confidences")
            << Results{withCategory(answer("a"), kNaN), withCategory(answer("b"), kInf), answer("c")}
            << Confidences{{"a", kNaN}, {"b", 0.6}, {"c", 1e307}}
            << Scores{{"a", parts(100, 100, 100, 0, 0, 0)},
                      {"b", parts(100, 100, 100, 0, 0, 60)},
                      {"c", parts(100, 100, 100, 50, 0, 0)}}
            << ModelSet{"b"};
        QTest::newRow("empty and slash-only model ids")
            << Results{answer("", 0.001), answer("/", 0.002), failed("//")} << Confidences{{"", 1.0}}
            << Scores{{"", parts(100, 100, 100, 50, 0, 100)}, {"/", parts(0, 100, 100, 50, 0, 80)}, {"//", kZero}}
            << ModelSet{""};
    }

    void compute()
    {
        QFETCH(Results, results);
        QFETCH(Confidences, confidence);
        QFETCH(Scores, expected);
        QFETCH(ModelSet, best);

        const Scores scores = EquivalenceScore::compute(results, confidence);
        QCOMPARE(scores.keys(), expected.keys());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(scores.value(it.key()), it.value());
        QCOMPARE(EquivalenceScore::bestModels(scores), best);
    }

    void totalAndParts()
    {
        const EquivalenceBreakdown b = parts(1, 2, 4, 8, 16, 32);
        QCOMPARE(b.total(), 63.0);
        const auto list = b.parts();
        const QStringList labels{"Cost (lower better)", "Latency (lower better)", "Tokens (leaner better)",
                                 "Category fit", "Cache", "Confidence (you)"};
        const QList<double> values{1, 2, 4, 8, 16, 32};
        for (size_t i = 0; i < list.size(); ++i) {
            QCOMPARE(list[i].label, labels[int(i)]);
            QCOMPARE(list[i].value, values[int(i)]);
        }
        QCOMPARE(parts(100, 100, 100, 50, 0, 80).total(), 430.0);
    }

    void raisingConfidenceAddsExactlyTwenty()
    {
        const Results results{answer("a", 0.003, 1400, 120, 480), withCategory(answer("b", 0.001, 2600, 90, 300), 0.7),
                              cachedCopy(answer("c", 0.007, 900, 200, 900))};
        const Scores before = EquivalenceScore::compute(results, {{"c", 0.3}});
        const Scores after = EquivalenceScore::compute(results, {{"a", 1.0}, {"c", 0.3}});
        QCOMPARE(after["a"].total() - before["a"].total(), 20.0);
        QCOMPARE(after["b"].total(), before["b"].total());
        QCOMPARE(after["c"].total(), before["c"].total());
    }

    void overflowingTotalIsNeverBest()
    {
        // Finite parts whose sum is not.
        const Scores scores{{"huge", parts(0, 0, 0, 1.7e308, 0, 1.7e308)}, {"a", parts(100, 100, 100, 50, 0, 80)}};
        QCOMPARE(EquivalenceScore::bestModels(scores), ModelSet{"a"});
    }
};

QTEST_GUILESS_MAIN(TestEquivalenceScore)
#include "tst_equivalencescore.moc"
