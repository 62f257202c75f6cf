#include "foundation/UserDefaults.h"
#include "models/appstate/AppState.h"
#include "support/AppStateHarness.h"
#include "support/GatewayRequests.h"
#include "support/TreePaths.h"

#include <QTest>

#include <memory>

using namespace qelt;
using qelt::test::AppStateHarness;
using qelt::test::requestsTo;
using qelt::test::FakeGateway;

Q_DECLARE_METATYPE(qelt::RoutingProfile)

namespace {

const QString kGpt41 = QStringLiteral("openai/gpt-4.1");
const QString kGpt41Mini = QStringLiteral("openai/gpt-4.1-mini");
const QString kSonnet = QStringLiteral("anthropic/claude-sonnet-4");
const QString kOpus = QStringLiteral("anthropic/claude-opus-4");
const QString kFlash = QStringLiteral("google/gemini-2.5-flash");
const QString kFlashImage = QStringLiteral("google/gemini-2.5-flash-image");
const QString kLlama = QStringLiteral("meta-llama/llama-3.3-70b-instruct");
const QString kCatalogKey = QStringLiteral("qelt.modelCatalog");
const QString kProfileKey = QStringLiteral("qelt.routingProfile");
const QString kDefaultModelKey = QStringLiteral("qelt.defaultModel");
const QByteArray kPricingPath = "/v1/models/pricing";

const QStringList kFactoryShortlist{kGpt41, kGpt41Mini, kSonnet, kOpus, kFlash, kLlama};

QJsonValue fixture(const char *name)
{
    QFile file(qelt::test::fixturesDir(u"/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

QList<FakeGateway::Request> pricingRequests(const FakeGateway &gateway)
{
    return requestsTo(gateway, "GET", kPricingPath);
}

QString queryValue(const FakeGateway::Request &request, const QString &name)
{
    return request.query().queryItemValue(name, QUrl::FullyDecoded);
}

QStringList askedIDs(const FakeGateway::Request &request)
{
    return queryValue(request, QStringLiteral("ids")).split(u',', Qt::SkipEmptyParts);
}

bool asksRefresh(const FakeGateway::Request &request)
{
    if (!request.query().hasQueryItem(QStringLiteral("refresh")))
        return false;
    return queryValue(request, QStringLiteral("refresh")) == QStringLiteral("true");
}

ModelPricingDTO row(const QString &id, const QString &source, double prompt, double completion,
                    std::optional<double> webSearch)
{
    return ModelPricingDTO{id, source, prompt, completion, webSearch};
}

ModelPricingDTO fallback(const QString &id, double prompt, double completion)
{
    return row(id, QStringLiteral("fallback"), prompt, completion, 0.005);
}

QMap<QString, ModelPricingDTO> builtInPrices()
{
    QMap<QString, ModelPricingDTO> table;
    for (const auto &price : {fallback(kGpt41, 0.002, 0.008), fallback(kGpt41Mini, 0.0004, 0.0016),
                              fallback(kSonnet, 0.003, 0.015), fallback(kOpus, 0.015, 0.075),
                              fallback(kFlash, 0.0003, 0.0025), fallback(kFlashImage, 0.0003, 0.0025),
                              fallback(kLlama, 0.0001, 0.0003)})
        table.insert(price.id, price);
    return table;
}

// The stored form: all eight categories, by their wire names.
QJsonObject profileJson(const QString &coding = kGpt41)
{
    return {{QStringLiteral("coding"), coding},     {QStringLiteral("security"), kSonnet}, {QStringLiteral("reasoning"), kOpus},
            {QStringLiteral("vision"), kFlash},     {QStringLiteral("cost"), kGpt41Mini},  {QStringLiteral("performance"), kFlash},
            {QStringLiteral("confidence"), kOpus},  {QStringLiteral("general"), kLlama}};
}

RoutingProfile profileWithCoding(const QString &coding)
{
    RoutingProfile profile = RoutingProfile::defaultProfile();
    profile.setModel(coding, RouteCategory::coding);
    return profile;
}

QJsonObject storedProfile(const AppStateHarness &harness)
{
    UserDefaults onDisk(harness.settingsPath());
    return QJsonDocument::fromJson(onDisk.data(kProfileKey).value_or(QByteArray())).object();
}

QStringList idsOf(const QList<OpenRouterCatalogModelDTO> &models)
{
    QStringList ids;
    for (const auto &model : models)
        ids.append(model.id);
    return ids;
}

QStringList idsOf(const QList<OpenRouterWeeklyRankingDTO> &models)
{
    QStringList ids;
    for (const auto &model : models)
        ids.append(model.id);
    return ids;
}

QStringList numbered(int from, int to)
{
    QStringList ids;
    for (int i = from; i <= to; ++i)
        ids.append(QStringLiteral("a/%1").arg(i));
    return ids;
}

std::unique_ptr<AppState> makeState(AppStateHarness &harness)
{
    harness.gateway.replyJson("GET", kPricingPath, 200, fixture("model_pricing.json"));
    harness.gateway.replyJson("POST", "/v1/preview", 200, fixture("preview_response.json"));
    harness.gateway.replyJson("POST", "/v1/probe", 200, fixture("probe_response.json"));
    auto state = harness.make();
    harness.gateway.clearRequests();
    return state;
}

} // namespace

class TestAppStateModels : public QObject
{
    Q_OBJECT

private slots:
    // --- what creation loads --------------------------------------------------------------------

    void firstStartUsesTheFactoryChoices()
    {
        AppStateHarness harness;
        auto state = harness.make();
        QCOMPARE(state->modelCatalog(), kFactoryShortlist);
        QCOMPARE(state->routingProfile(), RoutingProfile::defaultProfile());
        QCOMPARE(state->defaultModel(), kGpt41);
        QCOMPARE(state->selectedModel(), kGpt41);
        // Every wanted id is a built-in one: the table holds exactly the seven rows.
        QCOMPARE(state->modelPricingByID(), builtInPrices());
        // Without OpenRouter nobody asks the gateway for prices.
        QCOMPARE(pricingRequests(harness.gateway).size(), 0);
        QVERIFY(!state->routingModelsDifferFromDefaults());
    }

    void storedShortlistIsCleaned_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("shortlist");

        QTest::newRow("eleven with blanks, spaces and repeats")
            << QStringList{QStringLiteral(" a/1 "), QString(), QStringLiteral("a/2"), QStringLiteral("a/1"), QStringLiteral("a/3\n"), QStringLiteral("\ta/4"),
                           QStringLiteral("a/5"),   QStringLiteral("a/6"), QStringLiteral("a/7"), QStringLiteral("a/8"), QStringLiteral("a/9")}
            << numbered(1, 8);
        QTest::newRow("letter case makes another id") << QStringList{QStringLiteral("A/x"), QStringLiteral("a/x")}
                                                       << QStringList{QStringLiteral("A/x"), QStringLiteral("a/x")};
        QTest::newRow("one id is not merged with the factory list") << QStringList{QStringLiteral(" x/solo ")}
                                                                    << QStringList{QStringLiteral("x/solo")};
        QTest::newRow("only blanks") << QStringList{QString(), QStringLiteral("   "), QStringLiteral("\n\t")} << kFactoryShortlist;
        QTest::newRow("empty list") << QStringList() << kFactoryShortlist;
    }
    void storedShortlistIsCleaned()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, shortlist);

        AppStateHarness harness;
        QVERIFY(harness.settings().setStringArray(kCatalogKey, stored));
        auto state = harness.make();
        QCOMPARE(state->modelCatalog(), shortlist);
        // Ids without a known price get the price of an unknown model.
        for (const QString &id : shortlist) {
            const auto expected = builtInPrices().value(id, fallback(id, 0.01, 0.03));
            QCOMPARE(state->modelPricingByID().value(id), expected);
        }
    }

    void storedRoutingProfile_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<RoutingProfile>("profile");

        QTest::newRow("a stored profile")
            << QJsonDocument(profileJson(QStringLiteral("x/coder"))).toJson() << profileWithCoding(QStringLiteral("x/coder"));
        QTest::newRow("not JSON") << QByteArray("\x01garbage{{") << RoutingProfile::defaultProfile();
        QTest::newRow("a JSON array") << QByteArray("[1, 2]") << RoutingProfile::defaultProfile();
        QTest::newRow("empty data") << QByteArray() << RoutingProfile::defaultProfile();
    }
    void storedRoutingProfile()
    {
        QFETCH(QByteArray, stored);
        QFETCH(RoutingProfile, profile);

        AppStateHarness harness;
        QVERIFY(harness.settings().setData(kProfileKey, stored));
        auto state = harness.make();
        QCOMPARE(state->routingProfile(), profile);
    }

    // --- the shortlist ----------------------------------------------------------------------------

    void promoteModelToCatalog_data()
    {
        QTest::addColumn<QStringList>("stored"); // empty: the factory list
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("shortlist");

        QTest::newRow("a listed id moves to the front")
            << QStringList() << kOpus << QStringList{kOpus, kGpt41, kGpt41Mini, kSonnet, kFlash, kLlama};
        QTest::newRow("the first id stays first") << QStringList() << kGpt41 << kFactoryShortlist;
        QTest::newRow("a new id is stored trimmed")
            << QStringList() << QStringLiteral("  x/new \n") << QStringList{QStringLiteral("x/new")} + kFactoryShortlist;
        QTest::newRow("a ninth id drops the last") << numbered(1, 8) << QStringLiteral("x/new")
                                                   << QStringList{QStringLiteral("x/new")} + numbered(1, 7);
        QTest::newRow("the last of eight moves up") << numbered(1, 8) << QStringLiteral("a/8")
                                                    << QStringList{QStringLiteral("a/8")} + numbered(1, 7);
        QTest::newRow("letter case makes another id") << QStringList{QStringLiteral("a/x")} << QStringLiteral("A/x")
                                                      << QStringList{QStringLiteral("A/x"), QStringLiteral("a/x")};
    }
    void promoteModelToCatalog()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, id);
        QFETCH(QStringList, shortlist);

        AppStateHarness harness;
        if (!stored.isEmpty())
            QVERIFY(harness.settings().setStringArray(kCatalogKey, stored));
        auto state = makeState(harness);

        state->promoteModelToCatalog(id);
        QCOMPARE(state->modelCatalog(), shortlist);
        UserDefaults onDisk(harness.settingsPath());
        QCOMPARE(onDisk.stringArray(kCatalogKey), std::optional<QStringList>(shortlist));

        // Then the prices, not forced, with the promoted id among those asked.
        QTRY_COMPARE(pricingRequests(harness.gateway).size(), 1);
        const auto request = pricingRequests(harness.gateway).first();
        QVERIFY(!request.query().hasQueryItem(QStringLiteral("refresh")));
        QCOMPARE(askedIDs(request), state->pricingModelIDs());
        QVERIFY(askedIDs(request).contains(id.trimmed()));
        QTRY_VERIFY(!state->isLoadingModelPricing());
    }

    // A model picked in the catalog browser joins the shortlist, then takes
    // the place it was picked for.
    void catalogPicksPromoteThenUse_data()
    {
        QTest::addColumn<QString>("use"); // "chat", "default" or a category
        QTest::newRow("the chat's model") << "chat";
        QTest::newRow("the default model") << "default";
        QTest::newRow("a category's model") << "coding";
    }
    void catalogPicksPromoteThenUse()
    {
        QFETCH(QString, use);
        AppStateHarness harness;
        auto state = makeState(harness);
        const QString id = QStringLiteral("x/picked");
        const RoutingProfile profileBefore = state->routingProfile();

        if (use == u"chat")
            state->pickCatalogModel(id);
        else if (use == u"default")
            state->pickCatalogDefaultModel(id);
        else
            state->pickCatalogRoutingModel(id, RouteCategory::coding);

        QCOMPARE(state->modelCatalog().value(0), id);
        UserDefaults onDisk(harness.settingsPath());
        QCOMPARE(onDisk.stringArray(kCatalogKey).value_or(QStringList()).value(0), id);
        QCOMPARE(state->selectedModel(), use == u"chat" ? id : kGpt41);
        QCOMPARE(state->routeMode(), use == u"chat" ? RouteMode::manual : RouteMode::auto_);
        QCOMPARE(onDisk.string(QStringLiteral("qelt.lastModel")),
                 use == u"chat" ? std::optional<QString>(id) : std::nullopt);
        QCOMPARE(state->defaultModel(), use == u"default" ? id : kGpt41);
        QCOMPARE(onDisk.string(kDefaultModelKey), use == u"default" ? std::optional<QString>(id) : std::nullopt);
        QCOMPARE(state->routingProfile().model(RouteCategory::coding),
                 use == u"coding" ? id : profileBefore.model(RouteCategory::coding));
        QTRY_VERIFY(!pricingRequests(harness.gateway).isEmpty());
        QTRY_VERIFY(!state->isLoadingModelPricing());
    }

    void promotingABlankIdChangesNothing()
    {
        AppStateHarness harness;
        auto state = makeState(harness);
        state->promoteModelToCatalog(QStringLiteral(" \n\t "));
        QCOMPARE(state->modelCatalog(), kFactoryShortlist);
        UserDefaults onDisk(harness.settingsPath());
        QVERIFY(!onDisk.contains(kCatalogKey));

        // A real promotion afterwards is the only one that asks for prices.
        state->promoteModelToCatalog(QStringLiteral("x/real"));
        QTRY_COMPARE(pricingRequests(harness.gateway).size(), 1);
        QTest::qWait(50);
        QCOMPARE(pricingRequests(harness.gateway).size(), 1);
        QVERIFY(askedIDs(pricingRequests(harness.gateway).first()).contains(QStringLiteral("x/real")));
    }

    // --- prices -----------------------------------------------------------------------------------

    void pricingRefreshReplacesRowsAndFillsGaps()
    {
        AppStateHarness harness;
        auto state = makeState(harness);
        state->selectedModel = QStringLiteral("x/fresh"); // wanted, not priced yet
        QVERIFY(!state->modelPricingByID().contains(QStringLiteral("x/fresh")));
        bool loadingWhileAsked = false;
        harness.gateway.on("GET", kPricingPath, [&](const FakeGateway::Request &, FakeGateway::Responder &r) {
            loadingWhileAsked = state->isLoadingModelPricing();
            r.sendJson(200, fixture("model_pricing.json"));
        });

        QCoro::waitFor(state->refreshModelPricing(true, std::nullopt));
        QVERIFY(loadingWhileAsked);
        QVERIFY(!state->isLoadingModelPricing());
        QCOMPARE(pricingRequests(harness.gateway).size(), 1);
        const auto request = pricingRequests(harness.gateway).first();
        QVERIFY(asksRefresh(request));
        QCOMPARE(askedIDs(request), state->pricingModelIDs());
        QVERIFY(askedIDs(request).contains(QStringLiteral("x/fresh")));

        const auto table = state->modelPricingByID();
        // The gateway's rows replace the built-in ones, whatever their source.
        QCOMPARE(table.value(kGpt41), row(kGpt41, QStringLiteral("openrouter"), 0.002, 0.008, 0.01));
        QCOMPARE(table.value(kLlama), row(kLlama, QStringLiteral("fallback"), 0.00013, 0.0004, std::nullopt));
        QCOMPARE(table.value(QStringLiteral("openrouter/auto")), row(QStringLiteral("openrouter/auto"), QStringLiteral("fallback"), 0, 0, std::nullopt));
        // Rows the answer left out stay; wanted ids still without one are filled.
        QCOMPARE(table.value(kOpus), fallback(kOpus, 0.015, 0.075));
        QCOMPARE(table.value(kFlashImage), fallback(kFlashImage, 0.0003, 0.0025));
        QCOMPARE(table.value(QStringLiteral("x/fresh")), fallback(QStringLiteral("x/fresh"), 0.01, 0.03));
        QVERIFY(!state->lastError());
    }

    void failedPricingRefreshFallsBackSilently_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("HTTP 500") << 500 << QByteArray("{\"detail\":\"pricing down\"}");
        QTest::newRow("not a price list") << 200 << QByteArray("<html>oops</html>");
    }
    void failedPricingRefreshFallsBackSilently()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        AppStateHarness harness;
        auto state = makeState(harness);
        harness.gateway.reply("GET", kPricingPath, status, body);
        state->selectedModel = QStringLiteral("x/fresh");
        state->modelPricingByID.mutate([](auto &table) {
            table.insert(kGpt41, row(kGpt41, QStringLiteral("gateway"), 9, 9, std::nullopt));
            table.insert(kSonnet, row(kSonnet, QStringLiteral("openrouter"), 1, 1, std::nullopt));
            table.remove(kOpus);
        });

        QCoro::waitFor(state->refreshModelPricing(false, std::nullopt));
        QCOMPARE(pricingRequests(harness.gateway).size(), 1);
        const auto table = state->modelPricingByID();
        QCOMPARE(table.value(kGpt41), fallback(kGpt41, 0.002, 0.008));
        QCOMPARE(table.value(kSonnet), row(kSonnet, QStringLiteral("openrouter"), 1, 1, std::nullopt));
        QCOMPARE(table.value(kOpus), fallback(kOpus, 0.015, 0.075));
        QCOMPARE(table.value(QStringLiteral("x/fresh")), fallback(QStringLiteral("x/fresh"), 0.01, 0.03));
        QVERIFY(!state->isLoadingModelPricing());
        QVERIFY(!state->lastError());
    }

    void pricingRefreshAsksForTheFocusedIdOnce_data()
    {
        QTest::addColumn<bool>("hasFocus");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("appended");

        QTest::newRow("no focus") << false << QString() << false;
        QTest::newRow("an id already wanted") << true << kSonnet << false;
        QTest::newRow("an empty id") << true << QString() << false;
        QTest::newRow("an id not wanted yet") << true << QStringLiteral("x/other") << true;
    }
    void pricingRefreshAsksForTheFocusedIdOnce()
    {
        QFETCH(bool, hasFocus);
        QFETCH(QString, focus);
        QFETCH(bool, appended);

        AppStateHarness harness;
        auto state = makeState(harness);
        QCoro::waitFor(state->refreshModelPricing(false, hasFocus ? std::optional<QString>(focus) : std::nullopt));

        QCOMPARE(pricingRequests(harness.gateway).size(), 1);
        const auto request = pricingRequests(harness.gateway).first();
        QVERIFY(!request.query().hasQueryItem(QStringLiteral("refresh")));
        QStringList expected = state->pricingModelIDs();
        if (appended)
            expected.append(focus);
        QCOMPARE(askedIDs(request), expected);
    }

    void pricingLabel_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("label"); // empty: none

        QTest::newRow("built-in price") << kGpt41 << QStringLiteral("$0.0020 / $0.0080 per 1K");
        QTest::newRow("small built-in price") << kFlash << QStringLiteral("$0.0003 / $0.0025 per 1K");
        QTest::newRow("large built-in price") << kOpus << QStringLiteral("$0.0150 / $0.0750 per 1K");
        QTest::newRow("shortlisted unknown model") << QStringLiteral("x/listed") << QStringLiteral("$0.0100 / $0.0300 per 1K");
        QTest::newRow("no row") << QStringLiteral("x/unpriced") << QString();
        QTest::newRow("another letter case") << QStringLiteral("OpenAI/GPT-4.1") << QString();
        QTest::newRow("surrounding blanks") << QStringLiteral(" openai/gpt-4.1") << QString();
    }
    void pricingLabel()
    {
        QFETCH(QString, id);
        QFETCH(QString, label);

        AppStateHarness harness;
        QVERIFY(harness.settings().setStringArray(kCatalogKey, {QStringLiteral("x/listed"), kGpt41}));
        auto state = harness.make();
        QCOMPARE(state->pricingLabel(id), label.isEmpty() ? std::nullopt : std::optional<QString>(label));
    }

    void pricingLabelRoundsAsPrintf()
    {
        AppStateHarness harness;
        auto state = harness.make();
        // 0.03125 is exactly halfway; printf keeps the even digit, Qt's own
        // formatting would round it up.
        state->modelPricingByID.mutate([](auto &table) {
            table.insert(QStringLiteral("x/tie"), row(QStringLiteral("x/tie"), QStringLiteral("openrouter"), 0.03125, 0.00005, std::nullopt));
        });
        QCOMPARE(state->pricingLabel(QStringLiteral("x/tie")), std::optional<QString>(QStringLiteral("$0.0312 / $0.0001 per 1K")));
    }

    void builtInPricesYieldOnlyToTheCatalog()
    {
        AppStateHarness harness;
        auto state = makeState(harness);
        harness.gateway.replyJson("GET", "/v1/models/catalog", 200, fixture("catalog.json"));
        QCoro::waitFor(state->refreshOpenRouterCatalog(QString(), false));
        state->modelPricingByID.mutate(
            [](auto &table) { table.insert(kGpt41, row(kGpt41, QStringLiteral("gateway"), 0.5, 0.5, std::nullopt)); });

        state->applyDefaultModelPricing();
        const auto table = state->modelPricingByID();
        // Catalog rows of built-in ids stay as the catalog gave them.
        QCOMPARE(table.value(kFlash), row(kFlash, QStringLiteral("openrouter"), 0.0003, 0.0025, 0.02));
        QCOMPARE(table.value(kLlama), row(kLlama, QStringLiteral("openrouter"), 0.00013, 0.0004, std::nullopt));
        QCOMPARE(table.value(kSonnet), row(kSonnet, QStringLiteral("openrouter"), 0.003, 0.015, 0.02));
        // Any other source yields to the built-in price.
        QCOMPARE(table.value(kGpt41), fallback(kGpt41, 0.002, 0.008));
        QCOMPARE(table.value(kOpus), fallback(kOpus, 0.015, 0.075));
        // Rows of other models are left alone.
        QCOMPARE(table.value(QStringLiteral("openrouter/auto")), row(QStringLiteral("openrouter/auto"), QStringLiteral("openrouter"), 0, 0, std::nullopt));
    }

    // --- catalog and rankings ----------------------------------------------------------------------

    void catalogFetchListsModelsAndPricesThem_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("sentQuery"); // empty: no "q"

        QTest::newRow("query trimmed, forced") << QStringLiteral("  gemini ") << true << QStringLiteral("gemini");
        QTest::newRow("no query") << QString() << false << QString();
        QTest::newRow("blank query") << QStringLiteral("   ") << false << QString();
        QTest::newRow("query with URL characters") << QStringLiteral("a+b c&d") << false << QStringLiteral("a+b c&d");
    }
    void catalogFetchListsModelsAndPricesThem()
    {
        QFETCH(QString, query);
        QFETCH(bool, force);
        QFETCH(QString, sentQuery);

        AppStateHarness harness;
        auto state = makeState(harness);
        state->openRouterCatalogError = QStringLiteral("an old error");
        bool loadingWhileAsked = false;
        std::optional<QString> errorWhileAsked;
        harness.gateway.on("GET", "/v1/models/catalog", [&](const FakeGateway::Request &, FakeGateway::Responder &r) {
            loadingWhileAsked = state->isLoadingOpenRouterCatalog();
            errorWhileAsked = state->openRouterCatalogError();
            r.sendJson(200, fixture("catalog.json"));
        });

        QCoro::waitFor(state->refreshOpenRouterCatalog(query, force));
        const auto requests = requestsTo(harness.gateway, "GET", "/v1/models/catalog");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().query().hasQueryItem(QStringLiteral("q")), !sentQuery.isEmpty());
        QCOMPARE(queryValue(requests.first(), QStringLiteral("q")), sentQuery);
        QCOMPARE(asksRefresh(requests.first()), force);
        QCOMPARE(requests.first().query().hasQueryItem(QStringLiteral("refresh")), force);
        QVERIFY(loadingWhileAsked);
        QVERIFY(!errorWhileAsked);

        const QStringList listed{kFlash, QStringLiteral("google/gemini-2.5-flash-image-preview"), kSonnet, kLlama,
                                 QStringLiteral("openrouter/auto")};
        QCOMPARE(idsOf(state->openRouterCatalog()), listed);
        QVERIFY(!state->isLoadingOpenRouterCatalog());
        QVERIFY(!state->openRouterCatalogError());
        const auto table = state->modelPricingByID();
        QCOMPARE(table.value(QStringLiteral("google/gemini-2.5-flash-image-preview")),
                 row(QStringLiteral("google/gemini-2.5-flash-image-preview"), QStringLiteral("openrouter"), 0.0003, 0.0025, std::nullopt));
        QCOMPARE(table.value(kFlash), row(kFlash, QStringLiteral("openrouter"), 0.0003, 0.0025, 0.02));
        for (const QString &id : listed)
            QCOMPARE(table.value(id).source, QStringLiteral("openrouter"));
    }

    void failedCatalogFetchKeepsTheList()
    {
        AppStateHarness harness;
        auto state = makeState(harness);
        harness.gateway.replyJson("GET", "/v1/models/catalog", 200, fixture("catalog.json"));
        QCoro::waitFor(state->refreshOpenRouterCatalog(QString(), false));
        const auto shown = state->openRouterCatalog();
        QCOMPARE(shown.size(), 5);

        harness.gateway.replyJson("GET", "/v1/models/catalog", 500, QJsonObject{{QStringLiteral("detail"), QStringLiteral("catalog down")}});
        QCoro::waitFor(state->refreshOpenRouterCatalog(QStringLiteral("claude"), true));
        QCOMPARE(state->openRouterCatalogError(), std::optional<QString>(QStringLiteral("Gateway error 500: catalog down")));
        QCOMPARE(state->openRouterCatalog(), shown);
        QVERIFY(!state->isLoadingOpenRouterCatalog());
    }

    void weeklyRankingsAskForTwentyFive_data()
    {
        QTest::addColumn<bool>("force");
        QTest::newRow("forced") << true;
        QTest::newRow("not forced") << false;
    }
    void weeklyRankingsAskForTwentyFive()
    {
        QFETCH(bool, force);

        AppStateHarness harness;
        auto state = makeState(harness);
        state->weeklyRankingsError = QStringLiteral("an old error");
        bool loadingWhileAsked = false;
        std::optional<QString> errorWhileAsked;
        harness.gateway.on("GET", "/v1/models/rankings/weekly",
                           [&](const FakeGateway::Request &, FakeGateway::Responder &r) {
                               loadingWhileAsked = state->isLoadingWeeklyRankings();
                               errorWhileAsked = state->weeklyRankingsError();
                               r.sendJson(200, fixture("rankings_weekly.json"));
                           });

        QCoro::waitFor(state->refreshWeeklyRankings(force));
        const auto requests = requestsTo(harness.gateway, "GET", "/v1/models/rankings/weekly");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(queryValue(requests.first(), QStringLiteral("limit")), QStringLiteral("25"));
        QCOMPARE(requests.first().query().hasQueryItem(QStringLiteral("refresh")), force);
        QCOMPARE(asksRefresh(requests.first()), force);
        QVERIFY(loadingWhileAsked);
        QVERIFY(!errorWhileAsked);
        QCOMPARE(idsOf(state->openRouterWeeklyRankings()),
                 (QStringList{kSonnet, kFlash, QStringLiteral("deepseek/deepseek-chat-v3-0324"), kGpt41Mini}));
        QCOMPARE(state->openRouterWeeklyRankings().at(2).rank, qint64(3));
        QVERIFY(!state->isLoadingWeeklyRankings());
        QVERIFY(!state->weeklyRankingsError());
    }

    void failedRankingsKeepTheList()
    {
        AppStateHarness harness;
        auto state = makeState(harness);
        harness.gateway.replyJson("GET", "/v1/models/rankings/weekly", 200, fixture("rankings_weekly.json"));
        QCoro::waitFor(state->refreshWeeklyRankings(false));
        const auto shown = state->openRouterWeeklyRankings();
        QCOMPARE(shown.size(), 4);

        harness.gateway.replyJson("GET", "/v1/models/rankings/weekly", 500,
                                  QJsonObject{{QStringLiteral("detail"), QStringLiteral("rankings down")}});
        QCoro::waitFor(state->refreshWeeklyRankings(true));
        QCOMPARE(state->weeklyRankingsError(), std::optional<QString>(QStringLiteral("Gateway error 500: rankings down")));
        QCOMPARE(state->openRouterWeeklyRankings(), shown);
        QVERIFY(!state->isLoadingWeeklyRankings());
    }

    // The browser's Refresh: the catalog for the query as typed, then the
    // rankings only when they are still wanted once the catalog has come
    // (also after a failed catalog load).
    void refreshLoadsTheCatalogThenTheRankings_data()
    {
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<int>("catalogStatus");
        QTest::newRow("box shown") << true << 200;
        QTest::newRow("box shown, catalog fails") << true << 500;
        QTest::newRow("box hidden meanwhile") << false << 200;
    }
    void refreshLoadsTheCatalogThenTheRankings()
    {
        QFETCH(bool, wanted);
        QFETCH(int, catalogStatus);

        AppStateHarness harness;
        auto state = makeState(harness);
        if (catalogStatus == 200)
            harness.gateway.replyJson("GET", "/v1/models/catalog", 200, fixture("catalog.json"));
        else
            harness.gateway.replyJson("GET", "/v1/models/catalog", catalogStatus, QJsonObject{});
        harness.gateway.replyJson("GET", "/v1/models/rankings/weekly", 200, fixture("rankings_weekly.json"));
        harness.gateway.clearRequests();

        std::optional<bool> catalogDoneWhenAsked;
        QCoro::waitFor(state->refreshCatalogThenRankings(QStringLiteral(" gemini "), [&] {
            catalogDoneWhenAsked = !state->isLoadingOpenRouterCatalog();
            return wanted;
        }));

        QCOMPARE(catalogDoneWhenAsked, std::optional<bool>(true));
        const auto catalog = requestsTo(harness.gateway, "GET", "/v1/models/catalog");
        QCOMPARE(catalog.size(), 1);
        QCOMPARE(queryValue(catalog.first(), QStringLiteral("q")), QStringLiteral("gemini"));
        QVERIFY(asksRefresh(catalog.first()));
        const auto rankings = requestsTo(harness.gateway, "GET", "/v1/models/rankings/weekly");
        QCOMPARE(rankings.size(), wanted ? 1 : 0);
        if (wanted) {
            QVERIFY(asksRefresh(rankings.first()));
            QCOMPARE(state->openRouterWeeklyRankings().size(), 4);
        }
    }

    // --- routing profile and default model -----------------------------------------------------------

    void routingModelChangeIsStoredPricedThenAnalysed_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("analyses");

        QTest::newRow("empty draft") << QString() << false;
        QTest::newRow("blank draft") << QStringLiteral(" \n ") << false;
        QTest::newRow("a draft") << QStringLiteral("write a parser for dates") << true;
    }
    void routingModelChangeIsStoredPricedThenAnalysed()
    {
        QFETCH(QString, draft);
        QFETCH(bool, analyses);

        AppStateHarness harness;
        auto state = makeState(harness);
        QList<FakeGateway::Responder> held;
        harness.gateway.on("GET", kPricingPath, [&](const FakeGateway::Request &, FakeGateway::Responder &r) {
            held.append(r);
        });
        state->draft = draft;
        // What is shown stays unless there is a draft to analyse again.
        state->preview = *json::decodeAs<PreviewResponse>(QJsonDocument(fixture("preview_response.json").toObject()).toJson());
        state->showIntelligencePanel = true;

        state->setRoutingModel(QStringLiteral("x/coder"), RouteCategory::coding);
        QCOMPARE(state->routingProfile(), profileWithCoding(QStringLiteral("x/coder")));
        QCOMPARE(storedProfile(harness), profileJson(QStringLiteral("x/coder")));
        QVERIFY(state->routingModelsDifferFromDefaults());

        QTRY_COMPARE(held.size(), 1);
        const auto request = pricingRequests(harness.gateway).first();
        QVERIFY(asksRefresh(request));
        QCOMPARE(askedIDs(request), state->pricingModelIDs());
        QVERIFY(askedIDs(request).contains(QStringLiteral("x/coder")));
        // The analysis waits for the prices.
        QCOMPARE(state->analysisStatus(), AnalysisStatus::idle());

        held.first().sendJson(200, fixture("model_pricing.json"));
        QTRY_VERIFY(!state->isLoadingModelPricing());
        QCOMPARE(state->modelPricingByID().value(QStringLiteral("x/coder")), fallback(QStringLiteral("x/coder"), 0.01, 0.03));
        if (!analyses) {
            QTest::qWait(50);
            QCOMPARE(state->analysisStatus(), AnalysisStatus::idle());
            QVERIFY(state->showIntelligencePanel());
            QVERIFY(state->preview());
            QCOMPARE(requestsTo(harness.gateway, "POST", "/v1/preview").size(), 0);
            return;
        }
        QTRY_COMPARE(requestsTo(harness.gateway, "POST", "/v1/preview").size(), 1);
        const QJsonObject sent = requestsTo(harness.gateway, "POST", "/v1/preview").first().json().toObject();
        QCOMPARE(sent.value(QStringLiteral("routing_profile")).toObject(), profileJson(QStringLiteral("x/coder")));
        QTRY_COMPARE(state->analysisStatus(), AnalysisStatus::ready());
    }

    void routingDefaultsCompareProfileAndDefaultModel_data()
    {
        QTest::addColumn<RoutingProfile>("profile");
        QTest::addColumn<QString>("defaultModel");
        QTest::addColumn<bool>("differs");

        QTest::newRow("factory profile and model") << RoutingProfile::defaultProfile() << kGpt41 << false;
        QTest::newRow("factory profile, other default model")
            << RoutingProfile::defaultProfile() << kGpt41Mini << true;
        QTest::newRow("other profile, factory model") << profileWithCoding(QStringLiteral("x/coder")) << kGpt41 << true;
    }
    void routingDefaultsCompareProfileAndDefaultModel()
    {
        QFETCH(RoutingProfile, profile);
        QFETCH(QString, defaultModel);
        QFETCH(bool, differs);

        AppStateHarness harness;
        auto state = makeState(harness);
        state->routingProfile = profile;
        state->defaultModel = defaultModel;
        QCOMPARE(state->routingModelsDifferFromDefaults(), differs);
    }

    void resetRestoresRoutingDefaultsOnly_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("analyses");

        QTest::newRow("empty draft") << QString() << false;
        QTest::newRow("a draft") << QStringLiteral("write a parser for dates") << true;
    }
    void resetRestoresRoutingDefaultsOnly()
    {
        QFETCH(QString, draft);
        QFETCH(bool, analyses);

        AppStateHarness harness;
        QVERIFY(harness.settings().setString(kDefaultModelKey, kGpt41Mini));
        QVERIFY(harness.settings().setString(QStringLiteral("qelt.lastModel"), QStringLiteral("x/last")));
        QVERIFY(harness.settings().setStringArray(kCatalogKey, {QStringLiteral("x/listed")}));
        QVERIFY(harness.settings().setData(kProfileKey, QJsonDocument(profileJson(QStringLiteral("x/coder"))).toJson()));
        auto state = makeState(harness);
        state->routeMode = RouteMode::manual;
        state->draft = draft;
        QVERIFY(state->routingModelsDifferFromDefaults());

        state->resetRoutingModelsToDefaults();
        QCOMPARE(state->routingProfile(), RoutingProfile::defaultProfile());
        QCOMPARE(state->defaultModel(), kGpt41);
        QVERIFY(!state->routingModelsDifferFromDefaults());
        QCOMPARE(storedProfile(harness), profileJson());
        UserDefaults onDisk(harness.settingsPath());
        QCOMPARE(onDisk.string(kDefaultModelKey), std::optional<QString>(kGpt41));
        // The user's own choices stay.
        QCOMPARE(state->selectedModel(), QStringLiteral("x/last"));
        QCOMPARE(state->modelCatalog(), QStringList{QStringLiteral("x/listed")});
        QCOMPARE(state->routeMode(), RouteMode::manual);

        // One refresh for the default model, one for the whole profile; both forced.
        QTRY_COMPARE(pricingRequests(harness.gateway).size(), 2);
        for (const auto &request : pricingRequests(harness.gateway))
            QVERIFY(asksRefresh(request));
        QTRY_VERIFY(!state->isLoadingModelPricing());
        if (analyses) {
            QTRY_COMPARE(requestsTo(harness.gateway, "POST", "/v1/preview").size(), 1);
            QTRY_COMPARE(state->analysisStatus(), AnalysisStatus::ready());
        } else {
            QTest::qWait(50);
            QCOMPARE(state->analysisStatus(), AnalysisStatus::idle());
            QCOMPARE(requestsTo(harness.gateway, "POST", "/v1/preview").size(), 0);
        }
    }

    void setDefaultModelStoresItAndPricesIt()
    {
        AppStateHarness harness;
        auto state = makeState(harness);
        state->setDefaultModel(QStringLiteral(" x/default "));
        QCOMPARE(state->defaultModel(), QStringLiteral(" x/default "));
        QCOMPARE(state->selectedModel(), kGpt41);
        UserDefaults onDisk(harness.settingsPath());
        QCOMPARE(onDisk.string(kDefaultModelKey), std::optional<QString>(QStringLiteral(" x/default ")));

        QTRY_COMPARE(pricingRequests(harness.gateway).size(), 1);
        const auto request = pricingRequests(harness.gateway).first();
        QVERIFY(asksRefresh(request));
        QVERIFY(askedIDs(request).contains(QStringLiteral("x/default")));
        QTRY_VERIFY(!state->isLoadingModelPricing());
        QVERIFY(state->modelPricingByID().contains(QStringLiteral(" x/default ")));
    }
};

QTEST_GUILESS_MAIN(TestAppStateModels)
#include "tst_appstate_models.moc"
