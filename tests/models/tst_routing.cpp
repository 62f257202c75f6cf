#include "services/wire/RouteCategory.h"
#include "services/wire/RouteMode.h"
#include "models/RoutingProfile.h"
#include "services/wire/RoutingProfileWire.h"

#include <QJsonDocument>
#include <QtTest>

using qelt::Error;
using qelt::RouteCategory;
using qelt::RouteMode;
using qelt::RoutingProfile;
namespace json = qelt::json;

Q_DECLARE_METATYPE(RouteCategory)
Q_DECLARE_METATYPE(RouteMode)
Q_DECLARE_METATYPE(RoutingProfile)

namespace {

const QString kGpt41 = u"openai/gpt-4.1"_qs;
const QString kGpt41Mini = u"openai/gpt-4.1-mini"_qs;
const QString kSonnet = u"anthropic/claude-sonnet-4"_qs;
const QString kOpus = u"anthropic/claude-opus-4"_qs;
const QString kFlash = u"google/gemini-2.5-flash"_qs;
const QString kLlama = u"meta-llama/llama-3.3-70b-instruct"_qs;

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
        QTest::newRow("auto") << RouteMode::auto_ << u"auto"_qs << u"Auto"_qs;
        QTest::newRow("manual") << RouteMode::manual << u"manual"_qs << u"Manual"_qs;
        // Sent as "compare", shown as "Judge".
        QTest::newRow("compare") << RouteMode::compare << u"compare"_qs << u"Judge"_qs;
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
        QTest::newRow("title, not raw") << u"Judge"_qs;
        QTest::newRow("capitalised") << u"Auto"_qs;
        QTest::newRow("padded") << u" manual"_qs;
        QTest::newRow("empty") << u""_qs;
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
        QTest::newRow("coding") << RouteCategory::coding << u"coding"_qs << u"Coding"_qs;
        QTest::newRow("security") << RouteCategory::security << u"security"_qs << u"Security"_qs;
        QTest::newRow("reasoning") << RouteCategory::reasoning << u"reasoning"_qs << u"Reasoning"_qs;
        QTest::newRow("vision") << RouteCategory::vision << u"vision"_qs << u"Vision"_qs;
        QTest::newRow("cost") << RouteCategory::cost << u"cost"_qs << u"Cost"_qs;
        QTest::newRow("performance") << RouteCategory::performance << u"performance"_qs << u"Performance"_qs;
        QTest::newRow("confidence") << RouteCategory::confidence << u"confidence"_qs << u"Confidence"_qs;
        QTest::newRow("general") << RouteCategory::general << u"general"_qs << u"General"_qs;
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
        QTest::newRow("title case") << u"Coding"_qs;
        QTest::newRow("upper case") << u"VISION"_qs;
        QTest::newRow("leading space") << u" coding"_qs;
        QTest::newRow("trailing space") << u"coding "_qs;
        QTest::newRow("empty") << u""_qs;
        QTest::newRow("unknown") << u"banking"_qs;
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
        QTest::newRow("coding") << RouteCategory::coding << u"openai/gpt-4.1"_qs;
        QTest::newRow("security") << RouteCategory::security << u"anthropic/claude-sonnet-4"_qs;
        QTest::newRow("reasoning") << RouteCategory::reasoning << u"anthropic/claude-opus-4"_qs;
        QTest::newRow("vision") << RouteCategory::vision << u"google/gemini-2.5-flash"_qs;
        QTest::newRow("cost") << RouteCategory::cost << u"openai/gpt-4.1-mini"_qs;
        QTest::newRow("performance") << RouteCategory::performance << u"google/gemini-2.5-flash"_qs;
        QTest::newRow("confidence") << RouteCategory::confidence << u"anthropic/claude-opus-4"_qs;
        QTest::newRow("general") << RouteCategory::general << u"meta-llama/llama-3.3-70b-instruct"_qs;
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
        profile.setModel(u"x-ai/grok-4"_qs, category);
        for (const RouteCategory other : qelt::kAllRouteCategories) {
            const QString expected = other == category ? u"x-ai/grok-4"_qs : expectedDefault().model(other);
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
        QCOMPARE(profile.selectedModels(), (QStringList{u""_qs, kOpus, kSonnet, kFlash, kLlama, kGpt41Mini}));
    }

    void storedDecoding_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<RoutingProfile>("expected");

        QTest::newRow("empty object") << QByteArray("{}") << true << expectedDefault();
        QTest::newRow("only coding") << QByteArray("{\"coding\":\"x-ai/grok-4\"}") << true
                                     << defaultWith([](RoutingProfile &p) { p.coding = u"x-ai/grok-4"_qs; });
        QTest::newRow("only general") << QByteArray("{\"general\":\"x-ai/grok-4\"}") << true
                                      << defaultWith([](RoutingProfile &p) { p.general = u"x-ai/grok-4"_qs; });
        QTest::newRow("null vision") << QByteArray("{\"vision\":null,\"cost\":\"c/cheap\"}") << true
                                     << defaultWith([](RoutingProfile &p) { p.cost = u"c/cheap"_qs; });
        QTest::newRow("empty id kept") << QByteArray("{\"vision\":\"\"}") << true
                                       << defaultWith([](RoutingProfile &p) { p.vision = QString(); });
        QTest::newRow("ninth key ignored") << QByteArray("{\"coding\":\"a/b\",\"translation\":\"t/t\"}") << true
                                           << defaultWith([](RoutingProfile &p) { p.coding = u"a/b"_qs; });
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
        QVERIFY2(decoded.error().text.startsWith(u"vision:"_qs), qPrintable(decoded.error().text));
    }

    void toJsonWritesExactlyEightStrings()
    {
        const auto decoded = json::decodeAs<RoutingProfile>(QByteArray("{\"coding\":\"a/b\",\"translation\":\"t/t\"}"));
        QVERIFY(decoded.ok());
        const QJsonObject object = decoded->toJson();
        const QJsonObject expected{
            {u"coding"_qs, u"a/b"_qs},       {u"security"_qs, kSonnet}, {u"reasoning"_qs, kOpus},
            {u"vision"_qs, kFlash},          {u"cost"_qs, kGpt41Mini},  {u"performance"_qs, kFlash},
            {u"confidence"_qs, kOpus},       {u"general"_qs, kLlama},
        };
        QCOMPARE(object.size(), 8);
        QVERIFY(!object.contains(u"translation"_qs));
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
        profile.coding = u"p/coding"_qs;
        profile.security = u"p/security"_qs;
        profile.reasoning = u"p/reasoning"_qs;
        profile.vision = u"p/vision"_qs;
        profile.cost = u"p/cost"_qs;
        profile.performance = u"p/performance"_qs;
        profile.confidence = u"p/confidence"_qs;
        profile.general = u"p/general"_qs;

        const qelt::APIRoutingProfile api = profile.toAPI();
        QCOMPARE(api.coding, u"p/coding"_qs);
        QCOMPARE(api.security, u"p/security"_qs);
        QCOMPARE(api.reasoning, u"p/reasoning"_qs);
        QCOMPARE(api.vision, u"p/vision"_qs);
        QCOMPARE(api.cost, u"p/cost"_qs);
        QCOMPARE(api.performance, u"p/performance"_qs);
        QCOMPARE(api.confidence, u"p/confidence"_qs);
        QCOMPARE(api.general, u"p/general"_qs);
        QCOMPARE(api.toJson(), profile.toJson());
    }

    void apiProfileRequiresEveryCategory()
    {
        QJsonObject object = RoutingProfile::defaultProfile().toJson();
        object.remove(u"general"_qs);

        const auto api = json::decodeAs<qelt::APIRoutingProfile>(QJsonValue(object));
        QVERIFY(!api.ok());
        QCOMPARE(api.error().kind, Error::Kind::Decoding);
        QVERIFY2(api.error().text.startsWith(u"general:"_qs), qPrintable(api.error().text));

        const auto stored = json::decodeAs<RoutingProfile>(QJsonValue(object));
        QVERIFY(stored.ok());
        QCOMPARE(stored->general, kLlama);
    }
};

QTEST_GUILESS_MAIN(TestRouting)
#include "tst_routing.moc"
