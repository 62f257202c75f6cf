// scripts/demo as a newcomer runs it: the app on a display (an Xvfb the test
// starts), against the stand-in gateway, in a HOME of its own, sealed from the
// person's session bus and keyring.
#include <QDirIterator>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>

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
        demo.start(QStringLiteral(QELT_DEMO_SCRIPT),
                   {QStringLiteral("--keep-home"), kept, QStringLiteral("--build"), QStringLiteral(QELT_BUILD_DIR)});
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
        QCOMPARE(QDir(runtime).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("bus"), QStringLiteral("keyring")}));
    }

    // The person's own HOME, or a folder holding it, is never the demo's:
    // refused before anything is built or started.
    void keepHomeRefusesTheOwnHome_data()
    {
        QTest::addColumn<QString>("keep"); // relative to the person's HOME
        QTest::newRow("the HOME itself") << "";
        QTest::newRow("the HOME with a trailing slash") << "/";
        QTest::newRow("a folder holding it") << "/..";
    }
    void keepHomeRefusesTheOwnHome()
    {
        QFETCH(QString, keep);
        QTemporaryDir scratch;
        const QString person = scratch.filePath(QStringLiteral("person"));
        write(person + QStringLiteral("/.config/QELT/QELT.json"), "{}\n");
        const QMap<QString, QByteArray> before = filesUnder(scratch.path());
        QProcess demo;
        demo.setProcessEnvironment(personsEnvironment(person));
        demo.setProcessChannelMode(QProcess::MergedChannels);
        demo.start(QStringLiteral(QELT_DEMO_SCRIPT), {QStringLiteral("--keep-home"), person + keep, QStringLiteral("--build"),
                                                      QStringLiteral(QELT_BUILD_DIR)});
        QVERIFY(demo.waitForFinished(30000));
        const QByteArray said = demo.readAll();
        QCOMPARE(demo.exitCode(), 1);
        QVERIFY2(said.contains("is your own HOME or holds it"), said.constData());
        QCOMPARE(filesUnder(scratch.path()), before);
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
        demo.start(tool("setsid"), {QStringLiteral(QELT_DEMO_SCRIPT), QStringLiteral("--build"), QStringLiteral(QELT_BUILD_DIR)});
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
