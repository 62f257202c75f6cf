// The learning-store browser's rules: the Prefer-wins ranking, category
// titles, the record filter, kind titles, detail lines and the Save rule.
#include "models/rules/LearningStoreRules.h"

#include <QTest>

using namespace qelt;
using namespace qelt::learning;

Q_DECLARE_METATYPE(qelt::WinCounts)
Q_DECLARE_METATYPE(qelt::StoreRecordDTO)
Q_DECLARE_METATYPE(qelt::learning::ClassificationSave)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

QStringList ids(const QList<PreferWinRow> &rows)
{
    QStringList out;
    for (const auto &row : rows)
        out.append(row.id + u'=' + QString::number(row.wins));
    return out;
}

StoreRecordDTO record(const QString &kind)
{
    StoreRecordDTO r;
    r.id = QStringLiteral("r1");
    r.kind = kind;
    return r;
}

ClassificationRecordDTO item(const QString &category, std::optional<double> accuracy)
{
    ClassificationRecordDTO c;
    c.id = QStringLiteral("cls-1");
    c.category = category;
    c.accuracy = accuracy;
    return c;
}

} // namespace

class TestLearningStoreRules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void ranking_data()
    {
        QTest::addColumn<WinCounts>("wins");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << WinCounts{} << QStringList{};
        QTest::newRow("only a zero count")
            << WinCounts{{"coding", {{"acme/a", 0}}}} << QStringList{};
        QTest::newRow("negative and zero dropped")
            << WinCounts{{"coding", {{"acme/a", -2}, {"acme/b", 1}}}, {"cost", {{"acme/c", 0}}}}
            << QStringList{"coding|acme/b=1"};
        QTest::newRow("more wins first")
            << WinCounts{{"coding", {{"acme/a", 1}}}, {"security", {{"acme/b", 5}}}}
            << QStringList{"security|acme/b=5", "coding|acme/a=1"};
        QTest::newRow("equal wins: category order")
            << WinCounts{{"security", {{"acme/a", 3}}}, {"coding", {{"acme/b", 3}}}}
            << QStringList{"coding|acme/b=3", "security|acme/a=3"};
        QTest::newRow("category ignores case")
            << WinCounts{{"Security", {{"m", 3}}}, {"coding", {{"m", 3}}}, {"Cost", {{"m", 3}}}}
            << QStringList{"coding|m=3", "Cost|m=3", "Security|m=3"};
        // "Coding" < "coding" in the map's order; compared equal, they keep it
        // and their models are not compared.
        QTest::newRow("categories differing in case keep produced order")
            << WinCounts{{"Coding", {{"z/model", 2}}}, {"coding", {{"a/model", 2}}}}
            << QStringList{"Coding|z/model=2", "coding|a/model=2"};
        QTest::newRow("models of one category ignore case")
            << WinCounts{{"coding", {{"Model-B", 2}, {"model-a", 2}, {"model-C", 2}}}}
            << QStringList{"coding|model-a=2", "coding|Model-B=2", "coding|model-C=2"};
        QTest::newRow("unknown categories ranked too")
            << WinCounts{{"web search", {{"m", 1}}}, {"coding", {{"m", 4}}}}
            << QStringList{"coding|m=4", "web search|m=1"};
    }

    void ranking()
    {
        QFETCH(WinCounts, wins);
        QFETCH(QStringList, expected);
        QCOMPARE(ids(PreferWinRow::rows(wins)), expected);
    }

    void rowFields()
    {
        const auto rows = PreferWinRow::rows({{"web search", {{"acme/x", 7}}}});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].category, QStringLiteral("web search"));
        QCOMPARE(rows[0].model, QStringLiteral("acme/x"));
        QCOMPARE(rows[0].id, QStringLiteral("web search|acme/x"));
        QCOMPARE(rows[0].categoryLabel(), QStringLiteral("Web Search"));
    }

    void categoryTitle_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");
        QTest::newRow("coding") << "coding" << "Coding";
        QTest::newRow("general") << "general" << "General";
        QTest::newRow("performance") << "performance" << "Performance";
        QTest::newRow("upper case is no match") << "CODING" << "Coding";
        QTest::newRow("two words") << "web search" << "Web Search";
        QTest::newRow("mixed case words") << "wEB sEARCH" << "Web Search";
        QTest::newRow("leading space") << " coding" << " Coding";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("accented") << "écriture" << "Écriture";
    }

    void categoryTitle()
    {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        QCOMPARE(categoryLabel(raw), expected);
    }

    void filters_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("keptBy"); // raw values of the filters that list it
        QTest::newRow("judgement") << "judgement" << "activity judgements all";
        QTest::newRow("chat") << "chat_transaction" << "activity chat all";
        QTest::newRow("analysis cache") << "analysis_cache" << "analysis all";
        QTest::newRow("unknown kind") << "preference" << "all";
        QTest::newRow("case differs") << "Judgement" << "all";
        QTest::newRow("empty kind") << "" << "all";
    }

    void filters()
    {
        QFETCH(QString, kind);
        QFETCH(QString, keptBy);
        QStringList kept;
        for (const auto &[filter, raw] : kStoreBrowserFilters) {
            if (keeps(filter, kind))
                kept.append(raw.toString());
        }
        QCOMPARE(kept.join(u' '), keptBy);
    }

    void filterNamesAndOrder()
    {
        QStringList labels;
        for (const auto &[filter, raw] : kStoreBrowserFilters) {
            labels.append(label(filter));
            QCOMPARE(storeBrowserFilterFromRaw(raw), filter);
        }
        QCOMPARE(labels, (QStringList{"Activity", "Judgements", "Chat", "Analysis", "All"}));
        QVERIFY(!storeBrowserFilterFromRaw(u"Activity"));
        QVERIFY(!storeBrowserFilterFromRaw(u""));
    }

    void kindTitles()
    {
        QCOMPARE(kindTitle("judgement"), QStringLiteral("Judgement"));
        QCOMPARE(kindTitle("analysis_cache"), QStringLiteral("Analysis cache"));
        QCOMPARE(kindTitle("chat_transaction"), QStringLiteral("Chat transaction"));
        QCOMPARE(kindTitle("preference"), QStringLiteral("preference"));
        QCOMPARE(kindTitle(""), QString());
    }

    void details_data()
    {
        QTest::addColumn<StoreRecordDTO>("record");
        QTest::addColumn<QString>("expected");
        StoreRecordDTO none = record("judgement");
        QTest::newRow("nothing") << none << "";
        StoreRecordDTO cachedFree = record("chat_transaction");
        cachedFree.cached = true;
        cachedFree.costUsd = 0.0;
        QTest::newRow("only cached with cost 0") << cachedFree << "cached \u00b7 $0.0000";
        StoreRecordDTO judged = record("judgement");
        judged.model = "openai/gpt-4.1";
        judged.category = "coding";
        judged.categoryOverridden = true;
        QTest::newRow("override when true") << judged << "openai/gpt-4.1 \u00b7 coding \u00b7 override";
        StoreRecordDTO notOverridden = judged;
        notOverridden.categoryOverridden = false;
        notOverridden.cached = false;
        QTest::newRow("override and cached false") << notOverridden << "openai/gpt-4.1 \u00b7 coding";
        StoreRecordDTO empties = record("x");
        empties.model = "";
        empties.category = "";
        empties.createdAt = "";
        QTest::newRow("empty strings skipped") << empties << "";
        StoreRecordDTO full = judged;
        full.cached = true;
        full.costUsd = 0.001992;
        full.createdAt = "2025-05-04T09:12:41+00:00";
        QTest::newRow("every part")
            << full << "openai/gpt-4.1 \u00b7 coding \u00b7 override \u00b7 cached \u00b7 $0.0020 \u00b7 2025-05-04T09:12:41+00:00";
        StoreRecordDTO half = record("x");
        half.costUsd = 0.00005; // 0.00005 is just above in binary: printf gives 0.0001
        QTest::newRow("cost rounds as printf") << half << "$0.0001";
    }

    void details()
    {
        QFETCH(StoreRecordDTO, record);
        QFETCH(QString, expected);
        QCOMPARE(detailLine(record), expected);
    }

    void draftFromItem()
    {
        const auto stored = ClassificationDraft::from(item("security", 0.35));
        QCOMPARE(stored.category, RouteCategory::security);
        QVERIFY(stored.hasAccuracy);
        QCOMPARE(stored.accuracy, 0.35);
        QVERIFY(!stored.categoryPicked);
        const auto bare = ClassificationDraft::from(item("web search", std::nullopt));
        QCOMPARE(bare.category, RouteCategory::general);
        QVERIFY(!bare.hasAccuracy);
        QCOMPARE(bare.accuracy, 0.8);
    }

    void save_data()
    {
        QTest::addColumn<QString>("storedCategory");
        QTest::addColumn<std::optional<double>>("storedAccuracy");
        QTest::addColumn<bool>("hasAccuracy");
        QTest::addColumn<bool>("picked");
        QTest::addColumn<ClassificationSave>("expected");
        const QString id = QStringLiteral("cls-1");
        QTest::newRow("stored accuracy switched off")
            << "coding" << std::optional<double>(0.35) << false << false
            << ClassificationSave{id, RouteCategory::coding, std::nullopt, true};
        QTest::newRow("switch turned on")
            << "coding" << std::optional<double>() << true << false
            << ClassificationSave{id, RouteCategory::coding, 0.8, false};
        QTest::newRow("off without stored accuracy")
            << "coding" << std::optional<double>() << false << false
            << ClassificationSave{id, RouteCategory::coding, std::nullopt, false};
        QTest::newRow("unknown category untouched")
            << "web search" << std::optional<double>(0.5) << true << false
            << ClassificationSave{id, std::nullopt, 0.5, false};
        QTest::newRow("unknown category picked")
            << "web search" << std::optional<double>() << false << true
            << ClassificationSave{id, RouteCategory::general, std::nullopt, false};
        QTest::newRow("known category always sent")
            << "general" << std::optional<double>() << false << false
            << ClassificationSave{id, RouteCategory::general, std::nullopt, false};
    }

    void save()
    {
        QFETCH(QString, storedCategory);
        QFETCH(std::optional<double>, storedAccuracy);
        QFETCH(bool, hasAccuracy);
        QFETCH(bool, picked);
        QFETCH(ClassificationSave, expected);
        const ClassificationRecordDTO stored = item(storedCategory, storedAccuracy);
        ClassificationDraft draft = ClassificationDraft::from(stored);
        draft.hasAccuracy = hasAccuracy;
        draft.categoryPicked = picked;
        QCOMPARE(saveArguments(stored, draft), expected);
    }
};

QTEST_GUILESS_MAIN(TestLearningStoreRules)
#include "tst_learningstorerules.moc"
