#include "foundation/Json.h"

#include <QJsonDocument>
#include <QTest>

#include <limits>

using qelt::Error;
using qelt::json::In;
using qelt::json::Out;

namespace {

enum class Kind { Text, Image, ToolCall };

constexpr qelt::EnumTable<Kind, 3> kKinds{{
    {Kind::Text, u"text"},
    {Kind::Image, u"image"},
    {Kind::ToolCall, u"tool_call"},
}};

struct Item
{
    Kind kind = Kind::Text;
    std::optional<qint64> size;
};

struct Record
{
    QString name;
    qint64 count = 0;
    bool flag = false;
    double ratio = 0;
    QUuid id;
    Kind kind = Kind::Text;
    std::optional<QString> note;
    QList<Item> items;
};

Item readItem(const In &in)
{
    return Item{in[QStringLiteral("kind")].enumeration(kKinds), in[QStringLiteral("size")].optInteger()};
}

Record readRecord(const In &in)
{
    Record record;
    record.name = in[QStringLiteral("name")].string();
    record.count = in[QStringLiteral("count")].integer();
    record.flag = in[QStringLiteral("flag")].boolean();
    record.ratio = in[QStringLiteral("ratio")].number();
    record.id = in[QStringLiteral("id")].uuid();
    record.kind = in[QStringLiteral("kind")].enumeration(kKinds);
    record.note = in[QStringLiteral("note")].optString();
    record.items = in[QStringLiteral("items")].list(readItem);
    return record;
}

// A record in the shape the codec's record helpers expect.
struct Point
{
    double x = 0;
    double y = 0;

    static Point fromJson(const In &in) { return {in[QStringLiteral("x")].number(), in[QStringLiteral("y")].number()}; }
    QJsonObject toJson() const { return Out().put(QStringLiteral("x"), x).put(QStringLiteral("y"), y).object(); }
    bool operator==(const Point &) const = default;
};

const QUuid kId = QUuid::fromString(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));

// A record every reader accepts; each case changes one member.
QJsonObject validRecord()
{
    return QJsonObject{
        {QStringLiteral("name"), QStringLiteral("Ada")},
        {QStringLiteral("count"), 3},
        {QStringLiteral("flag"), true},
        {QStringLiteral("ratio"), 0.5},
        {QStringLiteral("id"), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")},
        {QStringLiteral("kind"), QStringLiteral("image")},
        {QStringLiteral("items"), QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("text")}},
                                             QJsonObject{{QStringLiteral("kind"), QStringLiteral("tool_call")},
                                                         {QStringLiteral("size"), 12}}}},
    };
}

QByteArray withMember(const QString &key, const QJsonValue &value)
{
    QJsonObject object = validRecord();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray withItemKind(const QJsonValue &kind)
{
    QJsonObject object = validRecord();
    QJsonArray items = object.value(QStringLiteral("items")).toArray();
    QJsonObject second = items.at(1).toObject();
    if (kind.isUndefined())
        second.remove(QStringLiteral("kind"));
    else
        second.insert(QStringLiteral("kind"), kind);
    items.replace(1, second);
    object.insert(QStringLiteral("items"), items);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

class TestJson : public QObject
{
    Q_OBJECT

private slots:
    void decodesAValidRecord()
    {
        const auto record = qelt::json::decode(QJsonDocument(validRecord()).toJson(), readRecord);
        QVERIFY2(record.ok(), qPrintable(record.ok() ? QString() : record.error().text));
        QCOMPARE(record->name, QStringLiteral("Ada"));
        QCOMPARE(record->count, qint64(3));
        QCOMPARE(record->flag, true);
        QCOMPARE(record->ratio, 0.5);
        QCOMPARE(record->id, kId);
        QCOMPARE(record->kind, Kind::Image);
        QCOMPARE(record->note, std::nullopt);
        QCOMPARE(record->items.size(), 2);
        QCOMPARE(record->items.at(0).kind, Kind::Text);
        QCOMPARE(record->items.at(0).size, std::nullopt);
        QCOMPARE(record->items.at(1).kind, Kind::ToolCall);
        QCOMPARE(record->items.at(1).size, std::optional<qint64>(12));
    }

    void decodeAccepts_data()
    {
        QTest::addColumn<QByteArray>("json");

        QTest::newRow("negative integer") << withMember(QStringLiteral("count"), -4);
        QTest::newRow("integer as number") << withMember(QStringLiteral("ratio"), 2);
        QTest::newRow("optional null") << withMember(QStringLiteral("note"), QJsonValue::Null);
        QTest::newRow("optional present") << withMember(QStringLiteral("note"), QStringLiteral("hi"));
        QTest::newRow("unknown key") << withMember(QStringLiteral("futureField"), QJsonObject{{QStringLiteral("x"), 1}});
        QTest::newRow("lower-case uuid")
            << withMember(QStringLiteral("id"), QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
        QTest::newRow("empty list") << withMember(QStringLiteral("items"), QJsonArray());
    }

    void decodeAccepts()
    {
        QFETCH(QByteArray, json);

        const auto record = qelt::json::decode(json, readRecord);
        QVERIFY2(record.ok(), qPrintable(record.ok() ? QString() : record.error().text));
        QCOMPARE(record->id, kId);
    }

    void integerReading_data()
    {
        QTest::addColumn<QByteArray>("number"); // raw JSON text
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("expected");

        QTest::newRow("integer") << QByteArray("12") << true << qint64(12);
        QTest::newRow("integral double") << QByteArray("12.0") << true << qint64(12);
        QTest::newRow("negative integral double") << QByteArray("-3.0") << true << qint64(-3);
        QTest::newRow("exponent form") << QByteArray("1.2e1") << true << qint64(12);
        QTest::newRow("exact beyond 2^53") << QByteArray("9007199254740993") << true << qint64(9007199254740993);
        QTest::newRow("largest") << QByteArray("9223372036854775807") << true << std::numeric_limits<qint64>::max();
        QTest::newRow("fraction") << QByteArray("12.5") << false << qint64(0);
        QTest::newRow("tiny fraction") << QByteArray("0.001") << false << qint64(0);
        QTest::newRow("one past largest") << QByteArray("9223372036854775808") << false << qint64(0);
        QTest::newRow("huge") << QByteArray("1e300") << false << qint64(0);
        QTest::newRow("string") << QByteArray("\"12\"") << false << qint64(0);
        QTest::newRow("Boolean") << QByteArray("true") << false << qint64(0);
    }

    void integerReading()
    {
        QFETCH(QByteArray, number);
        QFETCH(bool, ok);
        QFETCH(qint64, expected);

        const auto read = qelt::json::decode("{\"v\": " + number + "}",
                                             [](const In &in) { return in[QStringLiteral("v")].integer(); });
        QCOMPARE(read.ok(), ok);
        if (ok) {
            QCOMPARE(*read, expected);
        } else {
            QCOMPARE(read.error().kind, Error::Kind::Decoding);
            QVERIFY2(read.error().text.startsWith(QStringLiteral("v: ")), qPrintable(read.error().text));
        }
    }

    void decodeRefuses_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("where"); // the key path the error has to name

        QTest::newRow("missing string") << withMember(QStringLiteral("name"), QJsonValue::Undefined) << QStringLiteral("name");
        QTest::newRow("null string") << withMember(QStringLiteral("name"), QJsonValue::Null) << QStringLiteral("name");
        QTest::newRow("number for string") << withMember(QStringLiteral("name"), 5) << QStringLiteral("name");
        QTest::newRow("missing integer") << withMember(QStringLiteral("count"), QJsonValue::Undefined) << QStringLiteral("count");
        QTest::newRow("fraction for integer") << withMember(QStringLiteral("count"), 12.5) << QStringLiteral("count");
        QTest::newRow("string for integer") << withMember(QStringLiteral("count"), QStringLiteral("12")) << QStringLiteral("count");
        QTest::newRow("huge for integer") << withMember(QStringLiteral("count"), 1e19) << QStringLiteral("count");
        QTest::newRow("number for Boolean") << withMember(QStringLiteral("flag"), 1) << QStringLiteral("flag");
        QTest::newRow("string for Boolean") << withMember(QStringLiteral("flag"), QStringLiteral("true")) << QStringLiteral("flag");
        QTest::newRow("null Boolean") << withMember(QStringLiteral("flag"), QJsonValue::Null) << QStringLiteral("flag");
        QTest::newRow("string for number") << withMember(QStringLiteral("ratio"), QStringLiteral("0.5")) << QStringLiteral("ratio");
        QTest::newRow("Boolean for number") << withMember(QStringLiteral("ratio"), false) << QStringLiteral("ratio");
        QTest::newRow("malformed uuid") << withMember(QStringLiteral("id"), QStringLiteral("not-a-uuid")) << QStringLiteral("id");
        QTest::newRow("uuid with a bad digit")
            << withMember(QStringLiteral("id"), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FG")) << QStringLiteral("id");
        QTest::newRow("uuid in braces")
            << withMember(QStringLiteral("id"), QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")) << QStringLiteral("id");
        QTest::newRow("uuid without dashes")
            << withMember(QStringLiteral("id"), QStringLiteral("6F9619FF8B86D011B42D00C04FC964FF")) << QStringLiteral("id");
        QTest::newRow("uuid with trailing text")
            << withMember(QStringLiteral("id"), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FFx")) << QStringLiteral("id");
        QTest::newRow("number for uuid") << withMember(QStringLiteral("id"), 7) << QStringLiteral("id");
        QTest::newRow("unknown enum") << withMember(QStringLiteral("kind"), QStringLiteral("video")) << QStringLiteral("kind");
        QTest::newRow("enum in wrong case") << withMember(QStringLiteral("kind"), QStringLiteral("Image")) << QStringLiteral("kind");
        QTest::newRow("wrong type for optional") << withMember(QStringLiteral("note"), 3) << QStringLiteral("note");
        QTest::newRow("object for list") << withMember(QStringLiteral("items"), QJsonObject()) << QStringLiteral("items");
        QTest::newRow("missing list") << withMember(QStringLiteral("items"), QJsonValue::Undefined) << QStringLiteral("items");
        QTest::newRow("missing nested key") << withItemKind(QJsonValue::Undefined) << QStringLiteral("items[1].kind");
        QTest::newRow("null nested key") << withItemKind(QJsonValue::Null) << QStringLiteral("items[1].kind");
        QTest::newRow("unknown nested enum") << withItemKind(QStringLiteral("nope")) << QStringLiteral("items[1].kind");
        QTest::newRow("list element not an object")
            << withMember(QStringLiteral("items"), QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("text")}}, 4})
            << QStringLiteral("items[1]");
        QTest::newRow("root is an array") << QByteArray("[]") << QStringLiteral("the document");
    }

    void decodeRefuses()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, where);

        const auto record = qelt::json::decode(json, readRecord);
        QVERIFY(!record.ok());
        QCOMPARE(record.error().kind, Error::Kind::Decoding);
        QVERIFY2(record.error().text.startsWith(where + QStringLiteral(": ")), qPrintable(record.error().text));
    }

    // An answer may carry anything in a wrong place, a key included: the
    // error names where, never what.
    void decodeErrorsNameTheFieldNotItsValue_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("where");
        const QString value = QStringLiteral("Secret-Value-0123456789");
        QTest::newRow("enum") << withMember(QStringLiteral("kind"), value) << QStringLiteral("kind");
        QTest::newRow("nested enum") << withItemKind(value) << QStringLiteral("items[1].kind");
        QTest::newRow("uuid") << withMember(QStringLiteral("id"), value) << QStringLiteral("id");
        QTest::newRow("string for Boolean") << withMember(QStringLiteral("flag"), value) << QStringLiteral("flag");
    }
    void decodeErrorsNameTheFieldNotItsValue()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, where);
        const auto record = qelt::json::decode(json, readRecord);
        QVERIFY(!record.ok());
        QVERIFY2(record.error().text.startsWith(where + QStringLiteral(": ")), qPrintable(record.error().text));
        QVERIFY2(!record.error().text.contains(QStringLiteral("0123456789")), qPrintable(record.error().text));
    }

    void optionalsReadAbsentOrValue()
    {
        const auto read = [](const QByteArray &json) {
            return qelt::json::decode(json, [](const In &in) {
                return std::tuple{in[QStringLiteral("s")].optString(), in[QStringLiteral("n")].optNumber(),
                                  in[QStringLiteral("i")].optInteger(), in[QStringLiteral("b")].optBoolean()};
            });
        };

        const auto missing = read("{}");
        QVERIFY(missing.ok());
        QCOMPARE(*missing, std::tuple(std::optional<QString>(), std::optional<double>(), std::optional<qint64>(),
                                      std::optional<bool>()));

        const auto nulls = read(R"({"s": null, "n": null, "i": null, "b": null})");
        QVERIFY(nulls.ok());
        QCOMPARE(*nulls, *missing);

        const auto present = read(R"({"s": "", "n": 0, "i": 0, "b": false})");
        QVERIFY(present.ok());
        QCOMPARE(*present, std::tuple(std::optional<QString>(QString()), std::optional<double>(0.0),
                                      std::optional<qint64>(0), std::optional<bool>(false)));

        const auto wrong = read(R"({"b": "false"})");
        QVERIFY(!wrong.ok());
        QVERIFY(wrong.error().text.startsWith(QStringLiteral("b: ")));
    }

    void parseRefusesInvalidJson_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << QByteArray(R"({"a": )");
        QTest::newRow("trailing comma") << QByteArray(R"({"a": 1,})");
        QTest::newRow("single quotes") << QByteArray("{'a': 1}");
        QTest::newRow("bare scalar") << QByteArray("42");
        QTest::newRow("trailing garbage") << QByteArray("{} x");
        QTest::newRow("NaN literal") << QByteArray(R"({"a": NaN})");
    }

    void parseRefusesInvalidJson()
    {
        QFETCH(QByteArray, bytes);

        const auto parsed = qelt::json::parse(bytes);
        QVERIFY(!parsed.ok());
        QCOMPARE(parsed.error().kind, Error::Kind::Decoding);

        const auto decoded = qelt::json::decode(bytes, [](const In &in) { return in.raw(); });
        QVERIFY(!decoded.ok());
        QCOMPARE(decoded.error().kind, Error::Kind::Decoding);
    }

    void parseReturnsTheRoot()
    {
        const auto array = qelt::json::parse("[1, \"two\"]");
        QVERIFY(array.ok());
        QCOMPARE(*array, QJsonValue(QJsonArray{1, QStringLiteral("two")}));

        const auto object = qelt::json::parse(R"({"a": {"b": null}})");
        QVERIFY(object.ok());
        QCOMPARE(*object, QJsonValue(QJsonObject{{QStringLiteral("a"), QJsonObject{{QStringLiteral("b"), QJsonValue::Null}}}}));
    }

    void hostileInputEndsCleanly()
    {
        const int depth = 10000;
        const QByteArray deep = QByteArray(depth, '[') + QByteArray(depth, ']');
        const auto nested = qelt::json::parse(deep);
        if (!nested.ok())
            QCOMPARE(nested.error().kind, Error::Kind::Decoding);

        const QByteArray unclosed = QByteArray(depth, '{');
        QVERIFY(!qelt::json::parse(unclosed).ok());

        const qsizetype size = 10 * 1024 * 1024;
        const QByteArray big = "{\"s\": \"" + QByteArray(size, 'a') + "\"}";
        const auto text = qelt::json::decode(big, [](const In &in) { return in[QStringLiteral("s")].string(); });
        if (text.ok())
            QCOMPARE(text->size(), size);
        else
            QCOMPARE(text.error().kind, Error::Kind::Decoding);
    }

    void outWritesWhatIsGiven()
    {
        const QUuid id = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
        const auto encoded = qelt::json::encode([&] {
            Out out;
            out.put(QStringLiteral("name"), QStringLiteral("Ada"))
                .put(QStringLiteral("wide"), u"text")
                .put(QStringLiteral("count"), 3)
                .put(QStringLiteral("big"), qint64(9007199254740993))
                .put(QStringLiteral("ratio"), 0.25)
                .put(QStringLiteral("flag"), false)
                .put(QStringLiteral("id"), id)
                .put(QStringLiteral("raw"), QJsonValue(QJsonArray{1}))
                .putOptional(QStringLiteral("noteAbsent"), std::optional<QString>())
                .putOptional(QStringLiteral("ratioAbsent"), std::optional<double>())
                .putOptional(QStringLiteral("notePresent"), std::optional<QString>(QStringLiteral("n")));
            return out.object();
        });
        QVERIFY(encoded.ok());

        const QJsonObject object = encoded->toObject();
        QCOMPARE(object.value(QStringLiteral("name")), QJsonValue(QStringLiteral("Ada")));
        QCOMPARE(object.value(QStringLiteral("wide")), QJsonValue(QStringLiteral("text")));
        QCOMPARE(object.value(QStringLiteral("count")), QJsonValue(3));
        QCOMPARE(object.value(QStringLiteral("big")).toInteger(), qint64(9007199254740993));
        QCOMPARE(object.value(QStringLiteral("ratio")), QJsonValue(0.25));
        QCOMPARE(object.value(QStringLiteral("flag")), QJsonValue(false));
        QCOMPARE(object.value(QStringLiteral("id")), QJsonValue(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")));
        QCOMPARE(object.value(QStringLiteral("raw")), QJsonValue(QJsonArray{1}));
        QCOMPARE(object.value(QStringLiteral("notePresent")), QJsonValue(QStringLiteral("n")));
        // Absent optionals are left out, not written as null.
        QVERIFY(!object.contains(QStringLiteral("noteAbsent")));
        QVERIFY(!object.contains(QStringLiteral("ratioAbsent")));
        QCOMPARE(object.size(), 9);

        // And what was written reads back.
        const auto back = qelt::json::decode(*encoded, [](const In &in) {
            return std::pair{in[QStringLiteral("id")].uuid(), in[QStringLiteral("big")].integer()};
        });
        QVERIFY(back.ok());
        QCOMPARE(back->first, id);
        QCOMPARE(back->second, qint64(9007199254740993));
    }

    void encodeRefusesNonFiniteNumbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("inf") << std::numeric_limits<double>::infinity();
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity();
    }

    void encodeRefusesNonFiniteNumbers()
    {
        QFETCH(double, value);

        const auto direct = qelt::json::encode([&] {
            Out out;
            out.put(QStringLiteral("cost"), value);
            return out.object();
        });
        QVERIFY(!direct.ok());
        QCOMPARE(direct.error().kind, Error::Kind::Encoding);
        QVERIFY2(direct.error().text.contains(QStringLiteral("cost")), qPrintable(direct.error().text));

        const auto optional = qelt::json::encode([&] {
            Out out;
            out.putOptional(QStringLiteral("cost"), std::optional<double>(value));
            return out.object();
        });
        QVERIFY(!optional.ok());
        QCOMPARE(optional.error().kind, Error::Kind::Encoding);
    }

    void stringList()
    {
        const auto tags = qelt::json::decode(QByteArray(R"({"tags": ["a", "", "c"]})"),
                                             [](const In &in) { return in[QStringLiteral("tags")].stringList(); });
        QVERIFY(tags.ok());
        QCOMPARE(*tags, QStringList({QStringLiteral("a"), QString(), QStringLiteral("c")}));

        const auto mixed = qelt::json::decode(QByteArray(R"({"tags": ["a", 2]})"),
                                              [](const In &in) { return in[QStringLiteral("tags")].stringList(); });
        QVERIFY(!mixed.ok());
        QVERIFY2(mixed.error().text.startsWith(QStringLiteral("tags[1]: ")), qPrintable(mixed.error().text));
    }

    void recordHelpers()
    {
        const auto one = qelt::json::decodeAs<Point>(QByteArray(R"({"x": 1, "y": 2.5})"));
        QVERIFY(one.ok());
        QCOMPARE(*one, (Point{1, 2.5}));

        const auto many = qelt::json::decodeListAs<Point>(QByteArray(R"([{"x": 1, "y": 2}, {"x": 3}])"));
        QVERIFY(!many.ok());
        QCOMPARE(many.error().kind, Error::Kind::Decoding);
        QVERIFY2(many.error().text.startsWith(QStringLiteral("[1].y: ")), qPrintable(many.error().text));

        const QList<Point> points{{1, 2}, {-0.5, 0}};
        const QJsonArray array = qelt::json::arrayOf(points);
        const auto back = qelt::json::decodeListAs<Point>(QJsonDocument(array).toJson());
        QVERIFY(back.ok());
        QCOMPARE(*back, points);

        const auto nested = qelt::json::decode(QByteArray(R"({"at": {"x": 0, "y": 0}, "trail": [{"x": 1, "y": 1}]})"),
                                               [](const In &in) {
                                                   return std::pair{in[QStringLiteral("at")].record<Point>(),
                                                                    in[QStringLiteral("trail")].records<Point>()};
                                               });
        QVERIFY(nested.ok());
        QCOMPARE(nested->first, Point{});
        QCOMPARE(nested->second, (QList<Point>{Point{1, 1}}));

        const auto encoded = qelt::json::encodeObject(Point{0.5, 1});
        QVERIFY(encoded.ok());
        QCOMPARE(*encoded, (QJsonObject{{QStringLiteral("x"), 0.5}, {QStringLiteral("y"), 1}}));

        const auto refused = qelt::json::encodeObject(Point{std::numeric_limits<double>::quiet_NaN(), 1});
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().kind, Error::Kind::Encoding);
    }

    void uuidTextForms()
    {
        const QUuid id = QUuid::fromString(QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"));
        QCOMPARE(qelt::json::uuidText(id), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
        QCOMPARE(qelt::json::uuidTextLower(id), QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
        QCOMPARE(qelt::json::uuidUtf8(id), QByteArrayLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
