#include "models/RoutingProfile.h"
#include "services/wire/JudgeWire.h"
#include "services/wire/LearningStoreWire.h"
#include "support/WireRecordTable.h"

#include <QLocale>
#include <QtTest>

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
    return {{u"model"_qs, u"openai/gpt-4.1"_qs},
            {u"content"_qs, u"Ports 22 and 443 are open; 443 serves nginx 1.24."_qs},
            {u"cached"_qs, true},
            {u"error"_qs, u"stopped at the output token limit"_qs},
            {u"input_tokens"_qs, 312},
            {u"output_tokens"_qs, 95},
            {u"cost_usd"_qs, 0.00138},
            {u"latency_ms"_qs, 1840},
            {u"probe_latency_ms"_qs, 220},
            {u"suggested_category"_qs, u"security"_qs},
            {u"category_confidence"_qs, 0.74}};
}

QJsonObject secondCompareResult()
{
    return {{u"model"_qs, u"anthropic/claude-sonnet-4"_qs},
            {u"content"_qs, u"Two services answer: SSH on 22 and HTTPS on 443."_qs},
            {u"cached"_qs, false},
            {u"input_tokens"_qs, 305},
            {u"output_tokens"_qs, 141},
            {u"cost_usd"_qs, 0.00303},
            {u"latency_ms"_qs, 2210}};
}

QJsonObject compareResponseSample()
{
    return {{u"results"_qs, QJsonArray{compareResultSample(), secondCompareResult()}},
            {u"session_id"_qs, u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs},
            {u"route_category"_qs, u"coding"_qs}};
}

QJsonObject preferResponseSample()
{
    return {{u"ok"_qs, true},
            {u"category"_qs, u"security"_qs},
            {u"fingerprint"_qs, u"fp-9c1e77"_qs},
            {u"model"_qs, u"anthropic/claude-sonnet-4"_qs},
            {u"accuracy"_qs, 0.8},
            {u"category_wins"_qs, 7},
            {u"fingerprint_wins"_qs, 2},
            {u"classification_id"_qs, u"cls-42"_qs},
            {u"category_overridden"_qs, false}};
}

QJsonObject classificationRecordSample()
{
    return {{u"id"_qs, u"cls-42"_qs},
            {u"prompt"_qs, u"Scan 10.0.0.1 for open ports and list service versions"_qs},
            {u"fingerprint"_qs, u"fp-9c1e77"_qs},
            {u"category"_qs, u"reasoning"_qs},
            {u"model"_qs, u"openai/o3"_qs},
            {u"accuracy"_qs, 0.6},
            {u"prompt_snippet"_qs, u"Scan 10.0.0.1 for open"_qs},
            {u"category_overridden"_qs, true},
            {u"created_at"_qs, u"2025-05-01T10:00:00Z"_qs},
            {u"updated_at"_qs, u"2025-05-03T08:15:00Z"_qs}};
}

QJsonObject winsSample()
{
    return {{u"security"_qs, QJsonObject{{u"anthropic/claude-sonnet-4"_qs, 5}, {u"openai/gpt-4.1"_qs, 2}}},
            {u"coding"_qs, QJsonObject{{u"openai/gpt-4.1"_qs, 11}}}};
}

QJsonObject snapshotSample()
{
    return {{u"classifications"_qs, QJsonArray{classificationRecordSample()}},
            {u"category_wins"_qs, winsSample()},
            {u"fingerprint_wins"_qs, QJsonObject{{u"fp-9c1e77"_qs, QJsonObject{{u"openai/o3"_qs, 3}}}}}};
}

QJsonObject storeRecordSample()
{
    return {{u"id"_qs, u"rec-7"_qs},
            {u"kind"_qs, u"exchange"_qs},
            {u"fingerprint"_qs, u"fp-1a2b"_qs},
            {u"category"_qs, u"coding"_qs},
            {u"model"_qs, u"openai/gpt-4.1"_qs},
            {u"accuracy"_qs, 0.95},
            {u"cached"_qs, false},
            {u"prompt_snippet"_qs, u"Write a parser for"_qs},
            {u"category_overridden"_qs, true},
            {u"cost_usd"_qs, 0.0042},
            {u"input_tokens"_qs, 1200},
            {u"output_tokens"_qs, 350},
            {u"session_id"_qs, u"7a1c0b2e-0000-4000-8000-000000000001"_qs},
            {u"created_at"_qs, u"2025-05-04T09:00:00Z"_qs},
            {u"updated_at"_qs, u"2025-05-04T09:00:05Z"_qs}};
}

QJsonObject statsSample()
{
    return {{u"retention"_qs, 500},
            {u"counts"_qs, QJsonObject{{u"classification"_qs, 40}, {u"exchange"_qs, 120}, {u"evaluation"_qs, 9}}},
            {u"total"_qs, 169}};
}

QJsonObject statusSample()
{
    return {{u"ready"_qs, true},
            {u"engine"_qs, u"sqlite"_qs},
            {u"path"_qs, u"~/.qelt/learning.db"_qs},
            {u"exists"_qs, true},
            {u"writable"_qs, false},
            {u"retention"_qs, 500},
            {u"counts"_qs, QJsonObject{{u"classification"_qs, 40}, {u"exchange"_qs, 120}}},
            {u"total"_qs, 160},
            {u"message"_qs, u"Store is read-only"_qs},
            {u"absolute_path"_qs, u"/home/ada/.qelt/learning.db"_qs},
            {u"size_bytes"_qs, 5242880},
            {u"checked_at"_qs, u"2025-05-04T09:01:00Z"_qs}};
}

QJsonObject deleteAllSample()
{
    return {{u"ok"_qs, true}, {u"deleted"_qs, QJsonObject{{u"classifications"_qs, 40}, {u"exchanges"_qs, 120}}}};
}

const QList<Received> &storeRecords()
{
    static const QList<Received> records{
        {u"CompareResultDTO"_qs,
         compareResultSample(),
         {u"model"_qs, u"content"_qs, u"cached"_qs, u"input_tokens"_qs, u"output_tokens"_qs, u"cost_usd"_qs,
          u"latency_ms"_qs},
         {u"error"_qs, u"probe_latency_ms"_qs, u"suggested_category"_qs, u"category_confidence"_qs},
         roundTripOf<qelt::CompareResultDTO>()},
        {u"CompareResponseDTO"_qs,
         compareResponseSample(),
         {u"results"_qs, u"session_id"_qs, u"route_category"_qs},
         {},
         roundTripOf<qelt::CompareResponseDTO>()},
        {u"PreferResponseDTO"_qs,
         preferResponseSample(),
         {u"ok"_qs, u"category"_qs, u"fingerprint"_qs, u"model"_qs},
         {u"accuracy"_qs, u"category_wins"_qs, u"fingerprint_wins"_qs, u"classification_id"_qs,
          u"category_overridden"_qs},
         roundTripOf<qelt::PreferResponseDTO>()},
        {u"ClassificationRecordDTO"_qs,
         classificationRecordSample(),
         {u"id"_qs, u"prompt"_qs, u"fingerprint"_qs, u"category"_qs, u"model"_qs, u"prompt_snippet"_qs,
          u"category_overridden"_qs},
         {u"accuracy"_qs, u"created_at"_qs, u"updated_at"_qs},
         roundTripOf<qelt::ClassificationRecordDTO>()},
        {u"PreferencesSnapshotDTO"_qs,
         snapshotSample(),
         {u"classifications"_qs},
         {u"category_wins"_qs, u"fingerprint_wins"_qs},
         roundTripOf<qelt::PreferencesSnapshotDTO>()},
        {u"StoreRecordDTO"_qs,
         storeRecordSample(),
         {u"id"_qs, u"kind"_qs, u"fingerprint"_qs, u"prompt_snippet"_qs},
         {u"category"_qs, u"model"_qs, u"accuracy"_qs, u"cached"_qs, u"category_overridden"_qs, u"cost_usd"_qs,
          u"input_tokens"_qs, u"output_tokens"_qs, u"session_id"_qs, u"created_at"_qs, u"updated_at"_qs},
         roundTripOf<qelt::StoreRecordDTO>()},
        {u"StoreStatsDTO"_qs,
         statsSample(),
         {u"retention"_qs, u"counts"_qs, u"total"_qs},
         {},
         roundTripOf<qelt::StoreStatsDTO>()},
        {u"StoreStatusDTO"_qs,
         statusSample(),
         {u"ready"_qs, u"engine"_qs, u"path"_qs, u"exists"_qs, u"writable"_qs, u"retention"_qs, u"counts"_qs,
          u"total"_qs, u"message"_qs, u"absolute_path"_qs, u"size_bytes"_qs},
         {u"checked_at"_qs},
         roundTripOf<qelt::StoreStatusDTO>()},
        {u"StoreDeleteAllResponseDTO"_qs,
         deleteAllSample(),
         {u"ok"_qs, u"deleted"_qs},
         {},
         roundTripOf<qelt::StoreDeleteAllResponseDTO>()},
    };
    return records;
}

qelt::CompareResultDTO expectedCompareResult()
{
    qelt::CompareResultDTO r;
    r.model = u"openai/gpt-4.1"_qs;
    r.content = u"Ports 22 and 443 are open; 443 serves nginx 1.24."_qs;
    r.cached = true;
    r.error = u"stopped at the output token limit"_qs;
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
            {u"CompareResultDTO"_qs, u"input_tokens"_qs},   {u"CompareResultDTO"_qs, u"output_tokens"_qs},
            {u"CompareResultDTO"_qs, u"latency_ms"_qs},     {u"CompareResultDTO"_qs, u"probe_latency_ms"_qs},
            {u"PreferResponseDTO"_qs, u"category_wins"_qs}, {u"PreferResponseDTO"_qs, u"fingerprint_wins"_qs},
            {u"StoreRecordDTO"_qs, u"input_tokens"_qs},     {u"StoreRecordDTO"_qs, u"output_tokens"_qs},
            {u"StoreStatsDTO"_qs, u"retention"_qs},         {u"StoreStatsDTO"_qs, u"total"_qs},
            {u"StoreStatusDTO"_qs, u"retention"_qs},        {u"StoreStatusDTO"_qs, u"total"_qs},
            {u"StoreStatusDTO"_qs, u"size_bytes"_qs},
        };
    }

private slots:
    // ---- members ----

    void compareResultDecodesIntoItsMembers() { verifyDecodesTo(compareResultSample(), expectedCompareResult()); }

    void compareResponseDecodesIntoItsMembers()
    {
        qelt::CompareResultDTO second;
        second.model = u"anthropic/claude-sonnet-4"_qs;
        second.content = u"Two services answer: SSH on 22 and HTTPS on 443."_qs;
        second.inputTokens = 305;
        second.outputTokens = 141;
        second.costUsd = 0.00303;
        second.latencyMs = 2210;
        const qelt::CompareResponseDTO expected{{expectedCompareResult(), second},
                                                u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs,
                                                RouteCategory::coding};
        verifyDecodesTo(compareResponseSample(), expected);
    }

    void preferResponseDecodesIntoItsMembers()
    {
        qelt::PreferResponseDTO expected;
        expected.ok = true;
        expected.category = u"security"_qs;
        expected.fingerprint = u"fp-9c1e77"_qs;
        expected.model = u"anthropic/claude-sonnet-4"_qs;
        expected.accuracy = 0.8;
        expected.categoryWins = 7;
        expected.fingerprintWins = 2;
        expected.classificationId = u"cls-42"_qs;
        expected.categoryOverridden = false;
        verifyDecodesTo(preferResponseSample(), expected);
    }

    void snapshotDecodesIntoItsMembers()
    {
        qelt::ClassificationRecordDTO record;
        record.id = u"cls-42"_qs;
        record.prompt = u"Scan 10.0.0.1 for open ports and list service versions"_qs;
        record.fingerprint = u"fp-9c1e77"_qs;
        record.category = u"reasoning"_qs;
        record.model = u"openai/o3"_qs;
        record.accuracy = 0.6;
        record.promptSnippet = u"Scan 10.0.0.1 for open"_qs;
        record.categoryOverridden = true;
        record.createdAt = u"2025-05-01T10:00:00Z"_qs;
        record.updatedAt = u"2025-05-03T08:15:00Z"_qs;
        qelt::PreferencesSnapshotDTO expected;
        expected.classifications = {record};
        expected.categoryWins = qelt::WinCounts{
            {u"security"_qs, {{u"anthropic/claude-sonnet-4"_qs, 5}, {u"openai/gpt-4.1"_qs, 2}}},
            {u"coding"_qs, {{u"openai/gpt-4.1"_qs, 11}}},
        };
        expected.fingerprintWins = qelt::WinCounts{{u"fp-9c1e77"_qs, {{u"openai/o3"_qs, 3}}}};
        verifyDecodesTo(snapshotSample(), expected);
    }

    void storeRecordDecodesIntoItsMembers()
    {
        qelt::StoreRecordDTO expected;
        expected.id = u"rec-7"_qs;
        expected.kind = u"exchange"_qs;
        expected.fingerprint = u"fp-1a2b"_qs;
        expected.category = u"coding"_qs;
        expected.model = u"openai/gpt-4.1"_qs;
        expected.accuracy = 0.95;
        expected.cached = false;
        expected.promptSnippet = u"Write a parser for"_qs;
        expected.categoryOverridden = true;
        expected.costUsd = 0.0042;
        expected.inputTokens = 1200;
        expected.outputTokens = 350;
        expected.sessionId = u"7a1c0b2e-0000-4000-8000-000000000001"_qs;
        expected.createdAt = u"2025-05-04T09:00:00Z"_qs;
        expected.updatedAt = u"2025-05-04T09:00:05Z"_qs;
        verifyDecodesTo(storeRecordSample(), expected);
    }

    void storeStatusDecodesIntoItsMembers()
    {
        qelt::StoreStatusDTO expected;
        expected.ready = true;
        expected.engine = u"sqlite"_qs;
        expected.path = u"~/.qelt/learning.db"_qs;
        expected.exists = true;
        expected.writable = false;
        expected.retention = 500;
        expected.counts = {{u"classification"_qs, 40}, {u"exchange"_qs, 120}};
        expected.total = 160;
        expected.message = u"Store is read-only"_qs;
        expected.absolutePath = u"/home/ada/.qelt/learning.db"_qs;
        expected.sizeBytes = 5242880;
        expected.checkedAt = u"2025-05-04T09:01:00Z"_qs;
        verifyDecodesTo(statusSample(), expected);

        verifyDecodesTo(statsSample(),
                        qelt::StoreStatsDTO{500,
                                            {{u"classification"_qs, 40}, {u"exchange"_qs, 120}, {u"evaluation"_qs, 9}},
                                            169});
        verifyDecodesTo(deleteAllSample(),
                        qelt::StoreDeleteAllResponseDTO{true, {{u"classifications"_qs, 40}, {u"exchanges"_qs, 120}}});
    }

    // ---- categories ----

    void compareCategory_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<RouteCategory>("expected");
        for (const QString &path : {u"route_category"_qs, u"results[0].suggested_category"_qs}) {
            QTest::addRow("%s vision", qPrintable(path)) << path << u"vision"_qs << true << RouteCategory::vision;
            QTest::addRow("%s performance", qPrintable(path))
                << path << u"performance"_qs << true << RouteCategory::performance;
            QTest::addRow("%s unknown", qPrintable(path)) << path << u"banking"_qs << false << RouteCategory::general;
            QTest::addRow("%s capitalised", qPrintable(path)) << path << u"Vision"_qs << false << RouteCategory::general;
            QTest::addRow("%s empty", qPrintable(path)) << path << u""_qs << false << RouteCategory::general;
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
        const RouteCategory got = path == u"route_category"_qs ? decoded->routeCategory
                                                               : decoded->results.at(0).suggestedCategory.value();
        QCOMPARE(got, expected);
    }

    void freeCategoryText_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("raw");
        // These records carry the category as the gateway stored it.
        for (const QString &record :
             {u"PreferResponseDTO"_qs, u"ClassificationRecordDTO"_qs, u"StoreRecordDTO"_qs}) {
            for (const QString &raw : {u"banking"_qs, u"Coding"_qs, u" security "_qs, u""_qs})
                QTest::addRow("%s \"%s\"", qPrintable(record), qPrintable(raw)) << record << raw;
        }
    }
    void freeCategoryText()
    {
        QFETCH(QString, record);
        QFETCH(QString, raw);
        QJsonObject body = received(record).sample;
        body.insert(u"category"_qs, raw);
        const Result<QJsonObject> encoded = received(record).roundTrip(body);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(encoded->value(u"category"_qs), QJsonValue(raw));
    }

    // ---- counts ----

    void winCounts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("value"); // raw JSON text
        QTest::addColumn<QString>("failsAt");  // empty when it decodes

        const QString inner = u"category_wins.security.openai/gpt-4.1"_qs;
        QTest::newRow("whole number") << inner << QByteArray("4") << QString();
        QTest::newRow("integral fraction") << inner << QByteArray("4.0") << QString();
        QTest::newRow("fraction") << inner << QByteArray("4.5") << inner;
        QTest::newRow("text") << inner << QByteArray("\"4\"") << inner;
        QTest::newRow("null") << inner << QByteArray("null") << inner;
        QTest::newRow("fingerprint fraction")
            << u"fingerprint_wins.fp-9c1e77.openai/o3"_qs << QByteArray("0.5")
            << u"fingerprint_wins.fp-9c1e77.openai/o3"_qs;
        QTest::newRow("models not an object")
            << u"category_wins.coding"_qs << QByteArray("11") << u"category_wins.coding"_qs;
        QTest::newRow("models as a list")
            << u"category_wins.coding"_qs << QByteArray("[\"openai/gpt-4.1\"]") << u"category_wins.coding"_qs;
        QTest::newRow("no models") << u"category_wins.coding"_qs << QByteArray("{}") << QString();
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
            models.insert(model, u"@value@"_qs);
            wins.insert(name, models);
        } else {
            wins.insert(name, u"@value@"_qs);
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
            QCOMPARE(decoded->categoryWins->value(u"security"_qs).value(u"openai/gpt-4.1"_qs), qint64(4));
        else
            QCOMPARE(decoded->categoryWins->value(u"coding"_qs), (QMap<QString, qint64>()));
        // The other side is untouched.
        QCOMPARE(decoded->categoryWins->value(u"security"_qs).value(u"anthropic/claude-sonnet-4"_qs), qint64(5));
    }

    void emptyWinsArePresent()
    {
        // Present and empty is not the same as absent.
        QJsonObject body = snapshotSample();
        body.insert(u"category_wins"_qs, QJsonObject());
        body.remove(u"fingerprint_wins"_qs);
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
                                            << QJsonValue(u"120"_qs) << false;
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
        QTest::newRow("latency missing") << u"results[1].latency_ms"_qs << removed;
        QTest::newRow("content null") << u"results[1].content"_qs << QJsonValue(QJsonValue::Null);
        QTest::newRow("tokens fractional") << u"results[0].output_tokens"_qs << QJsonValue(95.5);
        QTest::newRow("cost as text") << u"results[1].cost_usd"_qs << QJsonValue(u"0.003"_qs);
        QTest::newRow("error as number") << u"results[0].error"_qs << QJsonValue(500);
        QTest::newRow("result as text") << u"results[1]"_qs << QJsonValue(u"anthropic/claude-sonnet-4"_qs);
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
        QJsonObject bare{{u"id"_qs, u"rec-8"_qs},
                         {u"kind"_qs, u"classification"_qs},
                         {u"fingerprint"_qs, u"fp-77"_qs},
                         {u"prompt_snippet"_qs, u""_qs}};
        const auto records =
            json::decodeListAs<qelt::StoreRecordDTO>(compact(QJsonArray{storeRecordSample(), bare}));
        QVERIFY2(records.ok(), describe(records));
        QCOMPARE(records->size(), 2);
        QCOMPARE(records->at(0).outputTokens, std::optional<qint64>(350));
        QCOMPARE(records->at(1).id, u"rec-8"_qs);
        QCOMPARE(records->at(1).category, std::nullopt);
        QCOMPARE(records->at(1).inputTokens, std::nullopt);

        bare.remove(u"kind"_qs);
        verifyDecodingFailure(json::decodeListAs<qelt::StoreRecordDTO>(compact(QJsonArray{storeRecordSample(), bare})),
                              u"[1].kind"_qs);
    }

    // ---- computed members ----

    void compareResultId_data()
    {
        QTest::addColumn<qelt::CompareResultDTO>("result");
        QTest::addColumn<QString>("id");
        QTest::newRow("typical") << compareResult(u"openai/gpt-4.1"_qs, 1840, 312, 95)
                                 << u"openai/gpt-4.1-1840-312-95"_qs;
        QTest::newRow("zeros") << compareResult(u"m"_qs, 0, 0, 0) << u"m-0-0-0"_qs;
        QTest::newRow("negative") << compareResult(u"x/y"_qs, -5, -1, 7) << u"x/y--5--1-7"_qs;
        QTest::newRow("large") << compareResult(u"x/y"_qs, std::numeric_limits<qint64>::max(), 1, 2)
                               << u"x/y-9223372036854775807-1-2"_qs;
        QTest::newRow("empty model") << compareResult(u""_qs, 10, 20, 30) << u"-10-20-30"_qs;
        // A model id is text, never a placeholder for the numbers after it.
        QTest::newRow("percent signs") << compareResult(u"odd/%1-%2%3"_qs, 4, 5, 6) << u"odd/%1-%2%3-4-5-6"_qs;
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
        QTest::newRow("0") << qint64(0) << u"0 B"_qs;
        QTest::newRow("1023") << qint64(1023) << u"1023 B"_qs;
        QTest::newRow("1024") << qint64(1024) << u"1.0 KB"_qs;
        QTest::newRow("1536") << qint64(1536) << u"1.5 KB"_qs;
        QTest::newRow("1048575") << qint64(1048575) << u"1024.0 KB"_qs;
        QTest::newRow("1048576") << qint64(1048576) << u"1.00 MB"_qs;
        QTest::newRow("5242880") << qint64(5242880) << u"5.00 MB"_qs;
        QTest::newRow("-1") << qint64(-1) << u"-1 B"_qs;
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
        const QJsonObject expected{{u"messages"_qs, QJsonArray()}, {u"use_cache"_qs, true}, {u"run_probe"_qs, true}};
        QCOMPARE(sortedKeys(*encoded), sortedKeys(expected));
        QCOMPARE(*encoded, expected);
    }

    void compareRequestWithEverything()
    {
        qelt::CompareRequestDTO request;
        request.messages = {{u"system"_qs, u"Be brief."_qs}, {u"user"_qs, u"scan 10.0.0.1"_qs}};
        request.models = QStringList{u"openai/gpt-4.1"_qs, u"anthropic/claude-sonnet-4"_qs};
        request.temperature = 0.2;
        request.routingProfile = qelt::RoutingProfile::defaultProfile().toAPI();
        request.sessionId = u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs;
        request.useCache = false;
        request.runProbe = false;
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(sortedKeys(*encoded), sorted({u"messages"_qs, u"use_cache"_qs, u"run_probe"_qs, u"models"_qs,
                                               u"temperature"_qs, u"routing_profile"_qs, u"session_id"_qs}));
        const QJsonObject &o = *encoded;
        QCOMPARE(o[u"messages"_qs].toArray(),
                 (QJsonArray{QJsonObject{{u"role"_qs, u"system"_qs}, {u"content"_qs, u"Be brief."_qs}},
                             QJsonObject{{u"role"_qs, u"user"_qs}, {u"content"_qs, u"scan 10.0.0.1"_qs}}}));
        QCOMPARE(o[u"models"_qs].toArray(), (QJsonArray{u"openai/gpt-4.1"_qs, u"anthropic/claude-sonnet-4"_qs}));
        QCOMPARE(o[u"temperature"_qs], QJsonValue(0.2));
        QCOMPARE(o[u"routing_profile"_qs].toObject(),
                 qelt::RoutingProfile::defaultProfile().toAPI().toJson());
        QCOMPARE(o[u"session_id"_qs], QJsonValue(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs));
        QCOMPARE(o[u"use_cache"_qs], QJsonValue(false));
        QCOMPARE(o[u"run_probe"_qs], QJsonValue(false));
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
        QCOMPARE(encoded->value(u"use_cache"_qs), QJsonValue(useCache));
        QCOMPARE(encoded->value(u"run_probe"_qs), QJsonValue(runProbe));
    }

    void compareRequestWithNoModels()
    {
        // An empty list is a choice of its own and is still sent.
        qelt::CompareRequestDTO request;
        request.models = QStringList();
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(encoded->value(u"models"_qs), QJsonValue(QJsonArray()));
    }

    void compareRequestTemperature()
    {
        qelt::CompareRequestDTO request;
        request.temperature = std::numeric_limits<double>::quiet_NaN();
        verifyEncodingFailure(json::encodeObject(request), u"temperature"_qs);
        request.temperature = std::numeric_limits<double>::infinity();
        verifyEncodingFailure(json::encodeObject(request), u"temperature"_qs);
    }

    void preferRequestWithRequiredOnly()
    {
        qelt::PreferRequestDTO request;
        request.prompt = u"scan 10.0.0.1"_qs;
        request.model = u"openai/gpt-4.1"_qs;
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        const QJsonObject expected{{u"prompt"_qs, u"scan 10.0.0.1"_qs},
                                   {u"model"_qs, u"openai/gpt-4.1"_qs},
                                   {u"category_overridden"_qs, false}};
        QCOMPARE(sortedKeys(*encoded), sortedKeys(expected));
        QCOMPARE(*encoded, expected);
    }

    void preferRequestWithEverything()
    {
        qelt::PreferRequestDTO request;
        request.prompt = u"scan 10.0.0.1"_qs;
        request.model = u"anthropic/claude-sonnet-4"_qs;
        request.category = RouteCategory::performance;
        request.accuracy = 0.75;
        request.categoryOverridden = true;
        request.sessionId = u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs;
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        const QJsonObject expected{{u"prompt"_qs, u"scan 10.0.0.1"_qs},
                                   {u"model"_qs, u"anthropic/claude-sonnet-4"_qs},
                                   {u"category"_qs, u"performance"_qs},
                                   {u"accuracy"_qs, 0.75},
                                   {u"category_overridden"_qs, true},
                                   {u"session_id"_qs, u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs}};
        QCOMPARE(sortedKeys(*encoded), sortedKeys(expected));
        QCOMPARE(*encoded, expected);
    }

    void preferRequestAccuracy()
    {
        qelt::PreferRequestDTO request;
        request.accuracy = std::numeric_limits<double>::quiet_NaN();
        verifyEncodingFailure(json::encodeObject(request), u"accuracy"_qs);
        request.accuracy = -std::numeric_limits<double>::infinity();
        verifyEncodingFailure(json::encodeObject(request), u"accuracy"_qs);
        request.accuracy = 0.0;
        const auto encoded = json::encodeObject(request);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(encoded->value(u"accuracy"_qs), QJsonValue(0.0));
    }

    void classificationUpdate()
    {
        const auto minimal = json::encodeObject(qelt::ClassificationUpdateDTO{});
        QVERIFY2(minimal.ok(), describe(minimal));
        QCOMPARE(*minimal, (QJsonObject{{u"remove_accuracy"_qs, false}}));

        qelt::ClassificationUpdateDTO update;
        update.category = RouteCategory::vision;
        update.accuracy = 0.5;
        update.model = u"google/gemini-2.5-flash"_qs;
        update.removeAccuracy = true;
        const auto full = json::encodeObject(update);
        QVERIFY2(full.ok(), describe(full));
        QCOMPARE(*full, (QJsonObject{{u"category"_qs, u"vision"_qs},
                                     {u"accuracy"_qs, 0.5},
                                     {u"model"_qs, u"google/gemini-2.5-flash"_qs},
                                     {u"remove_accuracy"_qs, true}}));

        update.accuracy = std::numeric_limits<double>::quiet_NaN();
        verifyEncodingFailure(json::encodeObject(update), u"accuracy"_qs);
    }

    void retentionUpdate()
    {
        QCOMPARE(qelt::StoreRetentionUpdateDTO{250}.toJson(), (QJsonObject{{u"retention"_qs, 250}}));
        QCOMPARE(qelt::StoreRetentionUpdateDTO{0}.toJson(), (QJsonObject{{u"retention"_qs, 0}}));
    }
};

QTEST_GUILESS_MAIN(TestWireModelStore)
#include "tst_wiremodel_store.moc"
