#include "services/wire/CatalogWire.h"
#include "services/wire/ChatWire.h"
#include "services/wire/HealthWire.h"
#include "services/wire/JudgeWire.h"
#include "services/wire/LearningStoreWire.h"
#include "services/wire/PreviewWire.h"
#include "services/wire/ProbeWire.h"
#include "services/wire/ProviderWire.h"
#include "services/wire/SessionWire.h"
#include "support/TreePaths.h"
#include "support/WireRecordTable.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>

using qelt::Error;
using qelt::Result;
using qelt::RouteCategory;
namespace json = qelt::json;
using qelt::test::describe;

namespace {

// Decodes a reply body, then checks that encoding and decoding it again
// changes nothing, so what the client keeps is what the gateway sent.
template<typename T>
Result<T> decodeStable(const QByteArray &body)
{
    const Result<T> first = json::decodeAs<T>(body);
    if (!first)
        return first;
    const auto encoded = json::encodeObject(*first);
    if (!encoded)
        return encoded.error();
    const Result<T> second = json::decodeAs<T>(QJsonValue(*encoded));
    if (!second)
        return second;
    if (!(*second == *first))
        return Error::generic(QStringLiteral("the record changed on a second trip"));
    return first;
}

template<typename T>
Result<QList<T>> decodeListStable(const QByteArray &body)
{
    const Result<QList<T>> first = json::decodeListAs<T>(body);
    if (!first)
        return first;
    const auto second = json::decode(QJsonValue(json::arrayOf(*first)), [](const json::In &in) { return in.records<T>(); });
    if (!second)
        return second;
    if (!(*second == *first))
        return Error::generic(QStringLiteral("the list changed on a second trip"));
    return first;
}

using Check = std::function<void(const QByteArray &)>;

struct Fixture
{
    QString file;
    Check check;
};

const QList<Fixture> &fixtures()
{
    static const QList<Fixture> table{
        {QStringLiteral("health.json"),
         [](const QByteArray &body) {
             const auto health = decodeStable<qelt::HealthResponse>(body);
             QVERIFY2(health.ok(), describe(health));
             QCOMPARE(health->status, QStringLiteral("ok"));
             QCOMPARE(health->chatProvider, std::optional<QString>(QStringLiteral("openrouter")));
             QCOMPARE(health->openrouterConfigured, std::optional<bool>(true));
         }},
        {QStringLiteral("limits.json"),
         [](const QByteArray &body) {
             const auto limits = decodeStable<qelt::ContextLimitsDTO>(body);
             QVERIFY2(limits.ok(), describe(limits));
             QCOMPARE(limits->maxTotalChars, 400000);
             QCOMPARE(limits->maxMessageChars, 120000);
             QCOMPARE(limits->cacheTokenThreshold, 1024);
         }},
        {QStringLiteral("chat_response.json"),
         [](const QByteArray &body) {
             const auto reply = decodeStable<qelt::ChatResponseDTO>(body);
             QVERIFY2(reply.ok(), describe(reply));
             QCOMPARE(reply->message.role, QStringLiteral("assistant"));
             QVERIFY(reply->message.content.contains(QStringLiteral("\"SELECT * FROM users WHERE name = %s\"")));
             QVERIFY(reply->message.content.contains(QStringLiteral("```python\n")));
             QCOMPARE(reply->routeCategory, RouteCategory::security);
             QCOMPARE(reply->inputTokens, 184);
             QCOMPARE(reply->costUsd, 0.001992);
         }},
        {QStringLiteral("sessions.json"),
         [](const QByteArray &body) {
             const auto sessions = decodeListStable<qelt::SessionSummaryDTO>(body);
             QVERIFY2(sessions.ok(), describe(sessions));
             QCOMPARE(sessions->size(), 3);
             QCOMPARE(sessions->at(1).title, QStringLiteral("Port scan of the lab network"));
             QCOMPARE(sessions->at(1).messageCount, 12);
             QCOMPARE(sessions->at(2).title, QStringLiteral(""));
             QCOMPARE(sessions->at(0).updatedAt, QStringLiteral("2025-05-04T09:12:41.512034+00:00"));
         }},
        {QStringLiteral("session_detail.json"),
         [](const QByteArray &body) {
             const auto session = decodeStable<qelt::SessionDetailDTO>(body);
             QVERIFY2(session.ok(), describe(session));
             QCOMPARE(session->messages.size(), 3);
             QCOMPARE(session->messages.at(0).role, QStringLiteral("system"));
             QVERIFY(session->messages.at(1).content.endsWith(QStringLiteral("'\" + name + \"'")));
         }},
        {QStringLiteral("probe_response.json"),
         [](const QByteArray &body) {
             const auto probe = decodeStable<qelt::ProbeResponseDTO>(body);
             QVERIFY2(probe.ok(), describe(probe));
             QCOMPARE(probe->results.size(), 3);
             QCOMPARE(probe->results.at(0).error, std::nullopt); // sent as null
             QCOMPARE(probe->results.at(1).latencyMs, 655);
             QCOMPARE(probe->results.at(2).error, std::optional<QString>(QStringLiteral("HTTP 429: rate limited")));
         }},
        {QStringLiteral("preview_response.json"),
         [](const QByteArray &body) {
             const auto preview = decodeStable<qelt::PreviewResponse>(body);
             QVERIFY2(preview.ok(), describe(preview));
             QCOMPARE(preview->classification.primary, RouteCategory::security);
             QCOMPARE(preview->classification.secondary, QList<RouteCategory>{RouteCategory::coding});
             QCOMPARE(preview->grade.clarity, 7.0); // a whole number where a number is expected
             QCOMPARE(preview->alternatives.size(), 2);
             QCOMPARE(preview->routes.size(), 2);
             QVERIFY(preview->routes.at(0).breakdown.has_value());
             QCOMPARE(preview->routes.at(0).breakdown->categoryFit, 0.95);
             QCOMPARE(preview->routes.at(1).breakdown, std::nullopt);
             QCOMPARE(preview->routes.at(1).categoryFit, RouteCategory::coding);
             QCOMPARE(preview->cache.estimatedSavingsPct, std::nullopt);
             QCOMPARE(preview->recommendedModel, QStringLiteral("anthropic/claude-sonnet-4"));
             QCOMPARE(preview->routeMode, qelt::RouteMode::auto_);
             QCOMPARE(preview->userOverride->classificationId, QStringLiteral("cls-5d41402a"));
         }},
        {QStringLiteral("compare_response.json"),
         [](const QByteArray &body) {
             const auto compare = decodeStable<qelt::CompareResponseDTO>(body);
             QVERIFY2(compare.ok(), describe(compare));
             QCOMPARE(compare->results.size(), 3);
             QCOMPARE(compare->results.at(0).id(), QStringLiteral("openai/gpt-4.1-1840-312-95"));
             QCOMPARE(compare->results.at(0).error, std::nullopt);
             QCOMPARE(compare->results.at(0).suggestedCategory, std::optional<RouteCategory>(RouteCategory::security));
             QCOMPARE(compare->results.at(1).cached, true);
             QCOMPARE(compare->results.at(1).costUsd, 0.0);
             QCOMPARE(compare->results.at(2).error, std::optional<QString>(QStringLiteral("HTTP 502 from the provider")));
             QCOMPARE(compare->routeCategory, RouteCategory::security);
         }},
        {QStringLiteral("prefer_response.json"),
         [](const QByteArray &body) {
             const auto prefer = decodeStable<qelt::PreferResponseDTO>(body);
             QVERIFY2(prefer.ok(), describe(prefer));
             QVERIFY(prefer->ok);
             QCOMPARE(prefer->category, QStringLiteral("security"));
             QCOMPARE(prefer->categoryWins, std::optional<qint64>(4));
             QCOMPARE(prefer->fingerprintWins, std::optional<qint64>(1));
         }},
        {QStringLiteral("preferences_snapshot.json"),
         [](const QByteArray &body) {
             const auto snapshot = decodeStable<qelt::PreferencesSnapshotDTO>(body);
             QVERIFY2(snapshot.ok(), describe(snapshot));
             QCOMPARE(snapshot->classifications.size(), 2);
             QCOMPARE(snapshot->classifications.at(1).accuracy, std::nullopt);
             QCOMPARE(snapshot->classifications.at(1).createdAt, std::nullopt);
             QCOMPARE(snapshot->classifications.at(1).categoryOverridden, true);
             QCOMPARE(snapshot->categoryWins->value(QStringLiteral("security")).value(QStringLiteral("anthropic/claude-sonnet-4")), 4);
             QCOMPARE(snapshot->fingerprintWins->size(), 1);
         }},
        {QStringLiteral("store_records.json"),
         [](const QByteArray &body) {
             const auto records = decodeListStable<qelt::StoreRecordDTO>(body);
             QVERIFY2(records.ok(), describe(records));
             QCOMPARE(records->size(), 3);
             QCOMPARE(records->at(0).kind, QStringLiteral("exchange"));
             QCOMPARE(records->at(0).outputTokens, std::optional<qint64>(96));
             QCOMPARE(records->at(1).accuracy, std::optional<double>(0.8));
             QCOMPARE(records->at(2).category, std::nullopt);
             QCOMPARE(records->at(2).sessionId, std::nullopt);
         }},
        {QStringLiteral("store_stats.json"),
         [](const QByteArray &body) {
             const auto stats = decodeStable<qelt::StoreStatsDTO>(body);
             QVERIFY2(stats.ok(), describe(stats));
             QCOMPARE(stats->retention, 500);
             QCOMPARE(stats->counts.value(QStringLiteral("exchange")), 318);
             QCOMPARE(stats->total, 377);
         }},
        {QStringLiteral("store_status.json"),
         [](const QByteArray &body) {
             const auto status = decodeStable<qelt::StoreStatusDTO>(body);
             QVERIFY2(status.ok(), describe(status));
             QVERIFY(status->ready);
             QCOMPARE(status->engine, QStringLiteral("sqlite"));
             QCOMPARE(status->sizeBytes, 1572864);
             QCOMPARE(status->sizeLabel(), QStringLiteral("1.50 MB"));
             QCOMPARE(status->counts.size(), 3);
         }},
        {QStringLiteral("store_delete_all.json"),
         [](const QByteArray &body) {
             const auto deleted = decodeStable<qelt::StoreDeleteAllResponseDTO>(body);
             QVERIFY2(deleted.ok(), describe(deleted));
             QVERIFY(deleted->ok);
             QCOMPARE(deleted->deleted.value(QStringLiteral("evaluations")), 17);
         }},
        {QStringLiteral("openrouter_key_status.json"),
         [](const QByteArray &body) {
             const auto key = decodeStable<qelt::OpenRouterKeyStatusDTO>(body);
             QVERIFY2(key.ok(), describe(key));
             QVERIFY(key->configured);
             QCOMPARE(key->maskedKey, QStringLiteral("sk-or-v1-\u20267f3a"));
         }},
        {QStringLiteral("openrouter_connection_status.json"),
         [](const QByteArray &body) {
             const auto status = decodeStable<qelt::OpenRouterConnectionStatusDTO>(body);
             QVERIFY2(status.ok(), describe(status));
             QCOMPARE(status->latencyMs, std::optional<qint64>(284));
             QCOMPARE(status->checkedAt, std::optional<QString>(QStringLiteral("2025-05-04T09:14:07+00:00")));
             QCOMPARE(status->creditsRemaining, std::optional<double>(17.42));
         }},
        {QStringLiteral("mcp_check_response.json"),
         [](const QByteArray &body) {
             const auto check = decodeStable<qelt::MCPCheckResponseDTO>(body);
             QVERIFY2(check.ok(), describe(check));
             QCOMPARE(check->toolsCount, std::optional<qint64>(3));
             QCOMPARE(check->toolNames->value(2), QStringLiteral("os_fingerprint"));
             QCOMPARE(check->checkedAt, std::optional<double>(1746350047.318));
         }},
        {QStringLiteral("model_pricing.json"),
         [](const QByteArray &body) {
             const auto pricing = decodeStable<qelt::ModelPricingResponseDTO>(body);
             QVERIFY2(pricing.ok(), describe(pricing));
             QCOMPARE(pricing->models.size(), 5);
             QCOMPARE(pricing->models.at(0).webSearchPerRequest, std::optional<double>(0.01));
             QCOMPARE(pricing->models.at(2).webSearchPerRequest, std::nullopt);
             QCOMPARE(pricing->models.at(3).source, QStringLiteral("fallback"));
             QCOMPARE(pricing->models.at(4).promptPer1k, 0.0);
             QCOMPARE(pricing->refreshed, std::optional<bool>(false));
         }},
        {QStringLiteral("catalog.json"),
         [](const QByteArray &body) {
             const auto catalog = decodeStable<qelt::OpenRouterCatalogResponseDTO>(body);
             QVERIFY2(catalog.ok(), describe(catalog));
             QCOMPARE(catalog->models.size(), 5);
             QCOMPARE(catalog->count, 5);
             QCOMPARE(catalog->models.at(0).acceptsImageInput(), std::optional<bool>(true));
             QCOMPARE(catalog->models.at(0).emitsImageOutput(), std::optional<bool>(false));
             QCOMPARE(catalog->models.at(1).emitsImageOutput(), std::optional<bool>(true));
             QCOMPARE(catalog->models.at(3).acceptsImageInput(), std::optional<bool>(false));
             QCOMPARE(catalog->models.at(4).acceptsImageInput(), std::nullopt);
             QCOMPARE(catalog->models.at(4).contextLength, std::nullopt);
         }},
        {QStringLiteral("catalog_rules.json"),
         [](const QByteArray &body) {
             const auto catalog = decodeStable<qelt::OpenRouterCatalogResponseDTO>(body);
             QVERIFY2(catalog.ok(), describe(catalog));
             QCOMPARE(catalog->models.size(), 18);
             QCOMPARE(catalog->models.at(5).acceptsImageInput(), std::optional<bool>(true));
             QCOMPARE(catalog->models.at(6).acceptsImageInput(), std::nullopt);
             QCOMPARE(catalog->models.at(7).acceptsImageInput(), std::nullopt);
             QCOMPARE(catalog->models.at(10).promptPer1k, -0.0005);
         }},
        {QStringLiteral("rankings_weekly.json"),
         [](const QByteArray &body) {
             const auto rankings = decodeStable<qelt::OpenRouterWeeklyRankingsResponseDTO>(body);
             QVERIFY2(rankings.ok(), describe(rankings));
             QCOMPARE(rankings->models.size(), 4);
             QCOMPARE(rankings->models.at(2).rank, 3);
             QCOMPARE(rankings->models.at(2).promptPer1k, std::nullopt);
             QCOMPARE(rankings->period, std::optional<QString>(QStringLiteral("week")));
         }},
    };
    return table;
}

QString fixturesDir()
{
    return qelt::test::fixturesDir();
}

} // namespace

class TestWireFixtures : public QObject
{
    Q_OBJECT

private slots:
    void everyFixtureIsChecked()
    {
        QStringList listed;
        for (const Fixture &fixture : fixtures())
            listed << fixture.file;
        listed.sort();
        QStringList present = QDir(fixturesDir()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        QCOMPARE(present, listed);
    }

    void fixtureDecodes_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < fixtures().size(); ++i)
            QTest::newRow(qPrintable(fixtures().at(i).file)) << i;
    }
    void fixtureDecodes()
    {
        QFETCH(int, index);
        const Fixture &fixture = fixtures().at(index);
        QFile file(fixturesDir() + u'/' + fixture.file);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
        fixture.check(file.readAll());
    }
};

QTEST_GUILESS_MAIN(TestWireFixtures)
#include "tst_wirefixtures.moc"
