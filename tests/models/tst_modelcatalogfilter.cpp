#include "models/rules/ModelCatalogFilter.h"
#include "support/TreePaths.h"

#include <QFile>
#include <QTest>

#include <limits>

using qelt::ModelCatalogFilter;
using qelt::OpenRouterCatalogModelDTO;
using qelt::RouteCategory;
using qelt::RoutingProfile;

using Catalog = QList<OpenRouterCatalogModelDTO>;
using OptionalCategory = std::optional<RouteCategory>;

Q_DECLARE_METATYPE(RouteCategory)
Q_DECLARE_METATYPE(OptionalCategory)
Q_DECLARE_METATYPE(RoutingProfile)

namespace {

// Eighteen entries: the recommended gpt-4.1 family, image flags true, false,
// absent and empty, prices around the Cost ceiling, strong names with small
// ones, a keyword only in a capitalised name, and two ids that differ only
// in letter case.
Catalog fixtureCatalog()
{
    QFile file(qelt::test::fixturesDir(u"/catalog_rules.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("catalog_rules.json: %s", qPrintable(file.errorString()));
    const auto decoded = qelt::json::decodeAs<qelt::OpenRouterCatalogResponseDTO>(file.readAll());
    if (!decoded.ok())
        qFatal("catalog_rules.json does not decode");
    return decoded->models;
}

QStringList ids(const Catalog &models)
{
    QStringList list;
    for (const auto &model : models)
        list << model.id;
    return list;
}

OpenRouterCatalogModelDTO entry(const QString &id, const QString &name = {}, double promptPer1k = 0.002)
{
    OpenRouterCatalogModelDTO model;
    model.id = id;
    model.name = name;
    model.promptPer1k = promptPer1k;
    model.inputModalities = QStringList{QStringLiteral("text")};
    return model;
}

RoutingProfile profileWith(RouteCategory category, const QString &id)
{
    RoutingProfile profile = RoutingProfile::defaultProfile();
    profile.setModel(id, category);
    return profile;
}

// Every entry of the fixture, in delivered order.
const QStringList kAll{"openai/gpt-4.1",     "openai/gpt-4.1-mini", "openai/gpt-4",       "anthropic/claude-opus-4",
                       "acme/vision-pro-vl", "acme/pixel-reader",   "acme/llava-13b",     "acme/plain-vl-9b",
                       "acme/textonly",      "acme/free-zero",      "acme/negative-price", "acme/at-ceiling",
                       "acme/mistral-7b",    "acme/ultra-pro-mini", "acme/o3-mini",       "acme/helper",
                       "Acme/Twin",          "acme/twin"};

const QStringList kCodingList{"openai/gpt-4", "openai/gpt-4.1", "openai/gpt-4.1-mini", "acme/helper"};

} // namespace

class TestModelCatalogFilter : public QObject
{
    Q_OBJECT

    Catalog catalog;

private slots:
    void initTestCase()
    {
        // Ids with '/' and '-' sort differently under the C locale.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        catalog = fixtureCatalog();
        QCOMPARE(ids(catalog), kAll);
    }

    void recommendedIds()
    {
        QCOMPARE(ModelCatalogFilter::recommendedIds(RouteCategory::cost, profileWith(RouteCategory::cost, "x/y")),
                 (QStringList{"openai/gpt-4.1-mini", "meta-llama/llama-3.3-70b-instruct", "google/gemini-2.5-flash",
                              "x/y"}));
    }

    void isRecommended_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<RouteCategory>("category");
        QTest::addColumn<RoutingProfile>("profile");
        QTest::addColumn<bool>("expected");
        const RoutingProfile def = RoutingProfile::defaultProfile();
        QTest::newRow("equal") << "openai/gpt-4.1" << RouteCategory::coding << def << true;
        QTest::newRow("longer id starts with recommended") << "openai/gpt-4.1-mini" << RouteCategory::coding << def << true;
        QTest::newRow("shorter id is a prefix of recommended") << "openai/gpt-4" << RouteCategory::coding << def << true;
        QTest::newRow("provider alone is a prefix") << "openai/" << RouteCategory::coding << def << true;
        QTest::newRow("neither a prefix") << "openai/gpt-4o" << RouteCategory::coding << def << false;
        QTest::newRow("prefix tests keep case") << "OpenAI/GPT-4.1" << RouteCategory::coding << def << false;
        QTest::newRow("other category's list") << "anthropic/claude-opus-4" << RouteCategory::coding << def << false;
        QTest::newRow("variant suffix") << "anthropic/claude-sonnet-4:thinking" << RouteCategory::security << def << true;
        QTest::newRow("the profile's own id")
            << "acme/free-zero" << RouteCategory::coding << profileWith(RouteCategory::coding, "acme/free") << true;
        QTest::newRow("empty id") << "" << RouteCategory::coding << def << false;
        QTest::newRow("blank id") << "  " << RouteCategory::coding << def << false;
        QTest::newRow("empty profile entry")
            << "acme/free-zero" << RouteCategory::coding << profileWith(RouteCategory::coding, "") << false;
        QTest::newRow("profile entry of spaces")
            << "acme/free-zero" << RouteCategory::coding << profileWith(RouteCategory::coding, " \t ") << false;
        QTest::newRow("empty id against an empty entry")
            << "" << RouteCategory::coding << profileWith(RouteCategory::coding, "") << false;
    }
    void isRecommended()
    {
        QFETCH(QString, id);
        QFETCH(RouteCategory, category);
        QFETCH(RoutingProfile, profile);
        QFETCH(bool, expected);
        QCOMPARE(ModelCatalogFilter::isRecommended(id, category, profile), expected);
    }

    // Each category over the whole fixture: what fits and in which order.
    void categoryLists_data()
    {
        QTest::addColumn<RouteCategory>("category");
        QTest::addColumn<RoutingProfile>("profile");
        QTest::addColumn<QStringList>("expected");
        const RoutingProfile def = RoutingProfile::defaultProfile();
        QTest::newRow("coding: keyword only in the capitalised name") << RouteCategory::coding << def << kCodingList;
        QTest::newRow("security")
            << RouteCategory::security << def
            << QStringList{"anthropic/claude-opus-4", "openai/gpt-4", "openai/gpt-4.1", "openai/gpt-4.1-mini"};
        QTest::newRow("reasoning: 'pro' and 'o3' anywhere")
            << RouteCategory::reasoning << def
            << QStringList{"anthropic/claude-opus-4", "openai/gpt-4",    "openai/gpt-4.1",    "openai/gpt-4.1-mini",
                           "acme/o3-mini",            "acme/ultra-pro-mini", "acme/vision-pro-vl"};
        // gpt-4 is recommended although it takes no images; vision-pro-vl
        // takes none and its keywords are not consulted; llava (no list) and
        // plain-vl (empty list) go by keywords; pixel-reader says "Image".
        QTest::newRow("vision: the image flag decides when present")
            << RouteCategory::vision << def
            << QStringList{"openai/gpt-4",      "openai/gpt-4.1",   "openai/gpt-4.1-mini",    "acme/llava-13b",
                           "acme/pixel-reader", "acme/plain-vl-9b", "anthropic/claude-opus-4"};
        // Preferred (by price) first; then cheapest first, 0.001 and below
        // by price alone, above it only through a keyword ("13b" holds
        // "3b"); equal prices by id, the two case twins in catalog order.
        QTest::newRow("cost: preferred, price, id")
            << RouteCategory::cost << def
            << QStringList{"openai/gpt-4.1-mini", "openai/gpt-4.1",  "openai/gpt-4",        "acme/negative-price",
                           "acme/free-zero",      "Acme/Twin",       "acme/twin",           "acme/at-ceiling",
                           "acme/mistral-7b",     "acme/o3-mini",    "acme/llava-13b",      "acme/ultra-pro-mini"};
        QTest::newRow("performance")
            << RouteCategory::performance << def
            << QStringList{"openai/gpt-4", "openai/gpt-4.1", "openai/gpt-4.1-mini", "acme/o3-mini", "acme/ultra-pro-mini"};
        // pro + mini and o3 + mini are out; gpt-4.1-mini is in as preferred.
        QTest::newRow("confidence: strong and not small")
            << RouteCategory::confidence << def
            << QStringList{"anthropic/claude-opus-4", "openai/gpt-4", "openai/gpt-4.1", "openai/gpt-4.1-mini",
                           "acme/vision-pro-vl"};
        QTest::newRow("general")
            << RouteCategory::general << def
            << QStringList{"openai/gpt-4", "openai/gpt-4.1",    "openai/gpt-4.1-mini",   "acme/mistral-7b",
                           "Acme/Twin",    "acme/twin",         "anthropic/claude-opus-4"};
        QTest::newRow("coding: empty profile entry recommends nothing more")
            << RouteCategory::coding << profileWith(RouteCategory::coding, "") << kCodingList;
        QTest::newRow("coding: profile entry of spaces recommends nothing more")
            << RouteCategory::coding << profileWith(RouteCategory::coding, "   ") << kCodingList;
        QTest::newRow("coding: the profile's id is preferred")
            << RouteCategory::coding << profileWith(RouteCategory::coding, "acme/textonly")
            << QStringList{"acme/textonly", "openai/gpt-4", "openai/gpt-4.1", "openai/gpt-4.1-mini", "acme/helper"};
        // Preference before price: the recommended $0.03 model above a free one.
        QTest::newRow("cost: preferred but dear stands above free")
            << RouteCategory::cost << profileWith(RouteCategory::cost, "anthropic/claude-opus-4")
            << QStringList{"openai/gpt-4.1-mini", "openai/gpt-4.1",   "anthropic/claude-opus-4", "openai/gpt-4",
                           "acme/negative-price", "acme/free-zero",   "Acme/Twin",               "acme/twin",
                           "acme/at-ceiling",     "acme/mistral-7b",  "acme/o3-mini",            "acme/llava-13b",
                           "acme/ultra-pro-mini"};
    }
    void categoryLists()
    {
        QFETCH(RouteCategory, category);
        QFETCH(RoutingProfile, profile);
        QFETCH(QStringList, expected);

        QCOMPARE(ids(ModelCatalogFilter(catalog, category, QString(), profile).filtered()), expected);
        // matches() alone, then prioritize(), give the same list.
        Catalog kept;
        for (const auto &model : catalog) {
            if (ModelCatalogFilter::matches(model, category, profile))
                kept << model;
        }
        QCOMPARE(ids(ModelCatalogFilter::prioritize(kept, category, profile)), expected);
    }

    void equalIdsKeepTheirOrder_data()
    {
        QTest::addColumn<RouteCategory>("category");
        QTest::newRow("general") << RouteCategory::general;
        QTest::newRow("cost, equal prices") << RouteCategory::cost;
    }
    void equalIdsKeepTheirOrder()
    {
        QFETCH(RouteCategory, category);
        const auto upper = entry("Acme/Twin", "Twin Chat", 0.0005);
        const auto lower = entry("acme/twin", "Twin Chat", 0.0005);
        const auto def = RoutingProfile::defaultProfile();
        QCOMPARE(ids(ModelCatalogFilter::prioritize({upper, lower}, category, def)), (QStringList{"Acme/Twin", "acme/twin"}));
        QCOMPARE(ids(ModelCatalogFilter::prioritize({lower, upper}, category, def)), (QStringList{"acme/twin", "Acme/Twin"}));
        QCOMPARE(ids(ModelCatalogFilter({lower, entry("acme/aardvark-chat"), upper}, category, {}, def).filtered()),
                 (category == RouteCategory::cost ? QStringList{"acme/twin", "Acme/Twin"}
                                                  : QStringList{"acme/aardvark-chat", "acme/twin", "Acme/Twin"}));
    }

    void outsideCostPriceIsNotConsulted()
    {
        const Catalog models{entry("b/chat", "", 0.0001), entry("a/chat", "", 0.5)};
        QCOMPARE(ids(ModelCatalogFilter::prioritize(models, RouteCategory::general, RoutingProfile::defaultProfile())),
                 (QStringList{"a/chat", "b/chat"}));
        QCOMPARE(ids(ModelCatalogFilter::prioritize(models, RouteCategory::cost, RoutingProfile::defaultProfile())),
                 (QStringList{"b/chat", "a/chat"}));
    }

    void filtered_data()
    {
        QTest::addColumn<OptionalCategory>("category");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("All keeps delivery order") << OptionalCategory{} << "" << kAll;
        QTest::newRow("query of spaces filters nothing") << OptionalCategory{} << "  \t " << kAll;
        QTest::newRow("query of spaces in a category") << OptionalCategory{RouteCategory::coding} << " \n " << kCodingList;
        QTest::newRow("lower case") << OptionalCategory{} << "twin" << QStringList{"Acme/Twin", "acme/twin"};
        QTest::newRow("capitals find the same") << OptionalCategory{} << "TWIN" << QStringList{"Acme/Twin", "acme/twin"};
        QTest::newRow("spaces around are ignored") << OptionalCategory{} << "  Twin\n" << QStringList{"Acme/Twin", "acme/twin"};
        QTest::newRow("name only") << OptionalCategory{} << "coder" << QStringList{"acme/helper"};
        QTest::newRow("All is not reordered")
            << OptionalCategory{} << "gpt-4" << QStringList{"openai/gpt-4.1", "openai/gpt-4.1-mini", "openai/gpt-4"};
        QTest::newRow("category order stays")
            << OptionalCategory{RouteCategory::cost} << "MINI"
            << QStringList{"openai/gpt-4.1-mini", "acme/o3-mini", "acme/ultra-pro-mini"};
        QTest::newRow("inner space is part of the query") << OptionalCategory{} << "pro mini" << QStringList{"acme/ultra-pro-mini"};
        QTest::newRow("nothing found") << OptionalCategory{RouteCategory::vision} << "mistral" << QStringList{};
    }
    void filtered()
    {
        QFETCH(OptionalCategory, category);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QCOMPARE(ids(ModelCatalogFilter(catalog, category, query, RoutingProfile::defaultProfile()).filtered()), expected);
    }

    void emptyFilterMessage_data()
    {
        QTest::addColumn<bool>("emptyCatalog");
        QTest::addColumn<OptionalCategory>("category");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");
        const QString catalogEmpty = "No models in the catalog yet. Refresh to load from OpenRouter.";
        QTest::newRow("empty catalog, category and query set") << true << OptionalCategory{RouteCategory::vision} << "x" << catalogEmpty;
        QTest::newRow("empty catalog, All") << true << OptionalCategory{} << "" << catalogEmpty;
        QTest::newRow("vision") << false << OptionalCategory{RouteCategory::vision} << "zzz"
                                << "No Vision models match this filter. Try All, or refresh the catalog.";
        QTest::newRow("All") << false << OptionalCategory{} << "zzz" << "No models match this search.";
        QTest::newRow("coding") << false << OptionalCategory{RouteCategory::coding} << "zzz"
                                << "No Coding models match this filter. Try All or adjust search.";
        QTest::newRow("performance") << false << OptionalCategory{RouteCategory::performance} << "zzz"
                                     << "No Performance models match this filter. Try All or adjust search.";
    }
    void emptyFilterMessage()
    {
        QFETCH(bool, emptyCatalog);
        QFETCH(OptionalCategory, category);
        QFETCH(QString, query);
        QFETCH(QString, expected);
        const ModelCatalogFilter filter(emptyCatalog ? Catalog{} : catalog, category, query,
                                        RoutingProfile::defaultProfile());
        QVERIFY(filter.filtered().isEmpty());
        QCOMPARE(filter.emptyFilterMessage(), expected);
    }

    void countText()
    {
        QCOMPARE(ModelCatalogFilter::countText(1), QStringLiteral("1 models"));
        QCOMPARE(ModelCatalogFilter::countText(0), QStringLiteral("0 models"));
        QCOMPARE(ModelCatalogFilter::countText(ModelCatalogFilter(catalog, {}, {}, {}).filtered().size()),
                 QStringLiteral("18 models"));
    }

    void chipHelpTexts()
    {
        const QStringList expected{"Code, debugging, refactors, PRs",
                                   "Vulns, auth, threat modeling",
                                   "Multi-step logic, math, deep analysis",
                                   "Images, screenshots, diagrams",
                                   "Cheap / short prompts",
                                   "Low latency responses",
                                   "Highest capability when stakes are high",
                                   "Everyday Q&A and writing"};
        QStringList texts;
        for (RouteCategory category : qelt::kAllRouteCategories)
            texts << ModelCatalogFilter::chipHelpText(category);
        QCOMPARE(texts, expected);
    }

    // Nothing here may crash, sort unstably or recommend everything.
    void badInput()
    {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        const Catalog models{entry("", "chat"),          entry("/", "Slash"),           entry("x/nan", "chat", nan),
                             entry("x/cheap", "chat", 0), entry("x/dup", "chat", 0.5), entry("x/dup", "chat", 0.4),
                             entry("x/huge", "chat", 1e308)};
        RoutingProfile blank;
        for (RouteCategory category : qelt::kAllRouteCategories) {
            QVERIFY(!ModelCatalogFilter::isRecommended("", category, blank));
            QVERIFY(!ModelCatalogFilter::isRecommended("x/dup", category, blank));
        }
        // A price that is not a number is no price at or under the ceiling,
        // and it sorts after every price.
        QCOMPARE(ids(ModelCatalogFilter(models, RouteCategory::cost, {}, blank).filtered()), (QStringList{"x/cheap"}));
        QCOMPARE(ids(ModelCatalogFilter::prioritize(models, RouteCategory::cost, blank)),
                 (QStringList{"x/cheap", "", "/", "x/dup", "x/dup", "x/huge", "x/nan"}));
        QCOMPARE(ModelCatalogFilter::prioritize(models, RouteCategory::cost, blank).at(3).promptPer1k, 0.4);
        const Catalog general = ModelCatalogFilter(models, RouteCategory::general, "", blank).filtered();
        QCOMPARE(ids(general), (QStringList{"", "x/cheap", "x/dup", "x/dup", "x/huge", "x/nan"}));
        QCOMPARE(general.at(2).promptPer1k, 0.5);
        QCOMPARE(ids(ModelCatalogFilter(models, {}, "/", blank).filtered()),
                 (QStringList{"/", "x/nan", "x/cheap", "x/dup", "x/dup", "x/huge"}));
    }
};

QTEST_GUILESS_MAIN(TestModelCatalogFilter)
#include "tst_modelcatalogfilter.moc"
