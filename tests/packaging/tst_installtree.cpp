#include "support/FakeGateway.h"
#include "support/TestEnvironment.h"
#include "support/TreePaths.h"
#include "webdiagram/DiagramRenderProtocol.h"

#include <QImage>
#include <QXmlStreamReader>
#include <QTest>

#include <csignal>
#include <cstring>

using qelt::test::FakeGateway;

namespace {

const QString kAppId = QStringLiteral(QELT_APP_ID);

struct Outcome
{
    int status = -1;
    QString output;
};

// Runs a tool to its end; its two outputs together, for failure messages.
Outcome runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(120000))
        return {-1, program + QStringLiteral(": ") + process.errorString()};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

// The keys of a desktop entry's main group.
QMap<QString, QString> desktopEntryKeys(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QMap<QString, QString> keys;
    bool inMainGroup = false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith('['))
            inMainGroup = line == "[Desktop Entry]";
        else if (inMainGroup && line.contains('=') && !line.startsWith('#'))
            keys.insert(QString::fromUtf8(line.left(line.indexOf('='))), QString::fromUtf8(line.mid(line.indexOf('=') + 1)));
    }
    return keys;
}

// As the program does before its application object.

QString tool(const char *name)
{
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (found.isEmpty())
        qWarning("%s is not installed; scripts/setup installs it", name);
    return found;
}

} // namespace

// `cmake --install` of the built tree into a temporary prefix: what a desktop
// needs to list, show and start the program, checked by the desktop's own
// validators, and the installed program itself.
class TestInstallTree : public QObject
{
    Q_OBJECT

    QTemporaryDir m_prefix;

    QString installed(const QString &relative) const { return m_prefix.path() + u'/' + relative; }
    QString desktopEntry() const { return installed(QStringLiteral("share/applications/") + kAppId + QStringLiteral(".desktop")); }
    QString metainfo() const { return installed(QStringLiteral("share/metainfo/") + kAppId + QStringLiteral(".metainfo.xml")); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_prefix.isValid());
        const Outcome install = runTool(QStringLiteral(QELT_CMAKE), {QStringLiteral("--install"), qelt::test::buildPath(),
                                                                     QStringLiteral("--prefix"), m_prefix.path()});
        QVERIFY2(install.status == 0, qPrintable(install.output));
    }

    void filesInPlace_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("program") << "bin/qelt";
        QTest::newRow("picture decoder") << "bin/qelt-decode";
        QTest::newRow("servers' supervisor") << "bin/qelt-supervise";
        QTest::newRow("desktop entry") << "share/applications/" + kAppId + ".desktop";
        QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/" + kAppId + ".svg";
        QTest::newRow("256 px icon") << "share/icons/hicolor/256x256/apps/" + kAppId + ".png";
        QTest::newRow("AppStream file") << "share/metainfo/" + kAppId + ".metainfo.xml";
        QTest::newRow("icon set licence") << "share/doc/qelt/third-party/bootstrap-icons/LICENSE";
        QTest::newRow("diagram library") << "share/qelt/web/npm/mermaid@11/dist/mermaid.min.js";
        QTest::newRow("diagram helper") << "bin/qelt-diagram";
        QTest::newRow("diagram library licence") << "share/doc/qelt/third-party/mermaid/LICENSE";
    }
    void filesInPlace()
    {
        QFETCH(QString, path);
        const QFileInfo file(installed(path));
        QVERIFY2(file.isFile(), qPrintable(file.filePath()));
        QVERIFY(file.size() > 0);
    }

    void programIsExecutable()
    {
        QVERIFY(QFileInfo(installed(QStringLiteral("bin/qelt"))).isExecutable());
        QVERIFY(QFileInfo(installed(QStringLiteral("bin/qelt-decode"))).isExecutable());
        QVERIFY(QFileInfo(installed(QStringLiteral("bin/qelt-diagram"))).isExecutable());
        QVERIFY(QFileInfo(installed(QStringLiteral("bin/qelt-supervise"))).isExecutable());
    }

    // The installed diagram helper starts its engine without the build
    // tree, says it is ready, and ends when its requests end.
    void diagramHelperStartsFromInstallTree()
    {
        QProcess helper;
        helper.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        helper.start(installed(QStringLiteral("bin/qelt-diagram")), {});
        QVERIFY(helper.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(helper.bytesAvailable() >= 4 || helper.state() == QProcess::NotRunning, 60000);
        const QByteArray ready = helper.read(4);
        QCOMPARE(ready.size(), 4);
        quint32 word = 0;
        std::memcpy(&word, ready.constData(), sizeof word);
        QCOMPARE(word, qelt::diagramrender::kReady);
        helper.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(helper.state() == QProcess::NotRunning, 30000);
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
    }

    void desktopEntryNamesProgramAndIcon()
    {
        const QMap<QString, QString> entry = desktopEntryKeys(desktopEntry());
        QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
        QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("QELT"));
        QVERIFY(!entry.value(QStringLiteral("Comment")).isEmpty());
        QCOMPARE(entry.value(QStringLiteral("Exec")), QStringLiteral("qelt"));
        QCOMPARE(entry.value(QStringLiteral("Icon")), kAppId);
        QCOMPARE(entry.value(QStringLiteral("Categories")), QStringLiteral("Network;Chat;"));
        // Qt names the windows' class after the application name.
        QCOMPARE(entry.value(QStringLiteral("StartupWMClass")), QStringLiteral("QELT"));
    }

    // The entry's Icon name resolves in the hicolor theme at both sizes.
    void iconsResolve()
    {
        const QImage png(installed(QStringLiteral("share/icons/hicolor/256x256/apps/") + kAppId + QStringLiteral(".png")));
        QCOMPARE(png.size(), QSize(256, 256));
        QVERIFY(png.hasAlphaChannel());
        // Rounded corners: clear in the corner, the logo's dark ground inside.
        QCOMPARE(qAlpha(png.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(png.pixel(128, 8)), 255);
        const QImage svg(installed(QStringLiteral("share/icons/hicolor/scalable/apps/") + kAppId + QStringLiteral(".svg")));
        QVERIFY(!svg.isNull());
    }

    void metainfoNamesTheEntry()
    {
        QFile file(metainfo());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray xml = file.readAll();
        QVERIFY(xml.contains("<id>" + kAppId.toUtf8() + "</id>"));
        QVERIFY(xml.contains("<launchable type=\"desktop-id\">" + kAppId.toUtf8() + ".desktop</launchable>"));
    }

    // Software centres show the version and date of the newest release.
    void metainfoListsThisRelease()
    {
        QFile file(metainfo());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QStringList versions;
        QString date;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("release")) {
                versions.append(xml.attributes().value(QLatin1String("version")).toString());
                date = xml.attributes().value(QLatin1String("date")).toString();
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(versions, QStringList{QStringLiteral(QELT_VERSION)});
        QVERIFY2(QDate::fromString(date, Qt::ISODate).isValid(), qPrintable(date));
    }

    void desktopFileValidates()
    {
        const QString validator = tool("desktop-file-validate");
        QVERIFY(!validator.isEmpty());
        const Outcome checked = runTool(validator, {desktopEntry()});
        QVERIFY2(checked.status == 0, qPrintable(checked.output));
    }

    void metainfoValidates()
    {
        const QString validator = tool("appstreamcli");
        QVERIFY(!validator.isEmpty());
        const Outcome file = runTool(validator, {QStringLiteral("validate"), QStringLiteral("--pedantic"),
                                                 QStringLiteral("--no-net"), metainfo()});
        QVERIFY2(file.status == 0, qPrintable(file.output));
        // Not even a pedantic hint (a missing release history was one).
        static const QRegularExpression hint(QStringLiteral("^[EWIP]: "), QRegularExpression::MultilineOption);
        QVERIFY2(!file.output.contains(hint), qPrintable(file.output));
        // The tree as a whole: the file beside its desktop entry and icons.
        const Outcome tree = runTool(validator, {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), m_prefix.path()});
        QVERIFY2(tree.status == 0, qPrintable(tree.output));
    }

    // The installed program starts offscreen as a new user would, without
    // the web engine, and ends normally on SIGTERM.
    void installedProgramStartsAndQuits()
    {
        qelt::test::TemporaryHome home;
        FakeGateway gateway;
        QVERIFY(home.writeGatewaySettings(gateway.baseUrl()));

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(installed(QStringLiteral("bin/qelt")), {});
        QVERIFY(program.waitForStarted());

        // Up and running: its start-up sequence reaches the gateway.
        QTRY_VERIFY_WITH_TIMEOUT(gateway.requestCount() > 0, 30000);
        QCOMPARE(program.state(), QProcess::Running);
        // The web engine never loads in the program: diagrams draw in its helper.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(mapped.contains("libQt6Widgets"));
        QVERIFY(!mapped.contains("libQt6WebEngine"));

        ::kill(pid_t(program.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 30000);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestInstallTree)
#include "tst_installtree.moc"
