#pragma once

#include "foundation/Json.h"

#include <QJsonDocument>
#include <QObject>
#include <QTest>

#include <algorithm>
#include <functional>
#include <limits>

// Generic checks for wire records the client receives, driven by a table of
// descriptors. A test class derives from WireRecordSuite, lists its records
// and integer keys, and inherits one test function per generic check.
namespace qelt::test {

// Decodes one value (normally an object) as a record, then encodes the record
// again. Taking any value lets a non-object body be tried too.
using RoundTrip = std::function<Result<QJsonObject>(const QJsonValue &)>;

// One record the client receives. The key lists are written out in the test so
// a key renamed or dropped in the codec shows up as a failure.
struct Received
{
    QString name;
    QJsonObject sample; // every key present with a valid value
    QStringList required;
    QStringList optional;
    RoundTrip roundTrip;
};

// A key of a received record that has to hold a whole number.
struct IntegerKey
{
    QString record;
    QString key;
};

template<typename T>
RoundTrip roundTripOf()
{
    return [](const QJsonValue &value) -> Result<QJsonObject> {
        const Result<T> decoded = json::decodeAs<T>(value);
        if (!decoded)
            return decoded.error();
        return json::encodeObject(*decoded);
    };
}

// A value of another JSON type than `value`.
inline QJsonValue wrongTypeFor(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: return 12;
    case QJsonValue::Double: return QStringLiteral("x");
    case QJsonValue::Bool: return 1;
    case QJsonValue::Array: return QJsonObject();
    case QJsonValue::Object: return QJsonArray();
    default: break;
    }
    qFatal("sample value without a type");
}

inline QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

inline QStringList sortedKeys(const QJsonObject &object)
{
    return sorted(object.keys());
}

inline QByteArray compact(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

template<typename T>
QByteArray describe(const Result<T> &result)
{
    return result.ok() ? QByteArray() : result.error().text.toUtf8();
}

// Fails the current test unless `result` is a decoding failure at `path`.
template<typename T>
void verifyDecodingFailure(const Result<T> &result, const QString &path)
{
    QVERIFY2(!result.ok(), "decoding was expected to fail");
    QCOMPARE(result.error().kind, Error::Kind::Decoding);
    QVERIFY2(result.error().text.startsWith(path + u':'), qPrintable(result.error().text));
}

// Fails the current test unless `result` is an encoding failure naming `key`.
template<typename T>
void verifyEncodingFailure(const Result<T> &result, const QString &key)
{
    QVERIFY2(!result.ok(), "encoding was expected to fail");
    QCOMPARE(result.error().kind, Error::Kind::Encoding);
    QVERIFY2(result.error().text.startsWith(key + u':'), qPrintable(result.error().text));
}

// Fails the current test unless `body` decodes to exactly `expected`. Built
// member by member in the test, `expected` catches two keys read into each
// other's members, which a decode-and-encode trip cannot see.
template<typename T>
void verifyDecodesTo(const QJsonValue &body, const T &expected)
{
    const Result<T> decoded = json::decodeAs<T>(body);
    QVERIFY2(decoded.ok(), describe(decoded));
    if (!(*decoded == expected)) {
        const auto got = json::encodeObject(*decoded);
        const auto want = json::encodeObject(expected);
        QFAIL(("decoded  " + (got.ok() ? compact(*got) : describe(got)) + "\nexpected "
               + (want.ok() ? compact(*want) : describe(want)))
                  .constData());
    }
}

// `node` with the value at `path` ("routes[1].category_fit") replaced, or
// removed when `value` is undefined. Every step but the last must exist.
inline QJsonValue withValueAt(const QJsonValue &node, QStringView path, const QJsonValue &value)
{
    if (path.startsWith(u'[')) {
        const qsizetype close = path.indexOf(u']');
        const int index = path.mid(1, close - 1).toInt();
        QStringView rest = path.mid(close + 1);
        if (rest.startsWith(u'.'))
            rest = rest.mid(1);
        QJsonArray array = node.toArray();
        if (index < 0 || index >= array.size())
            qFatal("no element %d in %s", index, qPrintable(path.toString()));
        if (rest.isEmpty())
            value.isUndefined() ? array.removeAt(index) : array.replace(index, value);
        else
            array.replace(index, withValueAt(array.at(index), rest, value));
        return array;
    }
    const qsizetype end = std::min(path.indexOf(u'.') < 0 ? path.size() : path.indexOf(u'.'),
                                   path.indexOf(u'[') < 0 ? path.size() : path.indexOf(u'['));
    const QString key = path.left(end).toString();
    QStringView rest = path.mid(end);
    if (rest.startsWith(u'.'))
        rest = rest.mid(1);
    QJsonObject object = node.toObject();
    if (rest.isEmpty()) {
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
    } else {
        if (!object.contains(key))
            qFatal("no key %s on the way to %s", qPrintable(key), qPrintable(path.toString()));
        object.insert(key, withValueAt(object.value(key), rest, value));
    }
    return object;
}

inline QJsonObject withValueAt(const QJsonObject &object, QStringView path, const QJsonValue &value)
{
    return withValueAt(QJsonValue(object), path, value).toObject();
}

// `object` as compact text with the value at top-level `key` spelled `number`
// exactly, so the parser sees that spelling.
inline QByteArray withRawNumber(QJsonObject object, const QString &key, const QByteArray &number)
{
    object.insert(key, QStringLiteral("@number@"));
    return compact(object).replace("\"@number@\"", number);
}

class WireRecordSuite : public QObject
{
    Q_OBJECT

protected:
    // Distinct values everywhere in each sample, so two swapped members cannot
    // go unnoticed.
    virtual const QList<Received> &receivedRecords() const = 0;
    virtual QList<IntegerKey> integerKeyTable() const = 0;

    const Received &received(const QString &name) const
    {
        const auto &records = receivedRecords();
        const auto it =
            std::find_if(records.begin(), records.end(), [&](const Received &r) { return r.name == name; });
        if (it == records.end())
            qFatal("no received record named %s", qPrintable(name));
        return *it;
    }

    void addRecordRows() const
    {
        QTest::addColumn<QString>("record");
        for (const Received &r : receivedRecords())
            QTest::newRow(qPrintable(r.name)) << r.name;
    }

    enum class Keys { required, optional, all };

    void addKeyRows(Keys which) const
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("key");
        for (const Received &r : receivedRecords()) {
            QStringList keys;
            if (which != Keys::optional)
                keys += r.required;
            if (which != Keys::required)
                keys += r.optional;
            for (const QString &key : keys)
                QTest::addRow("%s.%s", qPrintable(r.name), qPrintable(key)) << r.name << key;
        }
    }

private slots:
    // ---- every received record, generically ----

    void sampleRoundTripsExactly_data() { addRecordRows(); }
    void sampleRoundTripsExactly()
    {
        QFETCH(QString, record);
        const Received &r = received(record);
        // The sample itself has to carry exactly the listed keys.
        QCOMPARE(sortedKeys(r.sample), sorted(r.required + r.optional));

        const Result<QJsonObject> encoded = r.roundTrip(r.sample);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(sortedKeys(*encoded), sortedKeys(r.sample));
        QCOMPARE(*encoded, r.sample);
    }

    void sampleDecodesFromBytes_data() { addRecordRows(); }
    void sampleDecodesFromBytes()
    {
        QFETCH(QString, record);
        const Received &r = received(record);
        // Through text, as a reply body arrives.
        const auto parsed = json::parse(compact(r.sample));
        QVERIFY2(parsed.ok(), describe(parsed));
        const Result<QJsonObject> encoded = r.roundTrip(*parsed);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(*encoded, r.sample);
    }

    void missingRequiredKeyFails_data() { addKeyRows(Keys::required); }
    void missingRequiredKeyFails()
    {
        QFETCH(QString, record);
        QFETCH(QString, key);
        const Received &r = received(record);
        QJsonObject object = r.sample;
        object.remove(key);
        verifyDecodingFailure(r.roundTrip(object), key);
    }

    void nullRequiredKeyFails_data() { addKeyRows(Keys::required); }
    void nullRequiredKeyFails()
    {
        QFETCH(QString, record);
        QFETCH(QString, key);
        const Received &r = received(record);
        QJsonObject object = r.sample;
        object.insert(key, QJsonValue::Null);
        verifyDecodingFailure(r.roundTrip(object), key);
    }

    void wrongTypeFails_data() { addKeyRows(Keys::all); }
    void wrongTypeFails()
    {
        QFETCH(QString, record);
        QFETCH(QString, key);
        const Received &r = received(record);
        QJsonObject object = r.sample;
        object.insert(key, wrongTypeFor(r.sample.value(key)));
        verifyDecodingFailure(r.roundTrip(object), key);
    }

    void absentOptionalStaysAbsent_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("asNull"); // null, or the key left out
        for (const Received &r : receivedRecords()) {
            for (const QString &key : r.optional) {
                QTest::addRow("%s.%s null", qPrintable(r.name), qPrintable(key)) << r.name << key << true;
                QTest::addRow("%s.%s removed", qPrintable(r.name), qPrintable(key)) << r.name << key << false;
            }
        }
    }
    void absentOptionalStaysAbsent()
    {
        QFETCH(QString, record);
        QFETCH(QString, key);
        QFETCH(bool, asNull);
        const Received &r = received(record);
        QJsonObject object = r.sample;
        if (asNull)
            object.insert(key, QJsonValue::Null);
        else
            object.remove(key);

        const Result<QJsonObject> encoded = r.roundTrip(object);
        QVERIFY2(encoded.ok(), describe(encoded));
        QVERIFY(!encoded->contains(key));
        QJsonObject expected = r.sample;
        expected.remove(key);
        QCOMPARE(*encoded, expected);
    }

    void allOptionalsAbsent_data() { addRecordRows(); }
    void allOptionalsAbsent()
    {
        QFETCH(QString, record);
        const Received &r = received(record);
        QJsonObject object = r.sample;
        for (const QString &key : r.optional)
            object.remove(key);
        const Result<QJsonObject> encoded = r.roundTrip(object);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(sortedKeys(*encoded), sorted(r.required));
    }

    void unknownKeyIgnored_data() { addRecordRows(); }
    void unknownKeyIgnored()
    {
        QFETCH(QString, record);
        const Received &r = received(record);
        QJsonObject object = r.sample;
        object.insert(QStringLiteral("added_later"),
                      QJsonObject{{QStringLiteral("nested"), QJsonArray{1, QStringLiteral("two")}}});
        const Result<QJsonObject> encoded = r.roundTrip(object);
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(*encoded, r.sample);
    }

    void nonObjectBodyFails_data() { addRecordRows(); }
    void nonObjectBodyFails()
    {
        QFETCH(QString, record);
        const Received &r = received(record);
        const QList<QJsonValue> bodies{QJsonArray{r.sample}, QJsonValue(QStringLiteral("ok")), QJsonValue(1),
                                       QJsonValue::Null};
        for (const QJsonValue &body : bodies)
            verifyDecodingFailure(r.roundTrip(body), QStringLiteral("the document"));
    }

    // ---- integers ----

    void integerKeys_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("number"); // raw JSON text
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("expected");

        const struct
        {
            const char *label;
            QByteArray number;
            bool ok;
            qint64 expected;
        } values[]{
            {"integer", "12", true, 12},
            {"integral fraction", "12.0", true, 12},
            {"exponent", "1.2e1", true, 12},
            {"largest", "9223372036854775807", true, std::numeric_limits<qint64>::max()},
            {"fraction", "12.5", false, 0},
            {"2^63", "9223372036854775808", false, 0},
            {"1e19", "1e19", false, 0},
        };
        for (const auto &[record, key] : integerKeyTable()) {
            // Catches a key listed here that the record does not have.
            if (!received(record).sample.contains(key))
                qFatal("%s has no key %s", qPrintable(record), qPrintable(key));
            for (const auto &value : values)
                QTest::addRow("%s.%s %s", qPrintable(record), qPrintable(key), value.label)
                    << record << key << value.number << value.ok << value.expected;
        }
    }
    void integerKeys()
    {
        QFETCH(QString, record);
        QFETCH(QString, key);
        QFETCH(QByteArray, number);
        QFETCH(bool, ok);
        QFETCH(qint64, expected);
        const Received &r = received(record);

        const auto parsed = json::parse(withRawNumber(r.sample, key, number));
        QVERIFY2(parsed.ok(), describe(parsed));

        const Result<QJsonObject> encoded = r.roundTrip(*parsed);
        if (!ok) {
            verifyDecodingFailure(encoded, key);
            return;
        }
        QVERIFY2(encoded.ok(), describe(encoded));
        QCOMPARE(encoded->value(key).toInteger(-1), expected);
    }
};

} // namespace qelt::test
