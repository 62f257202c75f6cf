#include "foundation/UserDefaults.h"
#include "services/ServerLaunch.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>

using qelt::LaunchEnvironment;
using qelt::LaunchRecipe;
using qelt::ServerLaunch;
using qelt::UserDefaults;

namespace {

const QStringList kUvicorn{QStringLiteral("-m"), QStringLiteral("uvicorn"), QStringLiteral("app.main:app"),
                           QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                           QStringLiteral("8741")};

LaunchRecipe gatewayRecipe()
{
    return {QStringLiteral("qelt.apiRoot"), QStringLiteral("app/main.py"), {}, kUvicorn};
}

} // namespace

class TestServerLaunch : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qelt::test::TemporaryHome> m_home;

    QString root() const { return m_home->path(); }
    QString expand(QString text) const { return text.replace(u'@', root()); }

    LaunchEnvironment environment() const
    {
        return {root() + QStringLiteral("/res"), {root() + QStringLiteral("/co1"), root() + QStringLiteral("/co2")},
                root() + QStringLiteral("/data")};
    }

    // "x" a plain file, "x*" an executable file, "x/" a folder.
    void plant(const QStringList &entries) const
    {
        for (QString entry : entries) {
            const bool executable = entry.endsWith(u'*');
            if (executable)
                entry.chop(1);
            const QString path = root() + u'/' + entry;
            if (entry.endsWith(u'/')) {
                QVERIFY(QDir().mkpath(path));
                continue;
            }
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n");
            file.close();
            if (executable)
                QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
        }
    }

private slots:
    void init()
    {
        m_home = std::make_unique<qelt::test::TemporaryHome>();
        QVERIFY(m_home->isValid());
    }

    void cleanup() { m_home.reset(); }

    void resolvesInOrder_data()
    {
        QTest::addColumn<QVariant>("apiRoot"); // a string with "@" for the sandbox, or none
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<bool>("bundled");

        const QVariant none;
        const QString python3 = QStringLiteral("/usr/bin/python3");
        const QStringList bundledEntries{QStringLiteral("res/qelt-gateway/qelt-gateway*"), QStringLiteral("co1/app/main.py")};

        QTest::newRow("setting names a folder with a venv")
            << QVariant(QStringLiteral("@/src")) << QStringList{QStringLiteral("src/.venv/bin/python*"), QStringLiteral("res/qelt-gateway*")}
            << true << QStringLiteral("@/src/.venv/bin/python") << kUvicorn << QStringLiteral("@/src") << false;
        QTest::newRow("venv python not executable")
            << QVariant(QStringLiteral("@/src")) << QStringList{QStringLiteral("src/.venv/bin/python")}
            << true << python3 << kUvicorn << QStringLiteral("@/src") << false;
        QTest::newRow("venv python is a folder")
            << QVariant(QStringLiteral("@/src")) << QStringList{QStringLiteral("src/.venv/bin/python/")}
            << true << python3 << kUvicorn << QStringLiteral("@/src") << false;
        QTest::newRow("setting names a plain file")
            << QVariant(QStringLiteral("@/notes.txt")) << QStringList{QStringLiteral("notes.txt"), QStringLiteral("res/qelt-gateway*")}
            << true << python3 << kUvicorn << QStringLiteral("@/notes.txt") << false;
        QTest::newRow("setting names a missing path")
            << QVariant(QStringLiteral("@/missing")) << bundledEntries
            << true << QStringLiteral("@/res/qelt-gateway/qelt-gateway") << QStringList() << QStringLiteral("@/res/qelt-gateway") << true;
        QTest::newRow("setting is taken untrimmed")
            << QVariant(QStringLiteral("@/src ")) << QStringList{QStringLiteral("src/"), QStringLiteral("res/qelt-gateway*")}
            << true << QStringLiteral("@/res/qelt-gateway") << QStringList() << QStringLiteral("@/res") << true;
        QTest::newRow("setting empty")
            << QVariant(QString()) << QStringList{QStringLiteral("res/qelt-gateway*")}
            << true << QStringLiteral("@/res/qelt-gateway") << QStringList() << QStringLiteral("@/res") << true;
        QTest::newRow("setting not a string")
            << QVariant(42) << QStringList{QStringLiteral("res/qelt-gateway*")}
            << true << QStringLiteral("@/res/qelt-gateway") << QStringList() << QStringLiteral("@/res") << true;
        QTest::newRow("no setting, nested executable")
            << none << bundledEntries
            << true << QStringLiteral("@/res/qelt-gateway/qelt-gateway") << QStringList() << QStringLiteral("@/res/qelt-gateway") << true;
        QTest::newRow("a qelt-gateway folder is no executable")
            << none << QStringList{QStringLiteral("res/qelt-gateway/qelt-gateway"), QStringLiteral("co1/app/main.py")}
            << true << python3 << kUvicorn << QStringLiteral("@/co1") << false;
        QTest::newRow("plain executable not executable")
            << none << QStringList{QStringLiteral("res/qelt-gateway"), QStringLiteral("co2/app/main.py")}
            << true << python3 << kUvicorn << QStringLiteral("@/co2") << false;
        QTest::newRow("first checkout wins")
            << none << QStringList{QStringLiteral("co1/app/main.py"), QStringLiteral("co2/app/main.py")}
            << true << python3 << kUvicorn << QStringLiteral("@/co1") << false;
        QTest::newRow("second checkout when the first lacks the marker")
            << none << QStringList{QStringLiteral("co1/app/other.py"), QStringLiteral("co2/app/main.py"), QStringLiteral("co2/.venv/bin/python*")}
            << true << QStringLiteral("@/co2/.venv/bin/python") << kUvicorn << QStringLiteral("@/co2") << false;
        QTest::newRow("nothing")
            << none << QStringList{QStringLiteral("co1/app/other.py"), QStringLiteral("res/")}
            << false << QString() << QStringList() << QString() << false;
    }

    void resolvesInOrder()
    {
        QFETCH(QVariant, apiRoot);
        QFETCH(QStringList, entries);
        QFETCH(bool, found);
        QFETCH(QString, executable);
        QFETCH(QStringList, arguments);
        QFETCH(QString, workingDirectory);
        QFETCH(bool, bundled);

        plant(entries);
        UserDefaults defaults(root() + QStringLiteral("/settings.json"));
        if (apiRoot.typeId() == QMetaType::QString)
            QVERIFY(defaults.setString(QStringLiteral("qelt.apiRoot"), expand(apiRoot.toString())).ok());
        else if (apiRoot.isValid())
            QVERIFY(defaults.setInteger(QStringLiteral("qelt.apiRoot"), apiRoot.toInt()).ok());

        const auto launch = qelt::launch::resolve(gatewayRecipe(), defaults, environment());
        QCOMPARE(launch.has_value(), found);
        if (!found)
            return;
        QCOMPARE(launch->executable, expand(executable));
        QCOMPARE(launch->arguments, arguments);
        QCOMPARE(launch->workingDirectory, expand(workingDirectory));
        QCOMPARE(launch->isBundled, bundled);
    }

    void systemLocations()
    {
        const LaunchEnvironment system = LaunchEnvironment::system();
        QCOMPARE(system.resourcesFolder, QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/qelt")));
        QCOMPARE(system.sourceCheckouts.size(), 2);
        QVERIFY(QDir::isAbsolutePath(system.sourceCheckouts[0]));
        QVERIFY(system.sourceCheckouts[0].endsWith(QStringLiteral("/services/qelt-api")));
        QCOMPARE(system.sourceCheckouts[1], root() + QStringLiteral("/src/qelt/services/qelt-api"));
        QCOMPARE(system.dataFolder, m_home->dataHome() + QStringLiteral("/QELT"));
    }
};

QTEST_GUILESS_MAIN(TestServerLaunch)
#include "tst_serverlaunch.moc"
