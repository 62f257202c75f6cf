// scripts/demo as a newcomer runs it: the app on a display (an Xvfb the test
#include "support/TreePaths.h"
// starts), against the stand-in gateway, in a HOME of its own, sealed from the
// person's session bus and keyring.
#include <QDirIterator>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// Every file under `root` with its contents: what a run must leave alone.
QMap<QString, QByteArray> filesUnder(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files.insert(file.fileName(), file.readAll());
    }
    return files;
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A Unix socket that listens where the person's session bus or keyring would
// and counts whoever connects to it.
struct Decoy
{
    QLocalServer server;
    int connections = 0;

    explicit Decoy(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).path());
        server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!server.listen(path))
            qFatal("cannot listen on %s: %s", qPrintable(path), qPrintable(server.errorString()));
        QObject::connect(&server, &QLocalServer::newConnection, &server, [this] {
            while (QLocalSocket *socket = server.nextPendingConnection()) {
                ++connections;
                socket->deleteLater();
            }
        });
    }
};

} // namespace

class TestDemoScript : public QObject
{
    Q_OBJECT

    QProcess m_xvfb;
    QString m_display;

    int xdotool(const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        process.setProcessEnvironment(environment);
        process.start(tool("xdotool"), arguments);
        if (!process.waitForFinished(30000))
            return -1;
        return process.exitCode();
    }

    // The environment a person starts the demo from: this display, `home` as
    // HOME, and neither the tests' offscreen platform nor a Wayland display.
    QProcessEnvironment personsEnvironment(const QString &home) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("HOME"), home);
        return environment;
    }

private slots:
    void initTestCase()
    {
        if (tool("Xvfb").isEmpty() || tool("xdotool").isEmpty())
            QSKIP("Xvfb and xdotool are needed; scripts/setup installs them");
        // Xvfb writes the display it took to its standard output.
        m_xvfb.start(tool("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                    QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                    QStringLiteral("tcp")});
        QVERIFY(m_xvfb.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_xvfb.canReadLine(), 20000);
        m_display = u':' + QString::fromLatin1(m_xvfb.readLine().trimmed());
    }

    void cleanupTestCase()
    {
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            m_xvfb.waitForFinished(5000);
        }
    }

    void demoChatsWithTheStandInAndLeavesHomeAlone()
    {
        QTemporaryDir scratch;
        const QString person = scratch.filePath(QStringLiteral("person"));
        // Characters that mean something to sed and to JSON.
        const QString kept = scratch.filePath(QStringLiteral("demo &|\" home"));
        const QString requests = scratch.filePath(QStringLiteral("requests.log"));
        // The person's own QELT: settings and a history the demo must not touch.
        write(person + QStringLiteral("/.config/QELT/QELT.json"), "{\n  \"qelt.theme\": \"sand\"\n}\n");
        write(person + QStringLiteral("/.local/share/QELT/sessions-cache.json"), "{\"sessions\": []}\n");
        const auto ownQelt = [&person] {
            QMap<QString, QByteArray> files = filesUnder(person + QStringLiteral("/.config/QELT"));
            files.insert(filesUnder(person + QStringLiteral("/.local/share/QELT")));
            return files;
        };
        const QMap<QString, QByteArray> before = ownQelt();
        QCOMPARE(before.size(), 2);
        // The person's desktop session: its bus and keyring at the usual
        // places of their runtime folder, the bus named in the environment too.
        const QString runtime = scratch.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        Decoy bus(runtime + QStringLiteral("/bus"));
        Decoy keyring(runtime + QStringLiteral("/keyring/control"));
        // A service the private bus starts on demand (the app asks the
        // settings portal): it notes the HOME it was started with.
        const QString services = scratch.filePath(QStringLiteral("share"));
        write(services + QStringLiteral("/probe"), "#!/bin/sh\nprintf '%s' \"$HOME\" > \"$HOME/portal-started-here\"\n");
        QVERIFY(QFile::setPermissions(services + QStringLiteral("/probe"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        write(services + QStringLiteral("/dbus-1/services/org.freedesktop.portal.Desktop.service"),
              "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=" + services.toUtf8() + "/probe\n");

        QProcess demo;
        QProcessEnvironment environment = personsEnvironment(person);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), person + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), person + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("QELT_DEMO_REQUESTS"), requests);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), services + QStringLiteral(":/usr/local/share:/usr/share"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus"));
        demo.setProcessEnvironment(environment);
        demo.setProcessChannelMode(QProcess::MergedChannels);
        demo.start(qelt::test::sourcePath(u"/scripts/demo"),
                   {QStringLiteral("--keep-home"), kept, QStringLiteral("--build"), qelt::test::buildPath()});
        QVERIFY(demo.waitForStarted());
        // A failed check still ends the demo, which ends the app and the stand-in.
        const auto stop = qScopeGuard([&demo] {
            if (demo.state() != QProcess::NotRunning) {
                demo.terminate();
                demo.waitForFinished(30000);
            }
        });
        const auto output = [&demo] { return QString::fromLocal8Bit(demo.peek(1 << 20)); };

        // Up, and its health check answered "ready".
        QTRY_VERIFY2_WITH_TIMEOUT(contentsOf(requests).contains("GET /health"), qPrintable(output()), 60000);
        const QRegularExpressionMatch port =
            QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:(\\d+)")).match(output());
        QVERIFY2(port.hasMatch(), qPrintable(output()));
        QCOMPARE(xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--class"), QStringLiteral("^QELT$")}),
                 0);

        // A prompt typed into the field gets the stand-in's streamed answer.
        // Its start-up sequence has run to the prices, so the prompt takes a send.
        QTRY_VERIFY2_WITH_TIMEOUT(contentsOf(requests).contains("GET /v1/models/pricing"), qPrintable(output()), 30000);
        // No window manager on the display: the click gives the field the focus.
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                 QStringLiteral("^QELT$"), QStringLiteral("windowfocus"), QStringLiteral("--sync")});
        QCOMPARE(xdotool({QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("738"),
                          QStringLiteral("click"), QStringLiteral("1")}),
                 0);
        QCOMPARE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                          QStringLiteral("show me the demo")}),
                 0);
        QCOMPARE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(contentsOf(requests).contains("POST /v1/chat/stream"), qPrintable(output()), 30000);
        const QString cache = kept + QStringLiteral("/.local/share/QELT/sessions-cache.json");
        // The reply is saved once it has streamed to its end.
        QTRY_VERIFY_WITH_TIMEOUT(contentsOf(cache).contains("to chat for real."), 30000);
        QVERIFY(contentsOf(cache).contains("show me the demo"));
        // The seeded picture's link, written by sed into JSON, leads to the picture.
        const QJsonDocument seeded = QJsonDocument::fromJson(contentsOf(cache));
        QVERIFY(seeded.isObject());
        const QRegularExpressionMatch picture =
            QRegularExpression(QStringLiteral("\\(file://([^)]+/hit-rate\\.png)\\)")).match(QString::fromUtf8(seeded.toJson()));
        QVERIFY(picture.hasMatch());
        QCOMPARE(QUrl(QStringLiteral("file://") + picture.captured(1)).toLocalFile(),
                 kept + QStringLiteral("/.local/share/QELT/GeneratedImages/hit-rate.png"));
        QVERIFY(QFileInfo::exists(kept + QStringLiteral("/.local/share/QELT/GeneratedImages/hit-rate.png")));
        // The bus started its service in the demo's HOME, not the person's.
        QTRY_COMPARE_WITH_TIMEOUT(contentsOf(kept + QStringLiteral("/portal-started-here")), kept.toUtf8(), 30000);
        QVERIFY(!QFileInfo::exists(person + QStringLiteral("/portal-started-here")));

        // Quitting the app ends the demo and the stand-in with it.
        QCOMPARE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")}), 0);
        QVERIFY2(demo.waitForFinished(30000), qPrintable(output()));
        QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
        QVERIFY2(demo.exitCode() == 0, qPrintable(output()));
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port.captured(1).toUInt()));
        QVERIFY(!probe.waitForConnected(2000));

        QCOMPARE(ownQelt(), before);
        QVERIFY(QFileInfo::exists(cache)); // the kept HOME stays for the next run
        // Nothing of the demo reached the person's bus or keyring, and the
        // runtime folder holds only what the test put there.
        QCOMPARE(bus.connections, 0);
        QCOMPARE(keyring.connections, 0);
        // Named in full when it fails: which entry is extra tells who wrote it.
        const QStringList left = QDir(runtime).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY2(left == (QStringList{QStringLiteral("bus"), QStringLiteral("keyring")}), qPrintable(left.join(u", ")));
    }

    // The person's own HOME or XDG folders (theirs, or the defaults), or a
    // folder holding one, are never the demo's: refused before anything is
    // built or started.
    void keepHomeRefusesTheOwnHome_data()
    {
        QTest::addColumn<QString>("keep");        // relative to the scratch folder; "~" is the person's HOME
        QTest::addColumn<QStringList>("folders"); // NAME=path relative to the scratch folder
        QTest::addColumn<QString>("refused");     // the variable named
        QTest::newRow("the HOME itself") << "~" << QStringList() << "HOME";
        QTest::newRow("the HOME with a trailing slash") << "~/" << QStringList() << "HOME";
        QTest::newRow("a folder holding it") << "~/.." << QStringList() << "HOME";
        // The demo would rewrite their settings and make a keyring there.
        QTest::newRow("holds their config and data folders")
            << "/other" << QStringList{QStringLiteral("XDG_CONFIG_HOME=/other/.config"), QStringLiteral("XDG_DATA_HOME=/other/.local/share")}
            << "XDG_CONFIG_HOME";
        QTest::newRow("is their cache folder") << "/cache" << QStringList{QStringLiteral("XDG_CACHE_HOME=/cache")} << "XDG_CACHE_HOME";
        QTest::newRow("holds their state folder") << "/s" << QStringList{QStringLiteral("XDG_STATE_HOME=/s/state")} << "XDG_STATE_HOME";
        QTest::newRow("is their runtime folder") << "/run" << QStringList{QStringLiteral("XDG_RUNTIME_DIR=/run")} << "XDG_RUNTIME_DIR";
        QTest::newRow("holds the default data folder") << "~/.local" << QStringList() << "XDG_DATA_HOME";
    }
    void keepHomeRefusesTheOwnHome()
    {
        QFETCH(QString, keep);
        QFETCH(QStringList, folders);
        QFETCH(QString, refused);
        QTemporaryDir scratch;
        const QString person = scratch.filePath(QStringLiteral("person"));
        write(person + QStringLiteral("/.config/QELT/QELT.json"), "{}\n");
        write(scratch.path() + QStringLiteral("/other/.config/QELT/QELT.json"), "{}\n");
        const QMap<QString, QByteArray> before = filesUnder(scratch.path());
        QProcessEnvironment environment = personsEnvironment(person);
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.remove(QString::fromLatin1(name));
        for (const QString &folder : folders)
            environment.insert(folder.section(u'=', 0, 0), scratch.path() + folder.section(u'=', 1));
        QProcess demo;
        demo.setProcessEnvironment(environment);
        demo.setProcessChannelMode(QProcess::MergedChannels);
        const QString kept = keep.startsWith(u'~') ? person + keep.mid(1) : scratch.path() + keep;
        demo.start(qelt::test::sourcePath(u"/scripts/demo"), {QStringLiteral("--keep-home"), kept, QStringLiteral("--build"),
                                                      qelt::test::buildPath()});
        QVERIFY(demo.waitForFinished(30000));
        const QByteArray said = demo.readAll();
        QCOMPARE(demo.exitCode(), 1);
        QVERIFY2(said.contains("is your own " + refused.toUtf8() + " or holds it"), said.constData());
        QCOMPARE(filesUnder(scratch.path()), before);
    }

    // A signal to the demo's process group at any moment of its start (a
    // terminal's Ctrl+C, a TERM) ends all of it: nothing it started runs on
    // and its folders are gone.
    void signalAtTheStartEndsEverything_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("moment");
        QTest::newRow("TERM at once") << int(SIGTERM) << "at once";
        QTest::newRow("Ctrl+C at once") << int(SIGINT) << "at once";
        QTest::newRow("TERM as the HOME is made") << int(SIGTERM) << "home";
        QTest::newRow("TERM as the session starts") << int(SIGTERM) << "session";
        QTest::newRow("TERM as the sealed run starts") << int(SIGTERM) << "sealed";
        QTest::newRow("TERM as the stand-in starts") << int(SIGTERM) << "stand-in";
    }
    void signalAtTheStartEndsEverything()
    {
        QFETCH(int, signal);
        QFETCH(QString, moment);
        // A busy machine stretches every step of the start; the burners end
        // with the test, or on their own after a while.
        std::vector<std::unique_ptr<QProcess>> burners;
        for (int i = 0; i < 2; ++i) {
            burners.push_back(std::make_unique<QProcess>());
            burners.back()->start(tool("bash"), {QStringLiteral("-c"), QStringLiteral("while ((SECONDS < 120)); do :; done")});
        }
        const auto cool = qScopeGuard([&burners] {
            for (const auto &burner : burners) {
                burner->kill();
                burner->waitForFinished(5000);
            }
        });
        QTemporaryDir scratch;
        const QString person = scratch.filePath(QStringLiteral("person"));
        const QString temporary = scratch.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(person) && QDir().mkpath(temporary));
        QProcess demo;
        QProcessEnvironment environment = personsEnvironment(person);
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        demo.setProcessEnvironment(environment);
        demo.setProcessChannelMode(QProcess::MergedChannels);
        demo.start(tool("setsid"), {qelt::test::sourcePath(u"/scripts/demo"), QStringLiteral("--build"), qelt::test::buildPath()});
        QVERIFY(demo.waitForStarted());
        const auto stop = qScopeGuard([&demo] {
            if (demo.state() != QProcess::NotRunning) {
                ::kill(-pid_t(demo.processId()), SIGKILL);
                demo.waitForFinished(30000);
            }
        });
        // Its own process group, once setsid has made it.
        QTRY_COMPARE(::getpgid(pid_t(demo.processId())), pid_t(demo.processId()));
        const auto folders = [&temporary] { return QDir(temporary).entryList(QDir::Dirs | QDir::NoDotAndDotDot); };
        if (moment == u"home") {
            QTRY_VERIFY_WITH_TIMEOUT(folders().size() >= 1, 60000);
        } else if (moment == u"session") {
            QTRY_VERIFY_WITH_TIMEOUT(folders().size() >= 2, 60000);
        } else if (moment == u"stand-in") {
            // The sealed run's scratch folder, made before the stand-in starts.
            QTRY_VERIFY_WITH_TIMEOUT(folders().size() >= 3, 60000);
        } else if (moment == u"sealed") {
            const auto sealed = [&] {
                for (const QString &folder : folders()) {
                    if (QFileInfo::exists(temporary + u'/' + folder + QStringLiteral("/demo.pid")))
                        return true;
                }
                return false;
            };
            QTRY_VERIFY_WITH_TIMEOUT(sealed(), 60000);
        }
        QCOMPARE(::kill(-pid_t(demo.processId()), signal), 0);
        const auto output = [&demo] { return QString::fromLocal8Bit(demo.peek(1 << 20)); };
        QVERIFY2(demo.waitForFinished(60000), qPrintable(output()));

        // Whatever ran with the demo's runtime folder (the bus, the keyring,
        // the stand-in, the app) has ended.
        const auto running = [&temporary] {
            QStringList found;
            for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (contentsOf(QStringLiteral("/proc/") + entry + QStringLiteral("/environ")).contains("XDG_RUNTIME_DIR=" + temporary.toUtf8()))
                    found << entry + u' ' + QString::fromUtf8(contentsOf(QStringLiteral("/proc/") + entry + QStringLiteral("/comm"))).trimmed();
            }
            return found;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(running().isEmpty(), qPrintable(running().join(u", ")), 15000);
        const auto left = [&temporary] {
            return QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        QTRY_VERIFY2_WITH_TIMEOUT(left().isEmpty(), qPrintable(left().join(u' ')), 15000);
    }

    // Closing the terminal (a hang-up to the demo's process group) ends the
    // whole demo: the app, the stand-in, the private bus and its runtime folder.
    void hangUpEndsTheWholeDemo()
    {
        QTemporaryDir scratch;
        const QString person = scratch.filePath(QStringLiteral("person"));
        const QString temporary = scratch.filePath(QStringLiteral("tmp"));
        const QString requests = scratch.filePath(QStringLiteral("requests.log"));
        QVERIFY(QDir().mkpath(person) && QDir().mkpath(temporary));
        QProcess demo;
        QProcessEnvironment environment = personsEnvironment(person);
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        environment.insert(QStringLiteral("QELT_DEMO_REQUESTS"), requests);
        demo.setProcessEnvironment(environment);
        demo.setProcessChannelMode(QProcess::MergedChannels);
        // A process group of its own, as a terminal gives it.
        demo.start(tool("setsid"), {qelt::test::sourcePath(u"/scripts/demo"), QStringLiteral("--build"), qelt::test::buildPath()});
        QVERIFY(demo.waitForStarted());
        const auto stop = qScopeGuard([&demo] {
            if (demo.state() != QProcess::NotRunning) {
                ::kill(-pid_t(demo.processId()), SIGKILL);
                demo.waitForFinished(30000);
            }
        });
        const auto output = [&demo] { return QString::fromLocal8Bit(demo.peek(1 << 20)); };
        QTRY_VERIFY2_WITH_TIMEOUT(contentsOf(requests).contains("GET /health"), qPrintable(output()), 60000);
        // The demo's bus: the dbus-daemon started in the demo's runtime folder.
        QList<pid_t> buses;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (contentsOf(QStringLiteral("/proc/") + entry + QStringLiteral("/comm")) == "dbus-daemon\n"
                && contentsOf(QStringLiteral("/proc/") + entry + QStringLiteral("/environ")).contains("XDG_RUNTIME_DIR=" + temporary.toUtf8()))
                buses.append(pid_t(entry.toInt()));
        }
        QCOMPARE(buses.size(), 1);
        QCOMPARE(QDir(temporary).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(), false);

        QCOMPARE(::kill(-pid_t(demo.processId()), SIGHUP), 0);
        QVERIFY2(demo.waitForFinished(30000), qPrintable(output()));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(buses.first())), 10000);
        // The runtime folder and the fresh HOME are gone; the stand-in's scratch too.
        const auto left = [&temporary] {
            return QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        QTRY_VERIFY2_WITH_TIMEOUT(left().isEmpty(), qPrintable(left().join(u' ')), 10000);
    }
};

QTEST_GUILESS_MAIN(TestDemoScript)
#include "tst_demoscript.moc"
