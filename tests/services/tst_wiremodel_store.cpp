#include "models/RoutingProfile.h"
#include "services/wire/JudgeWire.h"
#include "services/wire/LearningStoreWire.h"
#include "support/WireRecordTable.h"

#include <QLocale>
#include <QTest>

#include <limits>

using qelt::Result;
using qelt::RouteCategory;
namespace json = qelt::json;
using qelt::test::compact;
using qelt::test::describe;
using qelt::test::IntegerKey;
using qelt::test::Received;
using qelt::test::roundTripOf;
using qelt::test::sorted;
using qelt::test::sortedKeys;
using qelt::test::verifyDecodesTo;
using qelt::test::verifyDecodingFailure;
using qelt::test::verifyEncodingFailure;
using qelt::test::withValueAt;

Q_DECLARE_METATYPE(qelt::RouteCategory)
Q_DECLARE_METATYPE(qelt::CompareResultDTO)

namespace {

QJsonObject compareResultSample()
{
    return {{QStringLiteral("model"), QStringLiteral("openai/gpt-4.1")},
            {QStringLiteral("content"), QStringLiteral("Ports 22 and 443 are open; 443 serves nginx 1.24.")},
            {QStringLiteral("cached"), true},
            {QStringLiteral("error"), QStringLiteral("stopped at the output token limit")},
            {QStringLiteral("input_tokens"), 312},
            {QStringLiteral("output_tokens"), 95},
            {QStringLiteral("cost_usd"), 0.00138},
            {QStringLiteral("latency_ms"), 1840},
            {QStringLiteral("probe_latency_ms"), 220},
            {QStringLiteral("suggested_category"), QStringLiteral("security")},
            {QStringLiteral("category_confidence"), 0.74}};
}

QJsonObject secondCompareResult()
{
    return {{QStringLiteral("model"), QStringLiteral("anthropic/claude-sonnet-4")},
            {QStringLiteral("content"), QStringLiteral("Two services answer: SSH on 22 and HTTPS on 443.")},
            {QStringLiteral("cached"), false},
            {QStringLiteral("input_tokens"), 305},
            {QStringLiteral("output_tokens"), 141},
            {QStringLiteral("cost_usd"), 0.00303},
            {QStringLiteral("latency_ms"), 2210}};
}

QJsonObject compareResponseSample()
{
    return {{QStringLiteral("results"), QJsonArray{compareResultSample(), secondCompareResult()}},
            {QStringLiteral("session_id"), QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff")},
            {QStringLiteral("route_category"), QStringLiteral("coding")}};
}

QJsonObject preferResponseSample()
{
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("category"), QStringLiteral("security")},
            {QStringLiteral("fingerprint"), QStringLiteral("fp-9c1e77")},
            {QStringLiteral("model"), QStringLiteral("anthropic/claude-sonnet-4")},
            {QStringLiteral("accuracy"), 0.8},
            {QStringLiteral("category_wins"), 7},
            {QStringLiteral("fingerprint_wins"), 2},
            {QStringLiteral("classification_id"), QStringLiteral("cls-42")},
            {QStringLiteral("category_overridden"), false}};
}

QJsonObject classificationRecordSample()
{
    return {{QStringLiteral("id"), QStringLiteral("cls-42")},
            {QStringLiteral("prompt"), QStringLiteral("Scan 10.0.0.1 for open ports and list service versions")},
            {QStringLiteral("fingerprint"), QStringLiteral("fp-9c1e77")},
            {QStringLiteral("category"), QStringLiteral("reasoning")},
            {QStringLiteral("model"), QStringLiteral("openai/o3")},
            {QStringLiteral("accuracy"), 0.6},
            {QStringLiteral("prompt_snippet"), QStringLiteral("Scan 10.0.0.1 for open")},
            {QStringLiteral("category_overridden"), true},
            {QStringLiteral("created_at"), QStringLiteral("2025-05-01T10:00:00Z")},
            {QStringLiteral("updated_at"), QStringLiteral("2025-05-03T08:15:00Z")}};
}

QJsonObject winsSample()
{
    return {{QStringLiteral("security"), QJsonObject{{QStringLiteral("anthropic/claude-sonnet-4"), 5}, {QStringLiteral("openai/gpt-4.1"), 2}}},
            {QStringLiteral("coding"), QJsonObject{{QStringLiteral("openai/gpt-4.1"), 11}}}};
}

QJsonObject snapshotSample()
{
    return {{QStringLiteral("classifications"), QJsonArray{classificationRecordSample()}},
            {QStringLiteral("category_wins"), winsSample()},
            {QStringLiteral("fingerprint_wins"), QJsonObject{{QStringLiteral("fp-9c1e77"), QJsonObject{{QStringLiteral("openai/o3"), 3}}}}}};
}

QJsonObject storeRecordSample()
{
    return {{QStringLiteral("id"), QStringLiteral("rec-7")},
            {QStringLiteral("kind"), QStringLiteral("exchange")},
            {QStringLiteral("fingerprint"), QStringLiteral("fp-1a2b")},
            {QStringLiteral("category"), QStringLiteral("coding")},
            {QStringLiteral("model"), QStringLiteral("openai/gpt-4.1")},
            {QStringLiteral("accuracy"), 0.95},
            {QStringLiteral("cached"), false},
            {QStringLiteral("prompt_snippet"), QStringLiteral("Write a parser for")},
            {QStringLiteral("category_overridden"), true},
            {QStringLiteral("cost_usd"), 0.0042},
            {QStringLiteral("input_tokens"), 1200},
            {QStringLiteral("output_tokens"), 350},
            {QStringLiteral("session_id"), QStringLiteral("7a1c0b2e-0000-4000-8000-000000000001")},
            {QStringLiteral("created_at"), QStringLiteral("2025-05-04T09:00:00Z")},
            {QStringLiteral("updated_at"), QStringLiteral("2025-05-04T09:00:05Z")}};
}

QJsonObject statsSample()
{
    return {{QStringLiteral("retention"), 500},
            {QStringLiteral("counts"), QJsonObject{{QStringLiteral("classification"), 40}, {QStringLiteral("exchange"), 120}, {QStringLiteral("evaluation"), 9}}},
            {QStringLiteral("total"), 169}};
}

QJsonObject statusSample()
{
    return {{QStringLiteral("ready"), true},
            {QStringLiteral("engine"), QStringLiteral("sqlite")},
            {QStringLiteral("path"), QStringLiteral("~/.qelt/learning.db")},
            {QStringLiteral("exists"), true},
            {QStringLiteral("writable"), false},
            {QStringLiteral("retention"), 500},
            {QStringLiteral("counts"), QJsonObject{{QStringLiteral("classification"), 40}, {QStringLiteral("exchange"), 120}}},
            {QStringLiteral("total"), 160},
            {QStringLiteral("message"), QStringLiteral("Store is read-only")},
            {QStringLiteral("absolute_path"), QStringLiteral("/home/ada/.qelt/learning.db")},
            {QStringLiteral("size_bytes"), 5242880},
            {QStringLiteral("checked_at"), QStringLiteral("2025-05-04T09:01:00Z")}};
}

QJsonObject deleteAllSample()
{
    return {{QStringLiteral("ok"), true}, {QStringLiteral("deleted"), QJsonObject{{QStringLiteral("classifications"), 40}, {QStringLiteral("exchanges"), 120}}}};
}

const QList<Received> &storeRecords()
{
    static const QList<Received> records{
        {QStringLiteral("CompareResultDTO"),
         compareResultSample(),
         {QStringLiteral("model"), QStringLiteral("content"), QStringLiteral("cached"), QStringLiteral("input_tokens"), QStringLiteral("output_tokens"), QStringLiteral("cost_usd"),
          QStringLiteral("latency_ms")},
         {QStringLiteral("error"), QStringLiteral("probe_latency_ms"), QStringLiteral("suggested_category"), QStringLiteral("category_confidence")},
         roundTripOf<qelt::CompareResultDTO>()},
        {QStringLiteral("CompareResponseDTO"),
         compareResponseSample(),
         {QStringLiteral("results"), QStringLiteral("session_id"), QStringLiteral("route_category")},
         {},
         roundTripOf<qelt::CompareResponseDTO>()},
        {QStringLiteral("PreferResponseDTO"),
         preferResponseSample(),
         {QStringLiteral("ok"), QStringLiteral("category"), QStringLiteral("fingerprint"), QStringLiteral("model")},
         {QStringLiteral("accuracy"), QStringLiteral("category_wins"), QStringLiteral("fingerprint_wins"), QStringLiteral("classification_id"),
          QStringLiteral("category_overridden")},
         roundTripOf<qelt::PreferResponseDTO>()},
        {QStringLiteral("ClassificationRecordDTO"),
         classificationRecordSample(),
         {QStringLiteral("id"), QStringLiteral("prompt"), QStringLiteral("fingerprint"), QStringLiteral("category"), QStringLiteral("model"), QStringLiteral("prompt_snippet"),
          QStringLiteral("category_overridden")},
         {QStringLiteral("accuracy"), QStringLiteral("created_at"), QStringLiteral("updated_at")},
         roundTripOf<qelt::ClassificationRecordDTO>()},
        {QStringLiteral("PreferencesSnapshotDTO"),
         snapshotSample(),
         {QStringLiteral("classifications")},
         {QStringLiteral("category_wins"), QStringLiteral("fingerprint_wins")},
         roundTripOf<qelt::PreferencesSnapshotDTO>()},
        {QStringLiteral("StoreRecordDTO"),
         storeRecordSample(),
         {QStringLiteral("id"), QStringLiteral("kind"), QStringLiteral("fingerprint"), QStringLiteral("prompt_snippet")},
         {QStringLiteral("category"), QStringLiteral("model"), QStringLiteral("accuracy"), QStringLiteral("cached"), QStringLiteral("category_overridden"), QStringLiteral("cost_usd"),
          QStringLiteral("input_tokens"), QStringLiteral("output_tokens"), QStringLiteral("session_id"), QStringLiteral("created_at"), QStringLiteral("updated_at")},
         roundTripOf<qelt::StoreRecordDTO>()},
        {QStringLiteral("StoreStatsDTO"),
         statsSample(),
         {QStringLiteral("retention"), QStringLiteral("counts"), QStringLiteral("total")},
         {},
         roundTripOf<qelt::StoreStatsDTO>()},
        {QStringLiteral("StoreStatusDTO"),
         statusSample(),
         {QStringLiteral("ready"), QStringLiteral("engine"), QStringLiteral("path"), QStringLiteral("exists"), QStringLiteral("writable"), QStringLiteral("retention"), QStringLiteral("counts"),
          QStringLiteral("total"), QStringLiteral("message"), QStringLiteral("absolute_path"), QStringLiteral("size_bytes")},
         {QStringLiteral("checked_at")},
         roundTripOf<qelt::StoreStatusDTO>()},
        {QStringLiteral("StoreDeleteAllResponseDTO"),
         deleteAllSample(),
         {QStringLiteral("ok"), QStringLiteral("deleted")},
         {},
         roundTripOf<qelt::StoreDeleteAllResponseDTO>()},
    };
    return records;
}

qelt::CompareResultDTO expectedCompareResult()
{
    qelt::CompareResultDTO r;
    r.model = QStringLiteral("openai/gpt-4.1");
    r.content = QStringLiteral("Ports 22 and 443 are open; 443 serves nginx 1.24.");
    r.cached = true;
    r.error = QStringLiteral("stopped at the output token limit");
    r.inputTokens = 312;
    r.outputTokens = 95;
    r.costUsd = 0.00138;
    r.latencyMs = 1840;
    r.probeLatencyMs = 220;
    r.suggestedCategory = RouteCategory::security;
    r.categoryConfidence = 0.74;
    return r;
}

qelt::CompareResultDTO compareResult(const QString &model, qint64 latency, qint64 input, qint64 output)
{
    qelt::CompareResultDTO r;
    r.model = model;
    r.latencyMs = latency;
    r.inputTokens = input;
    r.outputTokens = output;
    return r;
}

// Sets the default locale for as long as it lives.
class DefaultLocale
{
public:
    explicit DefaultLocale(const QLocale &locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_previous); }

private:
    QLocale m_previous;
};

} // namespace

class TestWireModelStore : public qelt::test::WireRecordSuite
{
    Q_OBJECT

protected:
    const QList<Received> &receivedRecords() const override { return storeRecords(); }
    QList<IntegerKey> integerKeyTable() const override
    {
        return {
            {QStringLiteral("CompareResultDTO"), QStringLiteral("input_tokens")},   {QStringLiteral("CompareResultDTO"), QStringLiteral("output_tokens")},
            {QStringLiteral("CompareResultDTO"), QStringLiteral("latency_ms")},     {QStringLiteral("CompareResultDTO"), QStringLiteral("probe_latency_ms")},
            {QStringLiteral("PreferResponseDTO"), QStringLiteral("category_wins")}, {QStringLiteral("PreferResponseDTO"), QStringLiteral("fingerprint_wins")},
            {QStringLiteral("StoreRecordDTO"), QStringLiteral("input_tokens")},     {QStringLiteral("StoreRecordDTO"), QStringLiteral("output_tokens")},
            {QStringLiteral("StoreStatsDTO"), QStringLiteral("retention")},         {QStringLiteral("StoreStatsDTO"), QStringLiteral("total")},
            {QStringLiteral("StoreStatusDTO"), QStringLiteral("retention")},        {QStringLiteral("StoreStatusDTO"), QStringLiteral("total")},
            {QStringLiteral("StoreStatusDTO"), QStringLiteral("size_bytes")},
        };
    }

private slots:
    // ---- members ----

    void compareResultDecodesIntoItsMembers() { verifyDecodesTo(compareResultSample(), expectedCompareResult()); }

    void compareResponseDecodesIntoItsMembers()
    {
        qelt::CompareResultDTO second;
        second.model = QStringLiteral("anthropic/claude-sonnet-4");
        second.content = QStringLiteral("Two services answer: SSH on 22 and HTTPS on 443.");
        second.inputTokens = 305;
        second.outputTokens = 141;
        second.costUsd = 0.00303;
        second.latencyMs = 2210;
        const qelt::CompareResponseDTO expected{{expectedCompareResult(), second},
                                                QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"),
                                                RouteCategory::coding};
        verifyDecodesTo(compareResponseSample(), expected);
    }

    void preferResponseDecodesIntoItsMembers()
    {
        qelt::PreferResponseDTO expected;
        expected.ok = true;
        expected.category = QStringLiteral("security");
        expected.fingerprint = QStringLiteral("fp-9c1e77");
        expected.model = QStringLiteral("anthropic/claude-sonnet-4");
        expected.accuracy = 0.8;
        expected.categoryWins = 7;
        expected.fingerprintWins = 2;
        expected.classificationId = QStringLiteral("cls-42");
        expected.categoryOverridden = false;
        verifyDecodesTo(preferResponseSample(), expected);
    }

    void snapshotDecodesIntoItsMembers()
    {
        qelt::ClassificationRecordDTO record;
        record.id = QStringLiteral("cls-42");
        record.prompt = QStringLiteral("Scan 10.0.0.1 for open ports and list service versions");
        record.fingerprint = QStringLiteral("fp-9c1e77");
        record.category = QStringLiteral("reasoning");
        record.model = QStringLiteral("openai/o3");
        record.accuracy = 0.6;
        record.promptSnippet = QStringLiteral("Scan 10.0.0.1 for open");
        record.categoryOverridden = true;
        record.createdAt = QStringLiteral("2025-05-01T10:00:00Z");
        record.updatedAt = QStringLiteral("2025-05-03T08:15:00Z");
        qelt::PreferencesSnapshotDTO expected;
        expected.classifications = {record};
        expected.categoryWins = qelt::WinCounts{
            {QStringLiteral("security"), {{QStringLiteral("anthropic/claude-sonnet-4"), 5}, {QStringLiteral("openai/gpt-4.1"), 2}}},
            {QStringLiteral("coding"), {{QStringLiteral("openai/gpt-4.1"), 11}}},
        };
        expected.fingerprintWins = qelt::WinCounts{{QStringLiteral("fp-9c1e77"), {{QStringLiteral("openai/o3"), 3}}}};
        verifyDecodesTo(snapshotSample(), expected);
    }

    void storeRecordDecodesIntoItsMembers()
    {
        qelt::StoreRecordDTO expected;
        expected.id = QStringLiteral("rec-7");
        expected.kind = QStringLiteral("exchange");
        expected.fingerprint = QStringLiteral("fp-1a2b");
        expected.category = QStringLiteral("coding");
        expected.model = QStringLiteral("openai/gpt-4.1");
        expected.accuracy = 0.95;
        expected.cached = false;
        expected.promptSnippet = QStringLiteral("Write a parser for");
        expected.categoryOverridden = true;
        expected.costUsd = 0.0042;
        expected.inputTokens = 1200;
        expected.outputTokens = 350;
        expected.sessionId = QStringLiteral("7a1c0b2e-0000-4000-8000-000000000001");
        expected.createdAt = QStringLiteral("2025-05-04T09:00:00Z");
        expected.updatedAt = QStringLiteral("2025-05-04T09:00:05Z");
        verifyDecodesTo(storeRecordSample(), expected);
    }

    void storeStatusDecodesIntoItsMembers()
    {
        qelt::StoreStatusDTO expected;
        expected.ready = true;
        expected.engine = QStringLiteral("sqlite");
        expected.path = QStringLiteral("~/.qelt/learning.db");
        expected.exists = true;
        expected.writable = false;
        expected.retention = 500;
        expected.counts = {{QStringLiteral("classification"), 40}, {QStringLiteral("exchange"), 120}};
        expected.total = 160;
        expected.message = QStringLiteral("Store is read-only");
        expected.absolutePath = QStringLiteral("/home/ada/.qelt/learning.db");
        expected.sizeBytes = 5242880;
        expected.checkedAt = QStringLiteral("2025-05-04T09:01:00Z");
        verifyDecodesTo(statusSample(), expected);

        verifyDecodesTo(statsSample(),
                        qelt::StoreStatsDTO{500,
                                            {{QStringLiteral("classification"), 40}, {QStringLiteral("exchange"), 120}, {QStringLiteral("evaluation"), 9}},
                                            169});
        verifyDecodesTo(deleteAllSample(),
                        qelt::StoreDeleteAllResponseDTO{true, {{QStringLiteral("classifications"), 40}, {QStringLiteral("exchanges"), 120}}});
    }

    // ---- categories ----

    void compareCategory_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<RouteCategory>("expected");
        for (const QString &path : {QStringLiteral("route_category"), QStringLiteral("results[0].suggested_category")}) {
            QTest::addRow("%s vision", qPrintable(path)) << path << QStringLiteral("vision") << true << RouteCategory::vision;
            QTest::addRow("%s performance", qPrintable(path))
                << path << QStringLiteral("performance") << true << RouteCategory::performance;
            QTest::addRow("%s unknown", qPrintable(path)) << path << QStringLiteral("banking") << false << RouteCategory::general;
            QTest::addRow("%s capitalised", qPrintable(path)) << path << QStringLiteral("Vision") << false << RouteCategory::general;
            QTest::addRow("%s empty", qPrintable(path)) << path << QStringLiteral("") << false << RouteCategory::general;
        }
    }
    void compareCategory()
    {
        QFETCH(QString, path);
        QFETCH(QString, raw);
        QFETCH(bool, ok);
        QFETCH(RouteCategory, expected);
        const QJsonObject body = withValueAt(compareResponseSample(), path, raw);
        const auto decoded = json::decodeAs<qelt::CompareResponseDTO>(QJsonValue(body));
        if (!ok) {
            verifyDecodingFailure(decoded, path);
            return;
        }
        QVERIFY2(decoded.ok(), describe(decoded));
        const RouteCategory got = path == QStringLiteral("route_category") ? decoded->routeCategory
                                                               : decoded->results.at(0).suggestedCategory.value();
        QCOMPARE(got, expected);
    }

    void freeCategoryText_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("raw");
        // These records carry the category as the gateway stored it.
        for (const QString &record :
             {QStringLiteral("PreferResponseDTO"), QStringLiteral("ClassificationRecordDTO"), QStringLiteral("StoreRecordDTO")}) {
            for (const QString &raw : {QStringLiteral("banking"), QStringLiteral("Coding"), QStringLiteral(" security "), QStringLiteral("")})
                QTest::addRow("%s \"%s\"", qPrintable(record), qPrintable(raw)) << record << raw;
        }
    }
    void freeCategoryText()
    {
        QFETCH(QString, record);
        QFETCH(QString, raw);
        QJsonObject body = received(record).sample;
        body.insert(QStringLiteral("category"), raw);
        const Result<QJsonObject> encoded = received(record).roundTrip(body);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(encoded->value(QStringLiteral("category")), QJsonValue(raw));
    }

    // ---- counts ----

    void winCounts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("value"); // raw JSON text
        QTest::addColumn<QString>("failsAt");  // empty when it decodes

        const QString inner = QStringLiteral("category_wins.security.openai/gpt-4.1");
        QTest::newRow("whole number") << inner << QByteArray("4") << QString();
        QTest::newRow("integral fraction") << inner << QByteArray("4.0") << QString();
        QTest::newRow("fraction") << inner << QByteArray("4.5") << inner;
        QTest::newRow("text") << inner << QByteArray("\"4\"") << inner;
        QTest::newRow("null") << inner << QByteArray("null") << inner;
        QTest::newRow("fingerprint fraction")
            << QStringLiteral("fingerprint_wins.fp-9c1e77.openai/o3") << QByteArray("0.5")
            << QStringLiteral("fingerprint_wins.fp-9c1e77.openai/o3");
        QTest::newRow("models not an object")
            << QStringLiteral("category_wins.coding") << QByteArray("11") << QStringLiteral("category_wins.coding");
        QTest::newRow("models as a list")
            << QStringLiteral("category_wins.coding") << QByteArray("[\"openai/gpt-4.1\"]") << QStringLiteral("category_wins.coding");
        QTest::newRow("no models") << QStringLiteral("category_wins.coding") << QByteArray("{}") << QString();
    }
    void winCounts()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, value);
        QFETCH(QString, failsAt);

        // The gateway's keys hold dots and slashes, so the value goes in by hand.
        const QString outer = path.section(u'.', 0, 0);
        const QString name = path.section(u'.', 1, 1);
        const QString model = path.section(u'.', 2); // "openai/gpt-4.1" holds a dot itself
        QJsonObject body = snapshotSample();
        QJsonObject wins = body.value(outer).toObject();
        if (!model.isEmpty()) {
            QJsonObject models = wins.value(name).toObject();
            models.insert(model, QStringLiteral("@value@"));
            wins.insert(name, models);
        } else {
            wins.insert(name, QStringLiteral("@value@"));
        }
        body.insert(outer, wins);
        const auto decoded =
            json::decodeAs<qelt::PreferencesSnapshotDTO>(compact(body).replace("\"@value@\"", value));
        if (!failsAt.isEmpty()) {
            verifyDecodingFailure(decoded, failsAt);
            return;
        }
        QVERIFY2(decoded.ok(), describe(decoded));
        if (!model.isEmpty())
            QCOMPARE(decoded->categoryWins->value(QStringLiteral("security")).value(QStringLiteral("openai/gpt-4.1")), qint64(4));
        else
            QCOMPARE(decoded->categoryWins->value(QStringLiteral("coding")), (QMap<QString, qint64>()));
        // The other side is untouched.
        QCOMPARE(decoded->categoryWins->value(QStringLiteral("security")).value(QStringLiteral("anthropic/claude-sonnet-4")), qint64(5));
    }

    void emptyWinsArePresent()
    {
        // Present and empty is not the same as absent.
        QJsonObject body = snapshotSample();
        body.insert(QStringLiteral("category_wins"), QJsonObject());
        body.remove(QStringLiteral("fingerprint_wins"));
        const auto decoded = json::decodeAs<qelt::PreferencesSnapshotDTO>(QJsonValue(body));
        QVERIFY2(decoded.ok(), describe(decoded));
        QVERIFY(decoded->categoryWins.has_value());
        QVERIFY(decoded->categoryWins->isEmpty());
        QCOMPARE(decoded->fingerprintWins, std::nullopt);
        const auto encoded = json::encodeObject(*decoded);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(*encoded, body);
    }

    void countMaps_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("ok");
        const struct
        {
            const char *record;
            const char *path;
        } places[]{
            {"StoreStatsDTO", "counts.exchange"},
            {"StoreStatusDTO", "counts.exchange"},
            {"StoreDeleteAllResponseDTO", "deleted.exchanges"},
        };
        for (const auto &[record, path] : places) {
            QTest::addRow("%s zero", record) << QString::fromLatin1(record) << QString::fromLatin1(path)
                                            << QJsonValue(0) << true;
            QTest::addRow("%s fraction", record) << QString::fromLatin1(record) << QString::fromLatin1(path)
                                                << QJsonValue(120.5) << false;
            QTest::addRow("%s text", record) << QString::fromLatin1(record) << QString::fromLatin1(path)
                                            << QJsonValue(QStringLiteral("120")) << false;
            QTest::addRow("%s Boolean", record) << QString::fromLatin1(record) << QString::fromLatin1(path)
                                               << QJsonValue(true) << false;
        }
    }
    void countMaps()
    {
        QFETCH(QString, record);
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        QFETCH(bool, ok);
        const Received &r = received(record);
        const QJsonObject body = withValueAt(r.sample, path, value);
        const Result<QJsonObject> encoded = r.roundTrip(body);
        if (!ok) {
            verifyDecodingFailure(encoded, path);
            return;
        }
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(*encoded, body);
    }

    void badResultFailsWholeComparison_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value"); // undefined removes the key
        const QJsonValue removed(QJsonValue::Undefined);
        QTest::newRow("latency missing") << QStringLiteral("results[1].latency_ms") << removed;
        QTest::newRow("content null") << QStringLiteral("results[1].content") << QJsonValue(QJsonValue::Null);
        QTest::newRow("tokens fractional") << QStringLiteral("results[0].output_tokens") << QJsonValue(95.5);
        QTest::newRow("cost as text") << QStringLiteral("results[1].cost_usd") << QJsonValue(QStringLiteral("0.003"));
        QTest::newRow("error as number") << QStringLiteral("results[0].error") << QJsonValue(500);
        QTest::newRow("result as text") << QStringLiteral("results[1]") << QJsonValue(QStringLiteral("anthropic/claude-sonnet-4"));
    }
    void badResultFailsWholeComparison()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        const QJsonObject body = withValueAt(compareResponseSample(), path, value);
        verifyDecodingFailure(json::decodeAs<qelt::CompareResponseDTO>(QJsonValue(body)), path);
    }

    void storeRecordList()
    {
        QJsonObject bare{{QStringLiteral("id"), QStringLiteral("rec-8")},
                         {QStringLiteral("kind"), QStringLiteral("classification")},
                         {QStringLiteral("fingerprint"), QStringLiteral("fp-77")},
                         {QStringLiteral("prompt_snippet"), QStringLiteral("")}};
        const auto records =
            json::decodeListAs<qelt::StoreRecordDTO>(compact(QJsonArray{storeRecordSample(), bare}));
        QVERIFY2(records.ok(), describe(records));
        QCOMPARE(records->size(), 2);
        QCOMPARE(records->at(0).outputTokens, std::optional<qint64>(350));
        QCOMPARE(records->at(1).id, QStringLiteral("rec-8"));
        QCOMPARE(records->at(1).category, std::nullopt);
        QCOMPARE(records->at(1).inputTokens, std::nullopt);

        bare.remove(QStringLiteral("kind"));
        verifyDecodingFailure(json::decodeListAs<qelt::StoreRecordDTO>(compact(QJsonArray{storeRecordSample(), bare})),
                              QStringLiteral("[1].kind"));
    }

    // ---- computed members ----

    void compareResultId_data()
    {
        QTest::addColumn<qelt::CompareResultDTO>("result");
        QTest::addColumn<QString>("id");
        QTest::newRow("typical") << compareResult(QStringLiteral("openai/gpt-4.1"), 1840, 312, 95)
                                 << QStringLiteral("openai/gpt-4.1-1840-312-95");
        QTest::newRow("zeros") << compareResult(QStringLiteral("m"), 0, 0, 0) << QStringLiteral("m-0-0-0");
        QTest::newRow("negative") << compareResult(QStringLiteral("x/y"), -5, -1, 7) << QStringLiteral("x/y--5--1-7");
        QTest::newRow("large") << compareResult(QStringLiteral("x/y"), std::numeric_limits<qint64>::max(), 1, 2)
                               << QStringLiteral("x/y-9223372036854775807-1-2");
        QTest::newRow("empty model") << compareResult(QStringLiteral(""), 10, 20, 30) << QStringLiteral("-10-20-30");
        // A model id is text, never a placeholder for the numbers after it.
        QTest::newRow("percent signs") << compareResult(QStringLiteral("odd/%1-%2%3"), 4, 5, 6) << QStringLiteral("odd/%1-%2%3-4-5-6");
    }
    void compareResultId()
    {
        QFETCH(qelt::CompareResultDTO, result);
        QFETCH(QString, id);
        QCOMPARE(result.id(), id);
    }

    void compareResultIdIgnoresTheRest()
    {
        // Equal identifying inputs give equal ids, whatever else differs.
        qelt::CompareResultDTO a = expectedCompareResult();
        qelt::CompareResultDTO b = compareResult(a.model, a.latencyMs, a.inputTokens, a.outputTokens);
        QCOMPARE(a.id(), b.id());
        b.outputTokens += 1;
        QVERIFY(a.id() != b.id());
    }

    void sizeLabel_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("label");
        QTest::newRow("0") << qint64(0) << QStringLiteral("0 B");
        QTest::newRow("1023") << qint64(1023) << QStringLiteral("1023 B");
        QTest::newRow("1024") << qint64(1024) << QStringLiteral("1.0 KB");
        QTest::newRow("1536") << qint64(1536) << QStringLiteral("1.5 KB");
        QTest::newRow("1048575") << qint64(1048575) << QStringLiteral("1024.0 KB");
        QTest::newRow("1048576") << qint64(1048576) << QStringLiteral("1.00 MB");
        QTest::newRow("5242880") << qint64(5242880) << QStringLiteral("5.00 MB");
        QTest::newRow("-1") << qint64(-1) << QStringLiteral("-1 B");
    }
    void sizeLabel()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, label);
        qelt::StoreStatusDTO status;
        status.sizeBytes = bytes;
        QCOMPARE(status.sizeLabel(), label);
        // A decimal comma or grouping in the user's locale does not leak in.
        const DefaultLocale german{QLocale(QLocale::German, QLocale::Germany)};
        QCOMPARE(status.sizeLabel(), label);
    }

    // ---- sent records ----

    void compareRequestWithRequiredOnly()
    {
        const auto encoded = json::encodeObject(qelt::CompareRequestDTO{});
        QVERIFY2(encoded.ok(), describe(encoded));
        const QJsonObject expected{{QStringLiteral("messages"), QJsonArray()}, {QStringLiteral("use_cache"), true}, {QStringLiteral("run_probe"), true}};
        QCOMPARE(sortedKeys(*encoded), sortedKeys(expected));
        QCOMPARE(*encoded, expected);
    }

    void compareRequestWithEverything()
    {
        qelt::CompareRequestDTO request;
        request.messages = {{QStringLiteral("system"), QStringLiteral("Be brief.")}, {QStringLiteral("user"), QStringLiteral("scan 10.0.0.1")}};
        request.models = QStringList{QStringLiteral("openai/gpt-4.1"), QStringLiteral("anthropic/claude-sonnet-4")};
        request.temperature = 0.2;
        request.routingProfile = qelt::RoutingProfile::defaultProfile().toAPI();
        request.sessionId = QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff");
        request.useCache = false;
        request.runProbe = false;
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(sortedKeys(*encoded), sorted({QStringLiteral("messages"), QStringLiteral("use_cache"), QStringLiteral("run_probe"), QStringLiteral("models"),
                                               QStringLiteral("temperature"), QStringLiteral("routing_profile"), QStringLiteral("session_id")}));
        const QJsonObject &o = *encoded;
        QCOMPARE(o[QStringLiteral("messages")].toArray(),
                 (QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), QStringLiteral("Be brief.")}},
                             QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), QStringLiteral("scan 10.0.0.1")}}}));
        QCOMPARE(o[QStringLiteral("models")].toArray(), (QJsonArray{QStringLiteral("openai/gpt-4.1"), QStringLiteral("anthropic/claude-sonnet-4")}));
        QCOMPARE(o[QStringLiteral("temperature")], QJsonValue(0.2));
        QCOMPARE(o[QStringLiteral("routing_profile")].toObject(),
                 qelt::RoutingProfile::defaultProfile().toAPI().toJson());
        QCOMPARE(o[QStringLiteral("session_id")], QJsonValue(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff")));
        QCOMPARE(o[QStringLiteral("use_cache")], QJsonValue(false));
        QCOMPARE(o[QStringLiteral("run_probe")], QJsonValue(false));
    }

    void compareRequestFlags_data()
    {
        QTest::addColumn<bool>("useCache");
        QTest::addColumn<bool>("runProbe");
        // One flag off at a time, so two swapped keys show.
        QTest::newRow("no cache") << false << true;
        QTest::newRow("no probe") << true << false;
    }
    void compareRequestFlags()
    {
        QFETCH(bool, useCache);
        QFETCH(bool, runProbe);
        qelt::CompareRequestDTO request;
        request.useCache = useCache;
        request.runProbe = runProbe;
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(encoded->value(QStringLiteral("use_cache")), QJsonValue(useCache));
        QCOMPARE(encoded->value(QStringLiteral("run_probe")), QJsonValue(runProbe));
    }

    void compareRequestWithNoModels()
    {
        // An empty list is a choice of its own and is still sent.
        qelt::CompareRequestDTO request;
        request.models = QStringList();
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(encoded->value(QStringLiteral("models")), QJsonValue(QJsonArray()));
    }

    void compareRequestTemperature()
    {
        qelt::CompareRequestDTO request;
        request.temperature = std::numeric_limits<double>::quiet_NaN();
        verifyEncodingFailure(json::encodeObject(request), QStringLiteral("temperature"));
        request.temperature = std::numeric_limits<double>::infinity();
        verifyEncodingFailure(json::encodeObject(request), QStringLiteral("temperature"));
    }

    void preferRequestWithRequiredOnly()
    {
        qelt::PreferRequestDTO request;
        request.prompt = QStringLiteral("scan 10.0.0.1");
        request.model = QStringLiteral("openai/gpt-4.1");
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        const QJsonObject expected{{QStringLiteral("prompt"), QStringLiteral("scan 10.0.0.1")},
                                   {QStringLiteral("model"), QStringLiteral("openai/gpt-4.1")},
                                   {QStringLiteral("category_overridden"), false}};
        QCOMPARE(sortedKeys(*encoded), sortedKeys(expected));
        QCOMPARE(*encoded, expected);
    }

    void preferRequestWithEverything()
    {
        qelt::PreferRequestDTO request;
        request.prompt = QStringLiteral("scan 10.0.0.1");
        request.model = QStringLiteral("anthropic/claude-sonnet-4");
        request.category = RouteCategory::performance;
        request.accuracy = 0.75;
        request.categoryOverridden = true;
        request.sessionId = QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff");
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        const QJsonObject expected{{QStringLiteral("prompt"), QStringLiteral("scan 10.0.0.1")},
                                   {QStringLiteral("model"), QStringLiteral("anthropic/claude-sonnet-4")},
                                   {QStringLiteral("category"), QStringLiteral("performance")},
                                   {QStringLiteral("accuracy"), 0.75},
                                   {QStringLiteral("category_overridden"), true},
                                   {QStringLiteral("session_id"), QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff")}};
        QCOMPARE(sortedKeys(*encoded), sortedKeys(expected));
        QCOMPARE(*encoded, expected);
    }

    void preferRequestAccuracy()
    {
        qelt::PreferRequestDTO request;
        request.accuracy = std::numeric_limits<double>::quiet_NaN();
        verifyEncodingFailure(json::encodeObject(request), QStringLiteral("accuracy"));
        request.accuracy = -std::numeric_limits<double>::infinity();
        verifyEncodingFailure(json::encodeObject(request), QStringLiteral("accuracy"));
        request.accuracy = 0.0;
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(encoded->value(QStringLiteral("accuracy")), QJsonValue(0.0));
    }

    void classificationUpdate()
    {
        const auto minimal = json::encodeObject(qelt::ClassificationUpdateDTO{});
        QVERIFY2(minimal.ok(), describe(minimal));
        QCOMPARE(*minimal, (QJsonObject{{QStringLiteral("remove_accuracy"), false}}));

        qelt::ClassificationUpdateDTO update;
        update.category = RouteCategory::vision;
        update.accuracy = 0.5;
        update.model = QStringLiteral("google/gemini-2.5-flash");
        update.removeAccuracy = true;
        const auto full = json::encodeObject(update);
        QVERIFY2(full.ok(), describe(full));
        QCOMPARE(*full, (QJsonObject{{QStringLiteral("category"), QStringLiteral("vision")},
                                     {QStringLiteral("accuracy"), 0.5},
                                     {QStringLiteral("model"), QStringLiteral("google/gemini-2.5-flash")},
                                     {QStringLiteral("remove_accuracy"), true}}));

        update.accuracy = std::numeric_limits<double>::quiet_NaN();
        verifyEncodingFailure(json::encodeObject(update), QStringLiteral("accuracy"));
    }

    void retentionUpdate()
    {
        QCOMPARE(qelt::StoreRetentionUpdateDTO{250}.toJson(), (QJsonObject{{QStringLiteral("retention"), 250}}));
        QCOMPARE(qelt::StoreRetentionUpdateDTO{0}.toJson(), (QJsonObject{{QStringLiteral("retention"), 0}}));
    }
};

QTEST_GUILESS_MAIN(TestWireModelStore)
#include "tst_wiremodel_store.moc"
