#include "foundation/UserDefaults.h"

#include "support/DescriptorsExhausted.h"
#include "support/FileSizeLimit.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <array>
#include <functional>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using qelt::Error;
using qelt::UserDefaults;

namespace {

constexpr auto kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto kGroupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
    | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

void writeRaw(const QString &path, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readRaw(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QJsonObject readObject(const QString &path)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(readRaw(path), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning("%s is not one JSON object: %s", qPrintable(path), qPrintable(error.errorString()));
    return document.object();
}

// What tells a rewritten file from an untouched one: a save replaces the
// file (new inode) and stamps it anew.
struct FileStamp
{
    ino_t inode = 0;
    qint64 modifiedNs = 0;
    QByteArray bytes;
    bool operator==(const FileStamp &) const = default;
};

FileStamp stampOf(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_ino, qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, readRaw(path)};
}
} // namespace

class TestUserDefaults : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qelt::test::TemporaryHome> m_home;

    QString settingsPath() const { return m_home->path() + QStringLiteral("/settings/QELT.json"); }

    // Stores `value` (raw JSON text, empty for "nothing stored") under "k".
    void seedValue(const QByteArray &value)
    {
        writeRaw(settingsPath(), value.isEmpty() ? QByteArray("{}") : "{\"k\": " + value + "}");
    }

private slots:
    void init()
    {
        m_home = std::make_unique<qelt::test::TemporaryHome>();
        QVERIFY(m_home->isValid());
    }

    void cleanup() { m_home.reset(); }

    void defaultFileLivesInTheConfigFolder()
    {
        UserDefaults defaults;
        const QString expected = m_home->configHome() + QStringLiteral("/QELT/QELT.json");
        QCOMPARE(defaults.filePath(), expected);
        QVERIFY(!QFile::exists(expected));

        QVERIFY(defaults.setBool(QStringLiteral("qelt.test.flag"), true).ok());
        QVERIFY(QFile::exists(expected));
        QCOMPARE(readObject(expected).value(QStringLiteral("qelt.test.flag")), QJsonValue(true));
    }

    void valuesRoundTripWithTheirType()
    {
        const QByteArray bytes("\x00\x01\xff binary\n", 11);
        const qint64 bigInteger = 9007199254740993; // 2^53 + 1: no double holds it
        {
            UserDefaults defaults(settingsPath());
            QVERIFY(defaults.setBool(QStringLiteral("bool"), false).ok());
            QVERIFY(defaults.setNumber(QStringLiteral("number"), 0.1).ok());
            QVERIFY(defaults.setNumber(QStringLiteral("whole"), 3.0).ok());
            QVERIFY(defaults.setInteger(QStringLiteral("integer"), bigInteger).ok());
            QVERIFY(defaults.setString(QStringLiteral("string"), QStringLiteral("h\u00e9llo \"quoted\"")).ok());
            QVERIFY(defaults.setString(QStringLiteral("empty string"), QString()).ok());
            QVERIFY(defaults.setStringArray(QStringLiteral("array"), {QStringLiteral("a"), QStringLiteral("b")}).ok());
            QVERIFY(defaults.setStringArray(QStringLiteral("empty array"), {}).ok());
            QVERIFY(defaults.setData(QStringLiteral("data"), bytes).ok());
        }

        // A fresh object reads from the file, not from anything the writer kept.
        const UserDefaults defaults(settingsPath());
        QCOMPARE(defaults.storedBool(QStringLiteral("bool")), std::optional<bool>(false));
        QCOMPARE(defaults.object(QStringLiteral("bool")).typeId(), QMetaType::Bool);
        QCOMPARE(defaults.storedNumber(QStringLiteral("number")), std::optional<double>(0.1));
        QCOMPARE(defaults.storedNumber(QStringLiteral("whole")), std::optional<double>(3.0));
        QCOMPARE(defaults.integerReading(QStringLiteral("integer")), bigInteger);
        QCOMPARE(defaults.string(QStringLiteral("string")), std::optional<QString>(QStringLiteral("h\u00e9llo \"quoted\"")));
        QCOMPARE(defaults.string(QStringLiteral("empty string")), std::optional<QString>(QString()));
        QCOMPARE(defaults.stringArray(QStringLiteral("array")),
                 std::optional<QStringList>({QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(defaults.stringArray(QStringLiteral("empty array")), std::optional<QStringList>(QStringList()));
        QCOMPARE(defaults.data(QStringLiteral("data")), std::optional<QByteArray>(bytes));
        QVERIFY(!defaults.contains(QStringLiteral("never set")));
        QVERIFY(!defaults.object(QStringLiteral("never set")).isValid());
    }

    void fileIsOneObjectKeyedVerbatim()
    {
        UserDefaults defaults(settingsPath());
        QVERIFY(defaults.setBool(QStringLiteral("qelt.a.flag"), true).ok());
        QVERIFY(defaults.setNumber(QStringLiteral("qelt.a.ratio"), 2.5).ok());
        QVERIFY(defaults.setString(QStringLiteral("qelt.a.name"), QStringLiteral("x")).ok());
        QVERIFY(defaults.setStringArray(QStringLiteral("qelt.a.list"), {QStringLiteral("p"), QStringLiteral("q")}).ok());
        QVERIFY(defaults.setData(QStringLiteral("qelt.a.blob"), QByteArray("hello")).ok());

        const QJsonObject object = readObject(settingsPath());
        QStringList keys = object.keys();
        keys.sort();
        QCOMPARE(keys, QStringList({QStringLiteral("qelt.a.blob"), QStringLiteral("qelt.a.flag"),
                                    QStringLiteral("qelt.a.list"), QStringLiteral("qelt.a.name"),
                                    QStringLiteral("qelt.a.ratio")}));
        QCOMPARE(object.value(QStringLiteral("qelt.a.flag")), QJsonValue(true));
        QVERIFY(object.value(QStringLiteral("qelt.a.ratio")).isDouble());
        QCOMPARE(object.value(QStringLiteral("qelt.a.ratio")).toDouble(), 2.5);
        QCOMPARE(object.value(QStringLiteral("qelt.a.name")), QJsonValue(QStringLiteral("x")));
        QCOMPARE(object.value(QStringLiteral("qelt.a.list")),
                 QJsonValue(QJsonArray{QStringLiteral("p"), QStringLiteral("q")}));
        QCOMPARE(object.value(QStringLiteral("qelt.a.blob")),
                 QJsonValue(QJsonObject{{QStringLiteral("@data"), QStringLiteral("aGVsbG8=")}}));
    }

    void handWrittenFileReads()
    {
        writeRaw(settingsPath(), R"({
            "qelt.flag": true,
            "qelt.count": 42,
            "qelt.ratio": -0.75,
            "qelt.name": "Ada",
            "qelt.list": ["one", "two"],
            "qelt.blob": {"@data": "AAH/"},
            "qelt.nothing": null
        })");

        const UserDefaults defaults(settingsPath());
        QCOMPARE(defaults.storedBool(QStringLiteral("qelt.flag")), std::optional<bool>(true));
        QCOMPARE(defaults.storedNumber(QStringLiteral("qelt.count")), std::optional<double>(42));
        QCOMPARE(defaults.integerReading(QStringLiteral("qelt.count")), qint64(42));
        QCOMPARE(defaults.storedNumber(QStringLiteral("qelt.ratio")), std::optional<double>(-0.75));
        QCOMPARE(defaults.string(QStringLiteral("qelt.name")), std::optional<QString>(QStringLiteral("Ada")));
        QCOMPARE(defaults.stringArray(QStringLiteral("qelt.list")),
                 std::optional<QStringList>({QStringLiteral("one"), QStringLiteral("two")}));
        QCOMPARE(defaults.data(QStringLiteral("qelt.blob")), std::optional<QByteArray>(QByteArray("\x00\x01\xff", 3)));
        QVERIFY(!defaults.contains(QStringLiteral("qelt.nothing")));
        // Reading alone never rewrites the user's file.
        QVERIFY(readRaw(settingsPath()).contains("\"qelt.nothing\": null"));
    }

    void fileIsPrivateAfterTheFirstWrite()
    {
        UserDefaults defaults(settingsPath());
        QVERIFY(defaults.setString(QStringLiteral("qelt.key"), QStringLiteral("secret")).ok());
        const QFileDevice::Permissions permissions = QFile::permissions(settingsPath());
        QCOMPARE(permissions & kOwnerReadWrite, kOwnerReadWrite);
        QCOMPARE(permissions & (kGroupOrOther | QFileDevice::ExeOwner), QFileDevice::Permissions());

        // A file someone created with wider permissions is narrowed on the next write.
        QVERIFY(QFile::setPermissions(settingsPath(), kOwnerReadWrite | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QVERIFY(defaults.setString(QStringLiteral("qelt.key"), QStringLiteral("other")).ok());
        QCOMPARE(QFile::permissions(settingsPath()) & kGroupOrOther, QFileDevice::Permissions());
    }

    void typedReadsRefuseOtherTypes()
    {
        writeRaw(settingsPath(), R"({"string": "true", "bool": true, "number": 1, "mixed": ["a", 1], "object": {"a": 1}})");
        const UserDefaults defaults(settingsPath());

        QCOMPARE(defaults.storedBool(QStringLiteral("string")), std::nullopt);
        QCOMPARE(defaults.storedBool(QStringLiteral("number")), std::nullopt);
        QCOMPARE(defaults.storedNumber(QStringLiteral("bool")), std::nullopt);
        QCOMPARE(defaults.storedNumber(QStringLiteral("string")), std::nullopt);
        QCOMPARE(defaults.string(QStringLiteral("number")), std::nullopt);
        QCOMPARE(defaults.data(QStringLiteral("string")), std::nullopt);
        QCOMPARE(defaults.data(QStringLiteral("object")), std::nullopt);
        QCOMPARE(defaults.stringArray(QStringLiteral("mixed")), std::nullopt);
        QCOMPARE(defaults.stringArray(QStringLiteral("string")), std::nullopt);
        QCOMPARE(defaults.storedBool(QStringLiteral("absent")), std::nullopt);
        QVERIFY(defaults.contains(QStringLiteral("mixed")));
        QVERIFY(defaults.contains(QStringLiteral("object")));
    }

    void boolReading_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("expected");

        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("2") << QByteArray("2") << true;
        QTest::newRow("0.5") << QByteArray("0.5") << true;
        QTest::newRow("\"yes\"") << QByteArray("\"yes\"") << true;
        QTest::newRow("\"YES\"") << QByteArray("\"YES\"") << true;
        QTest::newRow("\"true\"") << QByteArray("\"true\"") << true;
        QTest::newRow("\"True\" padded") << QByteArray("\" True \"") << true;
        QTest::newRow("\"no\"") << QByteArray("\"no\"") << false;
        QTest::newRow("\"false\"") << QByteArray("\"false\"") << false;
        QTest::newRow("\"0\"") << QByteArray("\"0\"") << false;
        QTest::newRow("\"1\"") << QByteArray("\"1\"") << true;
        QTest::newRow("\"-1\"") << QByteArray("\"-1\"") << true;
        QTest::newRow("\" 12\"") << QByteArray("\" 12\"") << true;
        QTest::newRow("\"abc\"") << QByteArray("\"abc\"") << false;
        QTest::newRow("empty string") << QByteArray("\"\"") << false;
        QTest::newRow("array") << QByteArray("[1]") << false;
        QTest::newRow("object") << QByteArray("{\"a\": 1}") << false;
        QTest::newRow("null") << QByteArray("null") << false;
        QTest::newRow("absent") << QByteArray() << false;
    }

    void boolReading()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, expected);

        seedValue(stored);
        QCOMPARE(UserDefaults(settingsPath()).boolReading(QStringLiteral("k")), expected);
    }

    void doubleReading_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<double>("expected");

        const double infinity = std::numeric_limits<double>::infinity();
        QTest::newRow("number") << QByteArray("2.75") << 2.75;
        QTest::newRow("integer") << QByteArray("-12") << -12.0;
        QTest::newRow("true") << QByteArray("true") << 1.0;
        QTest::newRow("false") << QByteArray("false") << 0.0;
        QTest::newRow("\"abc\"") << QByteArray("\"abc\"") << 0.0;
        QTest::newRow("\"3.5x\"") << QByteArray("\"3.5x\"") << 3.5;
        QTest::newRow("\" 2\"") << QByteArray("\" 2\"") << 2.0;
        QTest::newRow("\"\\n\\t7\"") << QByteArray("\"\\n\\t7\"") << 7.0;
        QTest::newRow("\"+4\"") << QByteArray("\"+4\"") << 4.0;
        QTest::newRow("\"-2.5\"") << QByteArray("\"-2.5\"") << -2.5;
        QTest::newRow("\"1e3\"") << QByteArray("\"1e3\"") << 1000.0;
        QTest::newRow("\".5\"") << QByteArray("\".5\"") << 0.5;
        QTest::newRow("\"1e999\" overflows") << QByteArray("\"1e999\"") << infinity;
        QTest::newRow("\"-1e999\" overflows") << QByteArray("\"-1e999\"") << -infinity;
        QTest::newRow("\"1e-999\" underflows") << QByteArray("\"1e-999\"") << 0.0;
        QTest::newRow("empty string") << QByteArray("\"\"") << 0.0;
        QTest::newRow("array") << QByteArray("[1]") << 0.0;
        QTest::newRow("absent") << QByteArray() << 0.0;
    }

    void doubleReading()
    {
        QFETCH(QByteArray, stored);
        QFETCH(double, expected);

        seedValue(stored);
        QCOMPARE(UserDefaults(settingsPath()).doubleReading(QStringLiteral("k")), expected);
    }

    void integerReading_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<qint64>("expected");

        const qint64 largest = std::numeric_limits<qint64>::max();
        const qint64 smallest = std::numeric_limits<qint64>::min();
        QTest::newRow("integer") << QByteArray("12") << qint64(12);
        QTest::newRow("exact beyond 2^53") << QByteArray("9007199254740993") << qint64(9007199254740993);
        QTest::newRow("fraction truncates") << QByteArray("12.7") << qint64(12);
        QTest::newRow("negative fraction truncates") << QByteArray("-12.7") << qint64(-12);
        QTest::newRow("huge clamps") << QByteArray("1e300") << largest;
        QTest::newRow("huge negative clamps") << QByteArray("-1e300") << smallest;
        QTest::newRow("true") << QByteArray("true") << qint64(1);
        QTest::newRow("false") << QByteArray("false") << qint64(0);
        QTest::newRow("\" 42abc\"") << QByteArray("\" 42abc\"") << qint64(42);
        QTest::newRow("\"3.9\"") << QByteArray("\"3.9\"") << qint64(3);
        QTest::newRow("\"-7\"") << QByteArray("\"-7\"") << qint64(-7);
        QTest::newRow("\"abc\"") << QByteArray("\"abc\"") << qint64(0);
        QTest::newRow("string overflow") << QByteArray("\"99999999999999999999\"") << largest;
        QTest::newRow("string negative overflow") << QByteArray("\"-99999999999999999999\"") << smallest;
        QTest::newRow("array") << QByteArray("[1]") << qint64(0);
        QTest::newRow("absent") << QByteArray() << qint64(0);
    }

    void integerReading()
    {
        QFETCH(QByteArray, stored);
        QFETCH(qint64, expected);

        seedValue(stored);
        QCOMPARE(UserDefaults(settingsPath()).integerReading(QStringLiteral("k")), expected);
    }

    void nonFiniteNumbersAreRefused_data()
    {
        QTest::addColumn<double>("value");
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("inf") << std::numeric_limits<double>::infinity();
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity();
    }

    void nonFiniteNumbersAreRefused()
    {
        QFETCH(double, value);

        UserDefaults defaults(settingsPath());
        QVERIFY(defaults.setNumber(QStringLiteral("qelt.ok"), 1.5).ok());
        const auto written = defaults.setNumber(QStringLiteral("qelt.bad"), value);
        QVERIFY(!written.ok());
        QCOMPARE(written.error().kind, Error::Kind::Encoding);
        QVERIFY(written.error().text.contains(QStringLiteral("qelt.bad")));

        QVERIFY(!defaults.contains(QStringLiteral("qelt.bad")));
        const QJsonObject object = readObject(settingsPath());
        QVERIFY(!object.contains(QStringLiteral("qelt.bad")));
        QCOMPARE(object.value(QStringLiteral("qelt.ok")).toDouble(), 1.5);
    }

    void removeDeletesOnlyThatKey()
    {
        UserDefaults defaults(settingsPath());
        QVERIFY(defaults.setString(QStringLiteral("qelt.keep"), QStringLiteral("k")).ok());
        QVERIFY(defaults.setString(QStringLiteral("qelt.drop"), QStringLiteral("d")).ok());

        QVERIFY(defaults.remove(QStringLiteral("qelt.drop")).ok());
        QVERIFY(!defaults.contains(QStringLiteral("qelt.drop")));
        QVERIFY(defaults.contains(QStringLiteral("qelt.keep")));
        QCOMPARE(readObject(settingsPath()).keys(), QStringList{QStringLiteral("qelt.keep")});

        QVERIFY(defaults.remove(QStringLiteral("qelt.never")).ok());
        QCOMPARE(readObject(settingsPath()).keys(), QStringList{QStringLiteral("qelt.keep")});
    }

    // Writing what is stored already leaves the file as it is.
    void equalValueLeavesTheFileAlone_data()
    {
        QTest::addColumn<std::function<qelt::Result<void>(UserDefaults &)>>("write");
        QTest::addColumn<QByteArray>("stored"); // raw JSON under "k"; empty for nothing
        using Write = std::function<qelt::Result<void>(UserDefaults &)>;
        const QString k = QStringLiteral("k");
        QTest::newRow("bool") << Write([k](UserDefaults &d) { return d.setBool(k, false); }) << QByteArray("false");
        QTest::newRow("whole number as integer")
            << Write([k](UserDefaults &d) { return d.setInteger(k, 2); }) << QByteArray("2");
        QTest::newRow("whole number as double")
            << Write([k](UserDefaults &d) { return d.setNumber(k, 2.0); }) << QByteArray("2");
        QTest::newRow("fraction") << Write([k](UserDefaults &d) { return d.setNumber(k, 0.1); }) << QByteArray("0.1");
        QTest::newRow("string") << Write([k](UserDefaults &d) { return d.setString(k, QStringLiteral("x")); })
                                << QByteArray("\"x\"");
        QTest::newRow("string array")
            << Write([k](UserDefaults &d) { return d.setStringArray(k, {QStringLiteral("a"), QStringLiteral("b")}); })
            << QByteArray("[\"a\", \"b\"]");
        QTest::newRow("data") << Write([k](UserDefaults &d) { return d.setData(k, QByteArray("hello")); })
                              << QByteArray("{\"@data\": \"aGVsbG8=\"}");
        QTest::newRow("remove what is absent") << Write([k](UserDefaults &d) { return d.remove(k); }) << QByteArray();
    }

    void equalValueLeavesTheFileAlone()
    {
        QFETCH(std::function<qelt::Result<void>(UserDefaults &)>, write);
        QFETCH(QByteArray, stored);
        seedValue(stored);
        const FileStamp before = stampOf(settingsPath());
        UserDefaults defaults(settingsPath());
        QVERIFY(write(defaults).ok());
        QCOMPARE(defaults.fileWrites(), 0);
        QVERIFY(stampOf(settingsPath()) == before);
    }

    // A value of another type is a change, though it may read the same loosely.
    void otherTypeIsAChange()
    {
        seedValue("1");
        UserDefaults defaults(settingsPath());
        QVERIFY(defaults.setBool(QStringLiteral("k"), true).ok());
        QCOMPARE(defaults.fileWrites(), 1);
        QCOMPARE(defaults.storedBool(QStringLiteral("k")), std::optional<bool>(true));
    }

    void heldWritesReachTheFileOnce()
    {
        writeRaw(settingsPath(), R"({"qelt.same": "s", "qelt.gone": true})");
        UserDefaults defaults(settingsPath());
        const UserDefaults other(settingsPath());
        const FileStamp before = stampOf(settingsPath());

        defaults.holdWrites();
        QVERIFY(defaults.setNumber(QStringLiteral("qelt.count"), 2.0).ok());
        QVERIFY(defaults.setString(QStringLiteral("qelt.same"), QStringLiteral("s")).ok());
        QVERIFY(defaults.remove(QStringLiteral("qelt.gone")).ok());
        // Seen at once by the writer, as they will read back; not yet on disk.
        QCOMPARE(defaults.storedNumber(QStringLiteral("qelt.count")), std::optional<double>(2));
        QCOMPARE(defaults.object(QStringLiteral("qelt.count")).typeId(), QMetaType::LongLong);
        QVERIFY(!defaults.contains(QStringLiteral("qelt.gone")));
        QVERIFY(stampOf(settingsPath()) == before);
        QVERIFY(other.contains(QStringLiteral("qelt.gone")));

        QVERIFY(defaults.commitHeldWrites().ok());
        QCOMPARE(defaults.fileWrites(), 1);
        QCOMPARE(readObject(settingsPath()),
                 QJsonObject({{QStringLiteral("qelt.same"), QStringLiteral("s")}, {QStringLiteral("qelt.count"), 2}}));
        QVERIFY(!other.contains(QStringLiteral("qelt.gone")));

        // Held writes of what is stored write nothing; later writes go straight to disk.
        const FileStamp after = stampOf(settingsPath());
        defaults.holdWrites();
        QVERIFY(defaults.setInteger(QStringLiteral("qelt.count"), 2).ok());
        QVERIFY(defaults.remove(QStringLiteral("qelt.gone")).ok());
        QVERIFY(defaults.commitHeldWrites().ok());
        QCOMPARE(defaults.fileWrites(), 1);
        QVERIFY(stampOf(settingsPath()) == after);
        QVERIFY(defaults.setBool(QStringLiteral("qelt.flag"), true).ok());
        QCOMPARE(defaults.fileWrites(), 2);
        QCOMPARE(other.storedBool(QStringLiteral("qelt.flag")), std::optional<bool>(true));
    }

    // Once holding stops, the next write takes what was held along with it.
    void heldWritesGoWithTheNextWrite()
    {
        UserDefaults defaults(settingsPath());
        defaults.holdWrites();
        QVERIFY(defaults.setInteger(QStringLiteral("qelt.held"), 1).ok());
        defaults.stopHoldingWrites();
        QVERIFY(!QFile::exists(settingsPath()));
        QVERIFY(defaults.setBool(QStringLiteral("qelt.later"), true).ok());
        QCOMPARE(defaults.fileWrites(), 1);
        QCOMPARE(readObject(settingsPath()),
                 QJsonObject({{QStringLiteral("qelt.held"), 1}, {QStringLiteral("qelt.later"), true}}));
        QVERIFY(defaults.commitHeldWrites().ok()); // nothing left
        QCOMPARE(defaults.fileWrites(), 1);
    }

    void failedCommitIsReported()
    {
        writeRaw(m_home->path() + QStringLiteral("/blocker"), "not a folder");
        const QString path = m_home->path() + QStringLiteral("/blocker/QELT.json");
        UserDefaults defaults(path);
        defaults.holdWrites();
        QVERIFY(defaults.setBool(QStringLiteral("qelt.flag"), true).ok());
        const auto committed = defaults.commitHeldWrites();
        QVERIFY(!committed.ok());
        QCOMPARE(committed.error().kind, Error::Kind::Io);
        QVERIFY2(committed.error().text.contains(path), qPrintable(committed.error().text));
        // What did not reach the file is not pretended either.
        QVERIFY(!defaults.contains(QStringLiteral("qelt.flag")));
    }

    void failedWriteNamesTheFile_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::newRow("parent is a file") << QStringLiteral("blocker/QELT.json");
        QTest::newRow("grandparent is a file") << QStringLiteral("blocker/sub/QELT.json");
    }

    void failedWriteNamesTheFile()
    {
        QFETCH(QString, relativePath);

        writeRaw(m_home->path() + QStringLiteral("/blocker"), "not a folder");
        const QString path = m_home->path() + u'/' + relativePath;
        UserDefaults defaults(path);

        const auto written = defaults.setBool(QStringLiteral("qelt.flag"), true);
        QVERIFY(!written.ok());
        QCOMPARE(written.error().kind, Error::Kind::Io);
        QVERIFY2(written.error().text.contains(path), qPrintable(written.error().text));
        QVERIFY(!defaults.contains(QStringLiteral("qelt.flag")));
        QCOMPARE(readRaw(m_home->path() + QStringLiteral("/blocker")), QByteArray("not a folder"));
    }

    void failedWriteKeepsTheOldFile()
    {
        UserDefaults defaults(settingsPath());
        QVERIFY(defaults.setString(QStringLiteral("qelt.name"), QStringLiteral("before")).ok());
        const QByteArray before = readRaw(settingsPath());

        // Any file this process writes is capped below the size the new
        // contents need, so the save fails even for root.
        qelt::Result<void> written = qelt::Result<void>::success();
        {
            qelt::test::FileSizeLimit cap{1024};
            if (!cap.isActive())
                QSKIP("Cannot limit the file size here");
            written = defaults.setString(QStringLiteral("qelt.long"), QString(4000, u'x'));
        }
        QVERIFY(!written.ok());
        QCOMPARE(written.error().kind, Error::Kind::Io);
        QVERIFY2(written.error().text.contains(settingsPath()), qPrintable(written.error().text));

        QCOMPARE(readRaw(settingsPath()), before);
        const UserDefaults reopened(settingsPath());
        QCOMPARE(reopened.string(QStringLiteral("qelt.name")), std::optional<QString>(QStringLiteral("before")));
        // What did not reach the file is neither read back nor stored later
        // along with the next change.
        QVERIFY(!defaults.contains(QStringLiteral("qelt.long")));
        QVERIFY(!reopened.contains(QStringLiteral("qelt.long")));
        QVERIFY(defaults.setBool(QStringLiteral("qelt.flag"), true).ok());
        QVERIFY(!readRaw(settingsPath()).contains("qelt.long"));
        QCOMPARE(UserDefaults(settingsPath()).string(QStringLiteral("qelt.name")),
                 std::optional<QString>(QStringLiteral("before")));
        QCOMPARE(QDir(QFileInfo(settingsPath()).absolutePath()).entryList(QDir::Files),
                 QStringList{QStringLiteral("QELT.json")});
    }

    void unreadableFileIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("broken JSON") << QByteArray("{\"qelt.flag\": tru");
        QTest::newRow("array at the top") << QByteArray("[1, 2]");
        QTest::newRow("binary junk") << QByteArray("\x00\xff\xfe{", 4);
        // What a crash while saving leaves: none of the settings.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blank") << QByteArray(" \n\t ");
        // Opening a FIFO to read it would wait for a writer that never comes.
        QTest::newRow("a FIFO") << QByteArray("FIFO");
    }

    void unreadableFileIsMovedAside()
    {
        QFETCH(QByteArray, contents);

        const bool fifo = contents == "FIFO";
        if (fifo) {
            QVERIFY(QDir().mkpath(QFileInfo(settingsPath()).absolutePath()));
            QCOMPARE(::mkfifo(QFile::encodeName(settingsPath()).constData(), 0600), 0);
        } else {
            writeRaw(settingsPath(), contents);
        }
        UserDefaults defaults(settingsPath());

        const QDir folder = QFileInfo(settingsPath()).absoluteDir();
        const QStringList aside =
            folder.entryList({QStringLiteral("QELT.json.unreadable-*")}, QDir::Files | QDir::System);
        QCOMPARE(aside.size(), 1);
        // The program can say where it went.
        QCOMPARE(defaults.setAsidePath(), std::optional<QString>(folder.filePath(aside.first())));
        if (fifo)
            QVERIFY(!QFileInfo(folder.filePath(aside.first())).isFile());
        else
            QCOMPARE(readRaw(folder.filePath(aside.first())), contents);
        QVERIFY(!QFile::exists(settingsPath()));

        QVERIFY(!defaults.contains(QStringLiteral("qelt.flag")));
        QCOMPARE(defaults.boolReading(QStringLiteral("qelt.flag")), false);

        QVERIFY(defaults.setString(QStringLiteral("qelt.name"), QStringLiteral("fresh")).ok());
        QCOMPARE(readObject(settingsPath()), QJsonObject({{QStringLiteral("qelt.name"), QStringLiteral("fresh")}}));
        QCOMPARE(UserDefaults(settingsPath()).string(QStringLiteral("qelt.name")),
                 std::optional<QString>(QStringLiteral("fresh")));
        // The moved-aside copy is still exactly what the user had.
        if (!fifo)
            QCOMPARE(readRaw(folder.filePath(aside.first())), contents);
    }

    // A read that fails for want of descriptors says nothing of the file: it
    // stays where it is, whole, and nothing is written from a guess.
    void passingShortageLeavesTheFileInPlace_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("at creation") << QStringLiteral("create");
        QTest::newRow("at a read") << QStringLiteral("read");
        QTest::newRow("at a write") << QStringLiteral("write");
        QTest::newRow("at a removal") << QStringLiteral("remove");
    }

    void passingShortageLeavesTheFileInPlace()
    {
        QFETCH(QString, moment);
        const QByteArray contents = "{\"qelt.a\": \"one\", \"qelt.b\": 2}";
        writeRaw(settingsPath(), contents);
        // Settled, so only a changed file would be read again.
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(settingsPath()).constData(),
                            std::array<timespec, 2>{timespec{1, 0}, timespec{1, 0}}.data(), 0) == 0);
        std::unique_ptr<UserDefaults> defaults;
        if (moment != u"create")
            defaults = std::make_unique<UserDefaults>(settingsPath());
        // Edited by hand meanwhile, so the read must go to the file.
        QString expectedA = QStringLiteral("one");
        if (moment == u"read") {
            writeRaw(settingsPath(), "{\"qelt.a\": \"uno\", \"qelt.b\": 2}");
            expectedA = QStringLiteral("uno");
        }
        const FileStamp before = stampOf(settingsPath());
        bool writeOk = true;
        {
            qelt::test::DescriptorsExhausted exhausted;
            if (moment == u"create")
                defaults = std::make_unique<UserDefaults>(settingsPath());
            else if (moment == u"read")
                writeOk = defaults->string(QStringLiteral("qelt.a")) == std::optional<QString>(QStringLiteral("one"));
            else if (moment == u"write")
                writeOk = defaults->setString(QStringLiteral("qelt.c"), QStringLiteral("three")).ok();
            else
                writeOk = defaults->remove(QStringLiteral("qelt.a")).ok();
        }
        QVERIFY(!defaults->setAsidePath());
        const QDir folder = QFileInfo(settingsPath()).absoluteDir();
        QCOMPARE(folder.entryList({QStringLiteral("QELT.json.unreadable-*")}, QDir::Files | QDir::System).size(), 0);
        QVERIFY(stampOf(settingsPath()) == before);
        // A write that could not read first is refused, not guessed.
        QCOMPARE(writeOk, moment == u"create" || moment == u"read");

        // Once descriptors are back, everything the file held is there, and
        // the next write keeps it.
        QCOMPARE(defaults->string(QStringLiteral("qelt.a")), std::optional<QString>(expectedA));
        QVERIFY(defaults->setString(QStringLiteral("qelt.d"), QStringLiteral("four")).ok());
        const QJsonObject stored = readObject(settingsPath());
        QCOMPARE(stored.value(QStringLiteral("qelt.a")).toString(), expectedA);
        QCOMPARE(stored.value(QStringLiteral("qelt.b")).toDouble(), 2.0);
        QCOMPARE(stored.value(QStringLiteral("qelt.d")).toString(), QStringLiteral("four"));
    }

    void fileBrokenWhileRunningIsMovedAsideBeforeTheNextWrite_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("cut short") << QByteArray("{\"qelt.a\": \"one\", \"qelt.b\": tr");
        QTest::newRow("array at the top") << QByteArray("[\"qelt.a\"]");
        QTest::newRow("a stray brace") << QByteArray("{\"qelt.a\": \"one\"{");
    }

    void fileBrokenWhileRunningIsMovedAsideBeforeTheNextWrite()
    {
        QFETCH(QByteArray, contents);

        // A key another program wrote is in effect as well once read.
        writeRaw(settingsPath(), "{\"qelt.byHand\": 7}");
        UserDefaults defaults(settingsPath());
        QStringList seenAtHandler;
        QList<bool> rewrittenAtHandler;
        QJsonObject fileAtHandler;
        defaults.setOnSetAside([&](const QString &aside, bool rewritten) {
            seenAtHandler.append(aside);
            rewrittenAtHandler.append(rewritten);
            fileAtHandler = readObject(settingsPath());
        });
        QVERIFY(defaults.setString(QStringLiteral("qelt.a"), QStringLiteral("one")).ok());
        QVERIFY(defaults.setBool(QStringLiteral("qelt.b"), true).ok());
        QVERIFY(defaults.setString(QStringLiteral("qelt.gone"), QStringLiteral("soon")).ok());
        QVERIFY(defaults.remove(QStringLiteral("qelt.gone")).ok());
        QCOMPARE(defaults.string(QStringLiteral("qelt.a")), std::optional<QString>(QStringLiteral("one")));
        QVERIFY(seenAtHandler.isEmpty());

        writeRaw(settingsPath(), contents);
        // Until the next write, reads give the settings in effect, not the broken file's nothing.
        QCOMPARE(defaults.string(QStringLiteral("qelt.a")), std::optional<QString>(QStringLiteral("one")));
        QCOMPARE(defaults.storedBool(QStringLiteral("qelt.b")), std::optional<bool>(true));
        QCOMPARE(defaults.integerReading(QStringLiteral("qelt.byHand")), 7);
        QVERIFY(!defaults.contains(QStringLiteral("qelt.gone")));
        // The same value as in effect is still a write: the new file must get everything.
        QVERIFY(defaults.setString(QStringLiteral("qelt.a"), QStringLiteral("one")).ok());

        const QDir folder = QFileInfo(settingsPath()).absoluteDir();
        const QStringList aside = folder.entryList({QStringLiteral("QELT.json.unreadable-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readRaw(folder.filePath(aside.first())), contents);
        QCOMPARE(defaults.setAsidePath(), std::optional<QString>(folder.filePath(aside.first())));
        // The new file holds every setting in effect, nothing a failed parse made
        // up, and the owner hears of it once it is written.
        const QJsonObject inEffect{{QStringLiteral("qelt.a"), QStringLiteral("one")},
                                   {QStringLiteral("qelt.b"), true},
                                   {QStringLiteral("qelt.byHand"), 7}};
        QCOMPARE(readObject(settingsPath()), inEffect);
        QCOMPARE(seenAtHandler, QStringList{folder.filePath(aside.first())});
        QCOMPARE(rewrittenAtHandler, QList<bool>{true});
        QCOMPARE(fileAtHandler, inEffect);
        QCOMPARE(QFile::permissions(settingsPath()) & kGroupOrOther, QFileDevice::Permissions());
        QCOMPARE(UserDefaults(settingsPath()).string(QStringLiteral("qelt.a")),
                 std::optional<QString>(QStringLiteral("one")));

        // A readable file is never set aside again.
        QVERIFY(defaults.setString(QStringLiteral("qelt.d"), QStringLiteral("four")).ok());
        QCOMPARE(seenAtHandler.size(), 1);
        QCOMPARE(folder.entryList({QStringLiteral("QELT.json.unreadable-*")}, QDir::Files).size(), 1);
    }

    void readableFilesStayInPlace_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("empty object with blanks") << QByteArray(" {\n}\n");
    }

    void readableFilesStayInPlace()
    {
        QFETCH(QByteArray, contents);

        writeRaw(settingsPath(), contents);
        UserDefaults defaults(settingsPath());
        QVERIFY(QFile::exists(settingsPath()));
        const QDir folder = QFileInfo(settingsPath()).absoluteDir();
        QCOMPARE(folder.entryList({QStringLiteral("QELT.json.unreadable-*")}, QDir::Files), QStringList());
        QCOMPARE(defaults.setAsidePath(), std::nullopt);

        QVERIFY(defaults.setInteger(QStringLiteral("qelt.count"), 3).ok());
        QCOMPARE(readObject(settingsPath()), QJsonObject({{QStringLiteral("qelt.count"), 3}}));
    }

    // Whatever takes the file's place while the program runs: no read or
    // write waits on it, and the next write either goes through to a file
    // (a link to one) or sets the thing aside and writes every setting in
    // effect, so the next start has them all.
    void fileReplacedWhileRunning_data()
    {
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("setAside");
        QTest::newRow("emptied") << QStringLiteral("empty") << true;
        QTest::newRow("white space only") << QStringLiteral("blank") << true;
        QTest::newRow("JSON null") << QStringLiteral("null") << true;
        QTest::newRow("a FIFO") << QStringLiteral("fifo") << true;
        QTest::newRow("a folder") << QStringLiteral("folder") << true;
        QTest::newRow("a link to a settings file") << QStringLiteral("link") << false;
        QTest::newRow("a link to a FIFO") << QStringLiteral("link to fifo") << true;
        QTest::newRow("a link to nothing") << QStringLiteral("dangling link") << true;
        QTest::newRow("a link to itself") << QStringLiteral("link loop") << true;
        QTest::newRow("unreadable") << QStringLiteral("unreadable") << true;
        QTest::newRow("a link to a device without end") << QStringLiteral("device") << true;
        QTest::newRow("a sparse file of a terabyte") << QStringLiteral("huge") << true;
    }

    void fileReplacedWhileRunning()
    {
        QFETCH(QString, replacement);
        QFETCH(bool, setAside);

        const QString path = settingsPath();
        const QByteArray name = QFile::encodeName(path);
        const QString elsewhere = m_home->path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        writeRaw(path, "{\"qelt.gatewayURL\": \"http://127.0.0.1:9\", \"qelt.soloMode\": false, \"qelt.n\": 3}");
        UserDefaults defaults(path);
        QStringList told;
        defaults.setOnSetAside([&](const QString &aside, bool rewritten) {
            QVERIFY(rewritten);
            told.append(aside);
        });
        QVERIFY(defaults.setStringArray(QStringLiteral("qelt.ids"), {QStringLiteral("a")}).ok());

        QVERIFY(QFile::remove(path));
        const QByteArray linked = "{\"qelt.gatewayURL\": \"http://127.0.0.1:9\", \"qelt.soloMode\": false, \"qelt.n\": 3, "
                                  "\"qelt.ids\": [\"a\"]}";
        if (replacement == u"empty") {
            writeRaw(path, {});
        } else if (replacement == u"blank") {
            writeRaw(path, " \n\t\n");
        } else if (replacement == u"null") {
            writeRaw(path, "null");
        } else if (replacement == u"fifo") {
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        } else if (replacement == u"folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (replacement == u"link") {
            writeRaw(elsewhere + QStringLiteral("/QELT.json"), linked);
            QVERIFY(QFile::link(elsewhere + QStringLiteral("/QELT.json"), path));
        } else if (replacement == u"link to fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(elsewhere + QStringLiteral("/fifo")).constData(), 0600), 0);
            QVERIFY(QFile::link(elsewhere + QStringLiteral("/fifo"), path));
        } else if (replacement == u"dangling link") {
            QVERIFY(QFile::link(elsewhere + QStringLiteral("/none"), path));
        } else if (replacement == u"link loop") {
            QCOMPARE(::symlink(name.constData(), name.constData()), 0);
        } else if (replacement == u"device") {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else if (replacement == u"huge") {
            writeRaw(path, "{");
            QCOMPARE(::truncate(name.constData(), qint64(1) << 40), 0);
        } else if (replacement == u"unreadable") {
            writeRaw(path, linked);
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
            QFile probe(path);
            if (probe.open(QIODevice::ReadOnly))
                QSKIP("This user reads files whatever their permissions");
        }

        // Reads give the settings in effect, without waiting on what is there.
        QCOMPARE(defaults.string(QStringLiteral("qelt.gatewayURL")), std::optional<QString>(QStringLiteral("http://127.0.0.1:9")));
        QCOMPARE(defaults.storedBool(QStringLiteral("qelt.soloMode")), std::optional<bool>(false));
        QVERIFY(defaults.setBool(QStringLiteral("qelt.flag"), true).ok());

        const QJsonObject expected{{QStringLiteral("qelt.gatewayURL"), QStringLiteral("http://127.0.0.1:9")},
                                   {QStringLiteral("qelt.soloMode"), false},
                                   {QStringLiteral("qelt.n"), 3},
                                   {QStringLiteral("qelt.ids"), QJsonArray{QStringLiteral("a")}},
                                   {QStringLiteral("qelt.flag"), true}};
        const QDir folder = QFileInfo(path).absoluteDir();
        const QStringList aside = folder.entryList({QStringLiteral("QELT.json.unreadable-*")},
                                                   QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        if (setAside) {
            QCOMPARE(aside.size(), 1);
            QCOMPARE(told, QStringList{folder.filePath(aside.first())});
            QVERIFY(QFileInfo(path).isFile());
            QVERIFY(!QFileInfo(path).isSymLink());
            QCOMPARE(QFile::permissions(path) & kGroupOrOther, QFileDevice::Permissions());
        } else {
            QVERIFY(aside.isEmpty());
            QVERIFY(told.isEmpty());
            QVERIFY(QFileInfo(path).isSymLink()); // written through the link
            QCOMPARE(readObject(elsewhere + QStringLiteral("/QELT.json")), expected);
        }
        QCOMPARE(readObject(path), expected);

        // The next start has every setting.
        const UserDefaults restarted(path);
        QCOMPARE(restarted.setAsidePath(), std::nullopt);
        QCOMPARE(restarted.string(QStringLiteral("qelt.gatewayURL")), std::optional<QString>(QStringLiteral("http://127.0.0.1:9")));
        QCOMPARE(restarted.storedBool(QStringLiteral("qelt.soloMode")), std::optional<bool>(false));
        QCOMPARE(restarted.integerReading(QStringLiteral("qelt.n")), 3);
        QCOMPARE(restarted.stringArray(QStringLiteral("qelt.ids")), std::optional<QStringList>(QStringList{QStringLiteral("a")}));
        QCOMPARE(restarted.storedBool(QStringLiteral("qelt.flag")), std::optional<bool>(true));
    }

    // A file edited by hand twice within the same moment, to the same size,
    // is read again: a read never serves an edit it has not seen.
    void editsInQuickSuccessionAreSeen()
    {
        writeRaw(settingsPath(), R"({"k": 1})");
        const UserDefaults defaults(settingsPath());
        for (int n = 2; n < 10; ++n) {
            writeRaw(settingsPath(), QByteArray("{\"k\": ") + QByteArray::number(n) + '}');
            QCOMPARE(defaults.integerReading(QStringLiteral("k")), n);
        }
    }

    void objectsOnTheSameFileSeeEachOther()
    {
        UserDefaults first(settingsPath());
        UserDefaults second(settingsPath());

        QVERIFY(first.setString(QStringLiteral("qelt.a"), QStringLiteral("one")).ok());
        QCOMPARE(second.string(QStringLiteral("qelt.a")), std::optional<QString>(QStringLiteral("one")));

        QVERIFY(second.setBool(QStringLiteral("qelt.b"), true).ok());
        QCOMPARE(first.storedBool(QStringLiteral("qelt.b")), std::optional<bool>(true));
        QCOMPARE(first.string(QStringLiteral("qelt.a")), std::optional<QString>(QStringLiteral("one")));

        QVERIFY(first.remove(QStringLiteral("qelt.b")).ok());
        QVERIFY(!second.contains(QStringLiteral("qelt.b")));
    }
};

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"
