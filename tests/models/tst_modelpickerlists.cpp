// The lists the preferences offer for the default model and for each
// category, without any widget.
#include "models/RoutingProfile.h"
#include "models/rules/ModelCatalogRules.h"
#include "models/rules/ModelPickerLists.h"

#include <QTest>

using namespace qelt;

Q_DECLARE_METATYPE(RouteCategory)

namespace {

const QString kGpt41 = QStringLiteral("openai/gpt-4.1");
const QString kGpt41Mini = QStringLiteral("openai/gpt-4.1-mini");
const QString kSonnet = QStringLiteral("anthropic/claude-sonnet-4");
const QString kOpus = QStringLiteral("anthropic/claude-opus-4");
const QString kFlash = QStringLiteral("google/gemini-2.5-flash");
const QString kLlama = QStringLiteral("meta-llama/llama-3.3-70b-instruct");

RoutingProfile profileWith(RouteCategory category, const QString &model)
{
    RoutingProfile profile = RoutingProfile::defaultProfile();
    profile.setModel(model, category);
    return profile;
}

} // namespace

class TestModelPickerLists : public QObject
{
    Q_OBJECT

private slots:
    void defaultList_data()
    {
        QTest::addColumn<QStringList>("shortlist");
        QTest::addColumn<QString>("defaultModel");
        QTest::addColumn<QStringList>("expected");
        const QStringList shortlist{QStringLiteral("x/one"), kGpt41, QStringLiteral("y/two")};
        QTest::newRow("present keeps its place") << shortlist << kGpt41 << shortlist;
        QTest::newRow("missing comes first")
            << shortlist << QStringLiteral("z/new") << QStringList{QStringLiteral("z/new"), QStringLiteral("x/one"),
                                                                  kGpt41, QStringLiteral("y/two")};
        QTest::newRow("compared exactly") << QStringList{QStringLiteral("X/One")} << QStringLiteral("x/one")
                                          << QStringList{QStringLiteral("x/one"), QStringLiteral("X/One")};
        QTest::newRow("empty shortlist") << QStringList() << kGpt41 << QStringList{kGpt41};
    }

    void defaultList()
    {
        QFETCH(QStringList, shortlist);
        QFETCH(QString, defaultModel);
        QFETCH(QStringList, expected);
        QCOMPARE(pickers::defaultPickerModels(shortlist, defaultModel), expected);
    }

    void categoryList_data()
    {
        QTest::addColumn<RouteCategory>("category");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("shortlist");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("factory shortlist, default model")
            << RouteCategory::coding << kGpt41 << catalog::factoryShortlist()
            << QStringList{kGpt41, kSonnet, kFlash, kGpt41Mini, kOpus, kLlama};
        QTest::newRow("model in neither list comes first")
            << RouteCategory::vision << QStringLiteral("q/unknown")
            << QStringList{QStringLiteral("s/one"), QStringLiteral("s/two")}
            << QStringList{QStringLiteral("q/unknown"), kFlash, kGpt41, kSonnet, QStringLiteral("s/one"),
                           QStringLiteral("s/two")};
        QTest::newRow("model in the shortlist keeps its place")
            << RouteCategory::cost << QStringLiteral("s/two")
            << QStringList{QStringLiteral("s/one"), QStringLiteral("s/two")}
            << QStringList{kGpt41Mini, kLlama, kFlash, QStringLiteral("s/one"), QStringLiteral("s/two")};
        QTest::newRow("recommended model repeated in the shortlist is listed once")
            << RouteCategory::security << kOpus << QStringList{kOpus, QStringLiteral("s/one"), kSonnet}
            << QStringList{kSonnet, kOpus, kGpt41, QStringLiteral("s/one")};
        QTest::newRow("empty shortlist") << RouteCategory::general << kLlama << QStringList()
                                         << QStringList{kLlama, kGpt41Mini, kGpt41};
    }

    void categoryList()
    {
        QFETCH(RouteCategory, category);
        QFETCH(QString, current);
        QFETCH(QStringList, shortlist);
        QFETCH(QStringList, expected);
        QCOMPARE(pickers::pickerModels(category, profileWith(category, current), shortlist), expected);
    }

    void everyCategoryStartsWithItsRecommendations()
    {
        for (const RouteCategory category : kAllRouteCategories) {
            const QStringList recommended = pickers::recommended(category);
            QCOMPARE(recommended, RoutingProfile::recommendations(category));
            QCOMPARE(recommended.size(), 3);
            const QStringList listed =
                pickers::pickerModels(category, RoutingProfile::defaultProfile(), catalog::factoryShortlist());
            QCOMPARE(listed.mid(0, 3), recommended);
            // No id twice, and the category's model is there.
            QCOMPARE(QSet<QString>(listed.begin(), listed.end()).size(), listed.size());
            QVERIFY(listed.contains(RoutingProfile::defaultProfile().model(category)));
        }
    }
};

QTEST_GUILESS_MAIN(TestModelPickerLists)
#include "tst_modelpickerlists.moc"
