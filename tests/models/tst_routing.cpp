#include "services/wire/RouteCategory.h"
#include "services/wire/RouteMode.h"
#include "models/RoutingProfile.h"
#include "services/wire/RoutingProfileWire.h"

#include <QJsonDocument>
#include <QTest>

using qelt::Error;
using qelt::RouteCategory;
using qelt::RouteMode;
using qelt::RoutingProfile;
namespace json = qelt::json;

Q_DECLARE_METATYPE(RouteCategory)
Q_DECLARE_METATYPE(RouteMode)
Q_DECLARE_METATYPE(RoutingProfile)

namespace {

const QString kGpt41 = QStringLiteral("openai/gpt-4.1");
const QString kGpt41Mini = QStringLiteral("openai/gpt-4.1-mini");
const QString kSonnet = QStringLiteral("anthropic/claude-sonnet-4");
const QString kOpus = QStringLiteral("anthropic/claude-opus-4");
const QString kFlash = QStringLiteral("google/gemini-2.5-flash");
const QString kLlama = QStringLiteral("meta-llama/llama-3.3-70b-instruct");

// The default profile, written out member by member.
RoutingProfile expectedDefault()
{
    RoutingProfile p;
    p.coding = kGpt41;
    p.security = kSonnet;
    p.reasoning = kOpus;
    p.vision = kFlash;
    p.cost = kGpt41Mini;
    p.performance = kFlash;
    p.confidence = kOpus;
    p.general = kLlama;
    return p;
}

RoutingProfile defaultWith(void (*change)(RoutingProfile &))
{
    RoutingProfile p = expectedDefault();
    change(p);
    return p;
}

void addCategoryRows()
{
    QTest::addColumn<RouteCategory>("category");
    QTest::newRow("coding") << RouteCategory::coding;
    QTest::newRow("security") << RouteCategory::security;
    QTest::newRow("reasoning") << RouteCategory::reasoning;
    QTest::newRow("vision") << RouteCategory::vision;
    QTest::newRow("cost") << RouteCategory::cost;
    QTest::newRow("performance") << RouteCategory::performance;
    QTest::newRow("confidence") << RouteCategory::confidence;
    QTest::newRow("general") << RouteCategory::general;
}

} // namespace

class TestRouting : public QObject
{
    Q_OBJECT

private slots:
    // ---- RouteMode ----

    void routeModeValues_data()
    {
        QTest::addColumn<RouteMode>("mode");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("title");
        QTest::newRow("auto") << RouteMode::auto_ << QStringLiteral("auto") << QStringLiteral("Auto");
        QTest::newRow("manual") << RouteMode::manual << QStringLiteral("manual") << QStringLiteral("Manual");
        // Sent as "compare", shown as "Judge".
        QTest::newRow("compare") << RouteMode::compare << QStringLiteral("compare") << QStringLiteral("Judge");
    }
    void routeModeValues()
    {
        QFETCH(RouteMode, mode);
        QFETCH(QString, raw);
        QFETCH(QString, title);
        QCOMPARE(qelt::rawValue(mode), raw);
        QCOMPARE(qelt::title(mode), title);
        QCOMPARE(qelt::routeModeFromRaw(raw), std::optional<RouteMode>(mode));
    }

    void routeModeFromRawRejects_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::newRow("title, not raw") << QStringLiteral("Judge");
        QTest::newRow("capitalised") << QStringLiteral("Auto");
        QTest::newRow("padded") << QStringLiteral(" manual");
        QTest::newRow("empty") << QStringLiteral("");
    }
    void routeModeFromRawRejects()
    {
        QFETCH(QString, raw);
        QCOMPARE(qelt::routeModeFromRaw(raw), std::nullopt);
    }

    void routeModeOrder()
    {
        const std::array<RouteMode, 3> expected{RouteMode::auto_, RouteMode::manual, RouteMode::compare};
        QVERIFY(qelt::kAllRouteModes == expected);
    }

    // ---- RouteCategory ----

    void routeCategoryValues_data()
    {
        QTest::addColumn<RouteCategory>("category");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("title");
        QTest::newRow("coding") << RouteCategory::coding << QStringLiteral("coding") << QStringLiteral("Coding");
        QTest::newRow("security") << RouteCategory::security << QStringLiteral("security") << QStringLiteral("Security");
        QTest::newRow("reasoning") << RouteCategory::reasoning << QStringLiteral("reasoning") << QStringLiteral("Reasoning");
        QTest::newRow("vision") << RouteCategory::vision << QStringLiteral("vision") << QStringLiteral("Vision");
        QTest::newRow("cost") << RouteCategory::cost << QStringLiteral("cost") << QStringLiteral("Cost");
        QTest::newRow("performance") << RouteCategory::performance << QStringLiteral("performance") << QStringLiteral("Performance");
        QTest::newRow("confidence") << RouteCategory::confidence << QStringLiteral("confidence") << QStringLiteral("Confidence");
        QTest::newRow("general") << RouteCategory::general << QStringLiteral("general") << QStringLiteral("General");
    }
    void routeCategoryValues()
    {
        QFETCH(RouteCategory, category);
        QFETCH(QString, raw);
        QFETCH(QString, title);
        QCOMPARE(qelt::rawValue(category), raw);
        QCOMPARE(qelt::title(category), title);
        QCOMPARE(qelt::routeCategoryFromRaw(raw), std::optional<RouteCategory>(category));
    }

    void routeCategoryFromRawIsExact_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::newRow("title case") << QStringLiteral("Coding");
        QTest::newRow("upper case") << QStringLiteral("VISION");
        QTest::newRow("leading space") << QStringLiteral(" coding");
        QTest::newRow("trailing space") << QStringLiteral("coding ");
        QTest::newRow("empty") << QStringLiteral("");
        QTest::newRow("unknown") << QStringLiteral("banking");
    }
    void routeCategoryFromRawIsExact()
    {
        QFETCH(QString, raw);
        QCOMPARE(qelt::routeCategoryFromRaw(raw), std::nullopt);
    }

    void routeCategoryOrder()
    {
        const std::array<RouteCategory, 8> expected{
            RouteCategory::coding, RouteCategory::security,    RouteCategory::reasoning,  RouteCategory::vision,
            RouteCategory::cost,   RouteCategory::performance, RouteCategory::confidence, RouteCategory::general};
        QVERIFY(qelt::kAllRouteCategories == expected);
    }

    // ---- RoutingProfile ----

    void defaultProfile_data()
    {
        QTest::addColumn<RouteCategory>("category");
        QTest::addColumn<QString>("model");
        QTest::newRow("coding") << RouteCategory::coding << QStringLiteral("openai/gpt-4.1");
        QTest::newRow("security") << RouteCategory::security << QStringLiteral("anthropic/claude-sonnet-4");
        QTest::newRow("reasoning") << RouteCategory::reasoning << QStringLiteral("anthropic/claude-opus-4");
        QTest::newRow("vision") << RouteCategory::vision << QStringLiteral("google/gemini-2.5-flash");
        QTest::newRow("cost") << RouteCategory::cost << QStringLiteral("openai/gpt-4.1-mini");
        QTest::newRow("performance") << RouteCategory::performance << QStringLiteral("google/gemini-2.5-flash");
        QTest::newRow("confidence") << RouteCategory::confidence << QStringLiteral("anthropic/claude-opus-4");
        QTest::newRow("general") << RouteCategory::general << QStringLiteral("meta-llama/llama-3.3-70b-instruct");
    }
    void defaultProfile()
    {
        QFETCH(RouteCategory, category);
        QFETCH(QString, model);
        QCOMPARE(RoutingProfile::defaultProfile().model(category), model);
    }

    void recommendations_data()
    {
        QTest::addColumn<RouteCategory>("category");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("coding") << RouteCategory::coding << QStringList{kGpt41, kSonnet, kFlash};
        QTest::newRow("security") << RouteCategory::security << QStringList{kSonnet, kOpus, kGpt41};
        QTest::newRow("reasoning") << RouteCategory::reasoning << QStringList{kOpus, kGpt41, kSonnet};
        QTest::newRow("vision") << RouteCategory::vision << QStringList{kFlash, kGpt41, kSonnet};
        QTest::newRow("cost") << RouteCategory::cost << QStringList{kGpt41Mini, kLlama, kFlash};
        QTest::newRow("performance") << RouteCategory::performance << QStringList{kFlash, kGpt41Mini, kLlama};
        QTest::newRow("confidence") << RouteCategory::confidence << QStringList{kOpus, kSonnet, kGpt41};
        QTest::newRow("general") << RouteCategory::general << QStringList{kLlama, kGpt41Mini, kGpt41};
    }
    void recommendations()
    {
        QFETCH(RouteCategory, category);
        QFETCH(QStringList, expected);
        const QStringList recommended = RoutingProfile::recommendations(category);
        QCOMPARE(recommended, expected);
        QCOMPARE(recommended.first(), RoutingProfile::defaultProfile().model(category));
    }

    void selectedModelsOfDefault()
    {
        QCOMPARE(RoutingProfile::defaultProfile(), expectedDefault());
        QCOMPARE(RoutingProfile::defaultProfile().selectedModels(),
                 (QStringList{kOpus, kSonnet, kFlash, kLlama, kGpt41, kGpt41Mini}));
    }

    void setModelChangesOneCategory_data() { addCategoryRows(); }
    void setModelChangesOneCategory()
    {
        QFETCH(RouteCategory, category);
        RoutingProfile profile = RoutingProfile::defaultProfile();
        profile.setModel(QStringLiteral("x-ai/grok-4"), category);
        for (const RouteCategory other : qelt::kAllRouteCategories) {
            const QString expected = other == category ? QStringLiteral("x-ai/grok-4") : expectedDefault().model(other);
            QCOMPARE(profile.model(other), expected);
        }
    }

    void setModelKeepsEmptyId()
    {
        RoutingProfile profile = RoutingProfile::defaultProfile();
        profile.setModel(QString(), RouteCategory::coding);
        QVERIFY(profile.model(RouteCategory::coding).isEmpty());
        QCOMPARE(profile.coding, QString());
        // gpt-4.1 was only the coding model, so it leaves the list; the empty text joins it.
        QCOMPARE(profile.selectedModels(), (QStringList{QStringLiteral(""), kOpus, kSonnet, kFlash, kLlama, kGpt41Mini}));
    }

    void storedDecoding_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<RoutingProfile>("expected");

        QTest::newRow("empty object") << QByteArray("{}") << true << expectedDefault();
        QTest::newRow("only coding") << QByteArray("{\"coding\":\"x-ai/grok-4\"}") << true
                                     << defaultWith([](RoutingProfile &p) { p.coding = QStringLiteral("x-ai/grok-4"); });
        QTest::newRow("only general") << QByteArray("{\"general\":\"x-ai/grok-4\"}") << true
                                      << defaultWith([](RoutingProfile &p) { p.general = QStringLiteral("x-ai/grok-4"); });
        QTest::newRow("null vision") << QByteArray("{\"vision\":null,\"cost\":\"c/cheap\"}") << true
                                     << defaultWith([](RoutingProfile &p) { p.cost = QStringLiteral("c/cheap"); });
        QTest::newRow("empty id kept") << QByteArray("{\"vision\":\"\"}") << true
                                       << defaultWith([](RoutingProfile &p) { p.vision = QString(); });
        QTest::newRow("ninth key ignored") << QByteArray("{\"coding\":\"a/b\",\"translation\":\"t/t\"}") << true
                                           << defaultWith([](RoutingProfile &p) { p.coding = QStringLiteral("a/b"); });
        QTest::newRow("number for vision") << QByteArray("{\"coding\":\"a/b\",\"vision\":5}") << false << RoutingProfile();
        QTest::newRow("object for general") << QByteArray("{\"general\":{}}") << false << RoutingProfile();
        QTest::newRow("array body") << QByteArray("[]") << false << RoutingProfile();
        QTest::newRow("not JSON") << QByteArray("coding=a") << false << RoutingProfile();
        // A lenient reader must still not turn a scalar into the default profile.
        QTest::newRow("scalar body") << QByteArray("42") << false << RoutingProfile();
    }
    void storedDecoding()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(RoutingProfile, expected);
        const auto decoded = json::decodeAs<RoutingProfile>(body);
        if (!ok) {
            QVERIFY(!decoded.ok());
            QCOMPARE(decoded.error().kind, Error::Kind::Decoding);
            return;
        }
        QVERIFY2(decoded.ok(), qPrintable(decoded.ok() ? QString() : decoded.error().text));
        QCOMPARE(*decoded, expected);
    }

    void storedFailureNamesKey()
    {
        const auto decoded = json::decodeAs<RoutingProfile>(QByteArray("{\"vision\":5}"));
        QVERIFY(!decoded.ok());
        QVERIFY2(decoded.error().text.startsWith(QStringLiteral("vision:")), qPrintable(decoded.error().text));
    }

    void toJsonWritesExactlyEightStrings()
    {
        const auto decoded = json::decodeAs<RoutingProfile>(QByteArray("{\"coding\":\"a/b\",\"translation\":\"t/t\"}"));
        QVERIFY(decoded.ok());
        const QJsonObject object = decoded->toJson();
        const QJsonObject expected{
            {QStringLiteral("coding"), QStringLiteral("a/b")},       {QStringLiteral("security"), kSonnet}, {QStringLiteral("reasoning"), kOpus},
            {QStringLiteral("vision"), kFlash},          {QStringLiteral("cost"), kGpt41Mini},  {QStringLiteral("performance"), kFlash},
            {QStringLiteral("confidence"), kOpus},       {QStringLiteral("general"), kLlama},
        };
        QCOMPARE(object.size(), 8);
        QVERIFY(!object.contains(QStringLiteral("translation")));
        for (auto it = object.begin(); it != object.end(); ++it)
            QVERIFY2(it->isString(), qPrintable(it.key()));
        QCOMPARE(object, expected);

        // Written and read back, the profile is unchanged.
        const auto again = json::decodeAs<RoutingProfile>(QJsonValue(object));
        QVERIFY(again.ok());
        QCOMPARE(*again, *decoded);
    }

    // ---- APIRoutingProfile ----

    void apiProfileCopiesEveryCategory()
    {
        RoutingProfile profile;
        profile.coding = QStringLiteral("p/coding");
        profile.security = QStringLiteral("p/security");
        profile.reasoning = QStringLiteral("p/reasoning");
        profile.vision = QStringLiteral("p/vision");
        profile.cost = QStringLiteral("p/cost");
        profile.performance = QStringLiteral("p/performance");
        profile.confidence = QStringLiteral("p/confidence");
        profile.general = QStringLiteral("p/general");

        const qelt::APIRoutingProfile api = profile.toAPI();
        QCOMPARE(api.coding, QStringLiteral("p/coding"));
        QCOMPARE(api.security, QStringLiteral("p/security"));
        QCOMPARE(api.reasoning, QStringLiteral("p/reasoning"));
        QCOMPARE(api.vision, QStringLiteral("p/vision"));
        QCOMPARE(api.cost, QStringLiteral("p/cost"));
        QCOMPARE(api.performance, QStringLiteral("p/performance"));
        QCOMPARE(api.confidence, QStringLiteral("p/confidence"));
        QCOMPARE(api.general, QStringLiteral("p/general"));
        QCOMPARE(api.toJson(), profile.toJson());
    }

    void apiProfileRequiresEveryCategory()
    {
        QJsonObject object = RoutingProfile::defaultProfile().toJson();
        object.remove(QStringLiteral("general"));

        const auto api = json::decodeAs<qelt::APIRoutingProfile>(QJsonValue(object));
        QVERIFY(!api.ok());
        QCOMPARE(api.error().kind, Error::Kind::Decoding);
        QVERIFY2(api.error().text.startsWith(QStringLiteral("general:")), qPrintable(api.error().text));

        const auto stored = json::decodeAs<RoutingProfile>(QJsonValue(object));
        QVERIFY(stored.ok());
        QCOMPARE(stored->general, kLlama);
    }
};

QTEST_GUILESS_MAIN(TestRouting)
#include "tst_routing.moc"
