#include "models/BudgetCaps.h"

#include "foundation/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>
#include <memory>

using qelt::BudgetCaps;
using qelt::Error;
using qelt::UserDefaults;

namespace {

QByteArray readRaw(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QJsonObject parseObject(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning("not one JSON object: %s", bytes.constData());
    return document.object();
}

QList<double> asList(const BudgetCaps &caps)
{
    return {caps.sessionSoftUsd, caps.sessionHardUsd, caps.dailySoftUsd, caps.dailyHardUsd};
}

// Compact seeds: the settings code always writes indented JSON, so a file that
// still holds exactly its seed bytes was never rewritten.
QByteArray caps(const QByteArray &sessionSoft, const QByteArray &sessionHard, const QByteArray &dailySoft,
                const QByteArray &dailyHard, const QByteArray &marker = {})
{
    QByteArrayList members;
    const auto add = [&](const char *key, const QByteArray &value) {
        if (!value.isEmpty())
            members.append(QByteArray("\"") + key + "\":" + value);
    };
    add("qelt.budget.sessionSoftUsd", sessionSoft);
    add("qelt.budget.sessionHardUsd", sessionHard);
    add("qelt.budget.dailySoftUsd", dailySoft);
    add("qelt.budget.dailyHardUsd", dailyHard);
    add("qelt.budget.schemaVersion", marker);
    return '{' + members.join(',') + '}';
}

} // namespace

class TestBudgetCaps : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qelt::test::TemporaryHome> m_home;

    QString settingsPath() const { return m_home->path() + QStringLiteral("/QELT.json"); }

private slots:
    void init()
    {
        m_home = std::make_unique<qelt::test::TemporaryHome>();
        QVERIFY(m_home->isValid());
    }

    void cleanup() { m_home.reset(); }

    void normalizedCap_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("expected");

        const double infinity = std::numeric_limits<double>::infinity();
        QTest::newRow("zero") << 0.0 << 0.0;
        QTest::newRow("on a step") << 2.5 << 2.5;
        QTest::newRow("quarter rounds up") << 0.25 << 0.5;
        QTest::newRow("just below a quarter") << 0.24 << 0.0;
        QTest::newRow("just below three quarters") << 0.74 << 0.5;
        QTest::newRow("three quarters rounds up") << 0.75 << 1.0;
        QTest::newRow("1.2") << 1.2 << 1.0;
        QTest::newRow("just under 100") << 99.74 << 99.5;
        QTest::newRow("rounds to 100") << 99.8 << 100.0;
        QTest::newRow("100") << 100.0 << 100.0;
        QTest::newRow("above 100") << 250.0 << 100.0;
        QTest::newRow("1e308") << 1e308 << 100.0;
        QTest::newRow("infinity") << infinity << 100.0;
        QTest::newRow("negative") << -3.0 << 0.0;
        QTest::newRow("small negative") << -0.25 << 0.0;
        QTest::newRow("-infinity") << -infinity << 0.0;
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 0.0;
    }

    void normalizedCap()
    {
        QFETCH(double, value);
        QFETCH(double, expected);

        QCOMPARE(BudgetCaps::normalizedCap(value), expected);
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("seed");          // file contents; empty: no file
        QTest::addColumn<QList<double>>("expected");   // session soft, session hard, daily soft, daily hard
        QTest::addColumn<QByteArray>("after");         // file after loading; empty: seed bytes untouched

        const QByteArray zeros = caps("0", "0", "0", "0", "2");

        // Migration.
        QTest::newRow("no file") << QByteArray() << QList<double>{0, 0, 0, 0}
                                 << QByteArray(R"({"qelt.budget.schemaVersion": 2})");
        QTest::newRow("no budget keys") << QByteArray(R"({"qelt.other":"x"})") << QList<double>{0, 0, 0, 0}
                                        << QByteArray(R"({"qelt.other": "x", "qelt.budget.schemaVersion": 2})");
        QTest::newRow("old defaults") << caps("1", "5", "5", "20") << QList<double>{0, 0, 0, 0} << zeros;
        QTest::newRow("old defaults, marker 1") << caps("1", "5", "5", "20", "1") << QList<double>{0, 0, 0, 0} << zeros;
        QTest::newRow("old defaults, unreadable marker")
            << caps("1", "5", "5", "20", R"("abc")") << QList<double>{0, 0, 0, 0} << zeros;
        QTest::newRow("old defaults as strings")
            << caps(R"("1")", R"("5")", R"("5")", R"("20")") << QList<double>{0, 0, 0, 0} << zeros;
        QTest::newRow("rounds to old defaults") << caps("1.2", "5", "5", "20") << QList<double>{0, 0, 0, 0} << zeros;
        QTest::newRow("old defaults, marker 2") << caps("1", "5", "5", "20", "2") << QList<double>{1, 5, 5, 20}
                                                << QByteArray();
        QTest::newRow("old defaults, marker 3") << caps("1", "5", "5", "20", "3") << QList<double>{1, 5, 5, 20}
                                                << QByteArray();
        QTest::newRow("old defaults, marker as text")
            << caps("1", "5", "5", "20", R"("2")") << QList<double>{1, 5, 5, 20} << QByteArray();
        QTest::newRow("one cap differs") << caps("1", "5", "5", "25") << QList<double>{1, 5, 5, 25}
                                         << caps("1", "5", "5", "25", "2");
        QTest::newRow("one cap missing") << caps("1", "5", "5", {}) << QList<double>{1, 5, 5, 0}
                                         << caps("1", "5", "5", {}, "2");
        QTest::newRow("only session soft") << caps("1", {}, {}, {}) << QList<double>{1, 0, 0, 0}
                                           << caps("1", {}, {}, {}, "2");

        // Reading: each key lands in its own cap, normalized; nothing is rewritten.
        QTest::newRow("distinct caps") << caps("1", "2", "3", "4", "2") << QList<double>{1, 2, 3, 4} << QByteArray();
        QTest::newRow("rounding") << caps("0.74", "0.75", "-3", "99.8", "2") << QList<double>{0.5, 1, 0, 100}
                                  << QByteArray();
        QTest::newRow("rounding, more") << caps("250", "0.25", "0.24", "99.74", "2")
                                        << QList<double>{100, 0.5, 0, 99.5} << QByteArray();
        QTest::newRow("strings") << caps(R"("abc")", R"("2.5")", R"(" 7.25")", R"("1e999")", "2")
                                 << QList<double>{0, 2.5, 7.5, 100} << QByteArray();
        QTest::newRow("other types") << caps("[1,2]", "true", "false", R"({"a":1})", "2")
                                     << QList<double>{0, 1, 0, 0} << QByteArray();
        QTest::newRow("extremes") << caps("-3", "1e308", "null", "-1e308", "2") << QList<double>{0, 100, 0, 0}
                                  << QByteArray();
        QTest::newRow("rounding, no marker") << caps("0.74", "0.75", "-3", "99.8") << QList<double>{0.5, 1, 0, 100}
                                             << caps("0.74", "0.75", "-3", "99.8", "2");
    }

    void load()
    {
        QFETCH(QByteArray, seed);
        QFETCH(QList<double>, expected);
        QFETCH(QByteArray, after);

        if (!seed.isEmpty())
            QVERIFY(writeRaw(settingsPath(), seed));

        UserDefaults defaults(settingsPath());
        QCOMPARE(asList(BudgetCaps::load(defaults)), expected);

        const QByteArray stored = readRaw(settingsPath());
        if (after.isEmpty())
            QCOMPARE(stored, seed);
        else
            QCOMPARE(parseObject(stored), parseObject(after));

        // Loading again reads the same caps and changes nothing more.
        QCOMPARE(asList(BudgetCaps::load(defaults)), expected);
        QCOMPARE(readRaw(settingsPath()), stored);
    }

    void loadUsesTheDefaultSettingsFile()
    {
        const QString path = m_home->configHome() + QStringLiteral("/QELT/QELT.json");
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(writeRaw(path, caps("1", "5", "5", "20")));

        UserDefaults defaults;
        QCOMPARE(BudgetCaps::load(defaults), BudgetCaps{});
        QCOMPARE(parseObject(readRaw(path)), parseObject(caps("0", "0", "0", "0", "2")));
    }

    void saveWritesNumbersAndTheMarker()
    {
        QVERIFY(writeRaw(settingsPath(), R"({"qelt.other": true})"));
        UserDefaults defaults(settingsPath());

        const BudgetCaps chosen{0.5, 2, 10, 99.5};
        QVERIFY(chosen.save(defaults).ok());

        const QJsonObject object = parseObject(readRaw(settingsPath()));
        QCOMPARE(object.size(), 6);
        QCOMPARE(object.value(QStringLiteral("qelt.other")), QJsonValue(true));
        const QList<QPair<QString, double>> members{{QStringLiteral("qelt.budget.sessionSoftUsd"), 0.5},
                                                    {QStringLiteral("qelt.budget.sessionHardUsd"), 2},
                                                    {QStringLiteral("qelt.budget.dailySoftUsd"), 10},
                                                    {QStringLiteral("qelt.budget.dailyHardUsd"), 99.5}};
        for (const auto &[key, value] : members) {
            QVERIFY2(object.value(key).isDouble(), qPrintable(key));
            QCOMPARE(object.value(key).toDouble(), value);
        }
        const QJsonValue marker = object.value(QStringLiteral("qelt.budget.schemaVersion"));
        QVERIFY(marker.isDouble());
        QCOMPARE(marker.toVariant().typeId(), QMetaType::LongLong);
        QCOMPARE(marker.toInteger(), qint64(2));

        QCOMPARE(BudgetCaps::load(defaults), chosen);
    }

    void oldDefaultsChosenAfterMigrationStay()
    {
        QVERIFY(writeRaw(settingsPath(), caps("1", "5", "5", "20")));
        UserDefaults defaults(settingsPath());
        QCOMPARE(BudgetCaps::load(defaults), BudgetCaps{});

        // The user now picks the same numbers on purpose.
        const BudgetCaps chosen{1, 5, 5, 20};
        QVERIFY(chosen.save(defaults).ok());
        QCOMPARE(BudgetCaps::load(defaults), chosen);
        UserDefaults reopened(settingsPath());
        QCOMPARE(BudgetCaps::load(reopened), chosen);
    }

    void unwritableStore()
    {
        QVERIFY(writeRaw(m_home->path() + QStringLiteral("/blocker"), "a file"));
        const QString path = m_home->path() + QStringLiteral("/blocker/QELT.json");
        UserDefaults defaults(path);

        const auto saved = BudgetCaps{1, 2, 3, 4}.save(defaults);
        QVERIFY(!saved.ok());
        QCOMPARE(saved.error().kind, Error::Kind::Io);
        QVERIFY2(saved.error().text.contains(path), qPrintable(saved.error().text));

        const auto migrated = BudgetCaps::migrateIfNeeded(defaults);
        QVERIFY(!migrated.ok());
        QCOMPARE(migrated.error().kind, Error::Kind::Io);

        QCOMPARE(BudgetCaps::load(defaults), BudgetCaps{});
        QCOMPARE(readRaw(m_home->path() + QStringLiteral("/blocker")), QByteArray("a file"));
    }

    void saveRefusesNonFiniteCaps()
    {
        UserDefaults defaults(settingsPath());
        const BudgetCaps broken{std::numeric_limits<double>::quiet_NaN(), 1, 1, 1};
        const auto saved = broken.save(defaults);
        QVERIFY(!saved.ok());
        QCOMPARE(saved.error().kind, Error::Kind::Encoding);
        QVERIFY(!defaults.contains(QStringLiteral("qelt.budget.sessionSoftUsd")));
    }
};

QTEST_GUILESS_MAIN(TestBudgetCaps)
#include "tst_budgetcaps.moc"
