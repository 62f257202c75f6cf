#include "services/AppUpdateService.h"

#include "support/AwaitResult.h"
#include "support/FakeGateway.h"
#include "support/ServerStandIn.h"
#include "support/TestEnvironment.h"
#include "support/TreePaths.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QSysInfo>
#include <QTest>

#include <csignal>
#include <optional>

using namespace qelt::AppUpdateService;
using qelt::Result;
using qelt::test::FakeGateway;

namespace {

const QByteArray kFeedPath = "/repos/qelt-app/qelt/releases/latest";
const QByteArray kDownloadPath = "/download/release-archive";

using qelt::test::await;

template<typename T>
QByteArray failureText(const Result<T> &result)
{
    return result.ok() ? QByteArray() : result.error().text.toUtf8();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs a program to its end; its exit status and both outputs.
std::pair<int, QByteArray> run(const QString &program, const QStringList &arguments, const QString &folder = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(240000))
        return {-1, process.errorString().toUtf8()};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

// Processes running the program at `executable`, found by what they execute.
QList<qint64> processesRunning(const QString &executable)
{
    const QString wanted = QFileInfo(executable).canonicalFilePath();
    QList<qint64> found;
    // Mid-swap the program is not there: nothing runs it (and an empty
    // path would match every process whose executable cannot be read).
    if (wanted.isEmpty())
        return found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && QFileInfo(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")).symLinkTarget() == wanted
            && qelt::test::isAlive(pid))
            found.append(pid);
    }
    return found;
}

// An install of the program that a user made earlier: the release archive
// unpacked into a folder of their own, running an older version, whose
// settings point it at the test's gateway.
struct OlderInstall
{
    qelt::test::TemporaryHome home;
    QTemporaryDir base;
    QString root;
    QString oldFile;
    Setup setup;

    bool make(const QString &archive, const FakeGateway &gateway)
    {
        if (!base.isValid() || !home.isValid())
            return false;
        QDir().mkpath(base.path() + QStringLiteral("/apps"));
        QDir().mkpath(base.path() + QStringLiteral("/tmp"));
        if (run(QStringLiteral("tar"), {QStringLiteral("-xzf"), archive, QStringLiteral("-C"), base.path() + QStringLiteral("/apps")}).first != 0)
            return false;
        root = base.path() + QStringLiteral("/apps/QELT");
        // Only the old install has it; the new one must not.
        oldFile = root + QStringLiteral("/share/qelt/from-the-older-install");
        // As if the older release had held it: its marker lists it.
        const QByteArray marker = readFile(root + QStringLiteral("/.qelt-install"));
        if (!writeFile(oldFile, "old") || !writeFile(root + QStringLiteral("/.qelt-install"), marker + "share/qelt/from-the-older-install\n")
            || !home.writeGatewaySettings(gateway.baseUrl()))
            return false;

        setup.feedURL = gateway.url(QString::fromLatin1(kFeedPath));
        setup.releasesPage = QUrl(QStringLiteral("https://example.invalid/releases"));
        setup.runningVersion = QStringLiteral("0.0.1");
        setup.architecture = QSysInfo::buildCpuArchitecture();
        setup.executablePath = root + QStringLiteral("/bin/qelt");
        // The installed program does the swap, as the app's own copy would.
        setup.swapProgram = setup.executablePath;
        // The old program has already quit, so the installer goes ahead at once.
        setup.processId = qelt::test::exitedProcessId();
        setup.temporaryFolder = base.path() + QStringLiteral("/tmp");
        setup.tarProgram = QStandardPaths::findExecutable(QStringLiteral("tar"));
        setup.bashProgram = QStandardPaths::findExecutable(QStringLiteral("bash"));
        setup.resultFile = dataFolder() + QStringLiteral("/update-result.json");
        return true;
    }

    QString dataFolder() const { return home.dataHome() + QStringLiteral("/QELT"); }
    // Staging happens beside the install folder.
    QString staging() const { return base.path() + QStringLiteral("/apps"); }
    QStringList workFolders() const { return QDir(staging()).entryList({QStringLiteral("QELT-update-*")}, QDir::Dirs); }
    QString workFolder() const
    {
        const QStringList work = workFolders();
        return work.size() == 1 ? staging() + u'/' + work.first() : QString();
    }
    // The installer's own trees beside the install folder.
    QStringList asideTrees() const
    {
        return QDir(staging()).entryList({QStringLiteral("*.qelt-update-*.old"), QStringLiteral("*.qelt-update-*.new")},
                                         QDir::AllEntries | QDir::Hidden);
    }
    // Every message text in the program's session cache.
    QStringList cachedContents() const
    {
        QStringList contents;
        const QJsonArray sessions = QJsonDocument::fromJson(readFile(dataFolder() + QStringLiteral("/sessions-cache.json")))
                                        .object()
                                        .value(QStringLiteral("sessions"))
                                        .toArray();
        for (const QJsonValue &session : sessions) {
            for (const QJsonValue &message : session.toObject().value(QStringLiteral("messages")).toArray())
                contents.append(message.toObject().value(QStringLiteral("content")).toString());
        }
        return contents;
    }
    // Each entry of the install folder with its permissions and the digest of its bytes.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> entries;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            QByteArray facts = QByteArray::number(int(info.permissions()), 16);
            if (info.isSymLink())
                facts += " -> " + QFile::encodeName(info.symLinkTarget());
            else if (info.isFile())
                facts += ' ' + QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
            entries.insert(path, facts);
        }
        return entries;
    }
};


int countOf(const FakeGateway &gateway, const QByteArray &path)
{
    int count = 0;
    for (const auto &request : gateway.requests())
        count += request.path == path ? 1 : 0;
    return count;
}

} // namespace

// The archive scripts/package makes, installed by the program's own updater
// from a release feed that publishes it with its digest.
class TestReleaseArchive : public QObject
{
    Q_OBJECT

    QTemporaryDir m_out;
    QString m_name;
    QByteArray m_bytes;
    QByteArray m_checksumLine;

    // The packaged archive's path.
    QString archive() const { return m_out.path() + u'/' + m_name; }

    // The release feed with the archive as its one asset for this machine;
    // `published` is what its digest vouches for (the packaged archive unless given).
    void publish(FakeGateway &gateway, const QByteArray &served, const QByteArray &published = {})
    {
        const QByteArray sha =
            QCryptographicHash::hash(published.isEmpty() ? m_bytes : published, QCryptographicHash::Sha256).toHex();
        const QJsonObject asset{{QStringLiteral("name"), m_name},
                                {QStringLiteral("browser_download_url"), gateway.url(QString::fromLatin1(kDownloadPath)).toString()},
                                {QStringLiteral("digest"), QStringLiteral("sha256:") + QString::fromLatin1(sha)}};
        gateway.replyJson("GET", kFeedPath, 200,
                          QJsonObject{{QStringLiteral("tag_name"), QStringLiteral("v" QELT_VERSION)},
                                      {QStringLiteral("assets"), QJsonArray{asset}}});
        gateway.reply("GET", kDownloadPath, 200, served, "application/octet-stream");
    }

    // The packaged archive with its bin/qelt replaced by `program`.
    QByteArray withProgram(const QByteArray &program)
    {
        QTemporaryDir tree;
        const QString archive = tree.path() + QStringLiteral("/release.tar.gz");
        if (!writeFile(archive, m_bytes)
            || run(QStringLiteral("tar"), {QStringLiteral("-xzf"), archive, QStringLiteral("-C"), tree.path()}).first != 0)
            return {};
        const QString binary = tree.path() + QStringLiteral("/QELT/bin/qelt");
        QFile::remove(binary);
        if (!writeFile(binary, program) || !QFile::setPermissions(binary, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                              | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                                              | QFileDevice::ExeOther))
            return {};
        QFile::remove(archive);
        if (run(QStringLiteral("tar"), {QStringLiteral("--owner=0"), QStringLiteral("--group=0"), QStringLiteral("-czf"),
                                        archive, QStringLiteral("-C"), tree.path(), QStringLiteral("QELT")})
                .first
            != 0)
            return {};
        return readFile(archive);
    }

private slots:
    void initTestCase()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY(m_out.isValid());
        const auto [status, output] = run(qelt::test::sourcePath(u"/scripts/package"),
                                          {QStringLiteral("--archive-only"), qelt::test::buildPath(),
                                           QStringLiteral("--out"), m_out.path()});
        QVERIFY2(status == 0, output.constData());
        const QStringList archives = QDir(m_out.path()).entryList({QStringLiteral("*.tar.gz")}, QDir::Files);
        QCOMPARE(archives.size(), 1);
        m_name = archives.first();
        m_bytes = readFile(archive());
        QVERIFY(!m_bytes.isEmpty());
        m_checksumLine = readFile(archive() + QStringLiteral(".sha256"));
    }

    // Named with the project's version and the architecture the updater asks for.
    void archiveNamedForThisMachine()
    {
        QCOMPARE(m_name, QStringLiteral("qelt-" QELT_VERSION "-linux-") + QSysInfo::buildCpuArchitecture() + QStringLiteral(".tar.gz"));
        QVERIFY(isArchiveName(m_name, QSysInfo::buildCpuArchitecture()));
    }

    void checksumInSha256sumFormat()
    {
        const QByteArray sha = QCryptographicHash::hash(m_bytes, QCryptographicHash::Sha256).toHex();
        QCOMPARE(m_checksumLine, sha + "  " + m_name.toUtf8() + "\n");
        const auto [status, output] = run(QStringLiteral("sha256sum"), {QStringLiteral("--check"), m_name + QStringLiteral(".sha256")}, m_out.path());
        QVERIFY2(status == 0, output.constData());
    }

    // One folder, QELT/, holding the install tree and the updater's marker,
    // owned by nobody in particular.
    void archiveLayout()
    {
        const auto [status, listing] = run(QStringLiteral("tar"), {QStringLiteral("-tvzf"), archive()});
        QVERIFY2(status == 0, listing.constData());
        QStringList members;
        for (const QByteArray &line : listing.split('\n')) {
            if (line.isEmpty())
                continue;
            const QList<QByteArray> fields = line.simplified().split(' ');
            QCOMPARE(fields.value(1), QByteArray("0/0"));
            members << QString::fromUtf8(fields.last());
        }
        for (const QString &member : members)
            QVERIFY2(member == u"QELT/" || member.startsWith(QStringLiteral("QELT/")), qPrintable(member));
        const QString appId = QStringLiteral(QELT_APP_ID);
        for (const QString &wanted : {QStringLiteral("QELT/.qelt-install"), QStringLiteral("QELT/bin/qelt"), QStringLiteral("QELT/bin/qelt-decode"),
                                      QStringLiteral("QELT/bin/qelt-diagram"), QStringLiteral("QELT/bin/qelt-supervise"),
                                      QStringLiteral("QELT/share/applications/") + appId + QStringLiteral(".desktop"),
                                      QStringLiteral("QELT/share/metainfo/") + appId + QStringLiteral(".metainfo.xml"),
                                      QStringLiteral("QELT/share/icons/hicolor/256x256/apps/") + appId + QStringLiteral(".png"),
                                      QStringLiteral("QELT/share/doc/qelt/third-party/bootstrap-icons/LICENSE")})
            QVERIFY2(members.contains(wanted), qPrintable(wanted));

        // The marker lists every entry of the archive's folder, so the updater
        // can tell a folder of QELT's own from a prefix it shares.
        QStringList entries;
        for (QString member : members) {
            if (member == u"QELT/")
                continue;
            member.remove(0, 5);
            if (member.endsWith(u'/'))
                member.chop(1);
            entries << member;
        }
        entries.sort();
        const auto [markerStatus, marker] = run(QStringLiteral("tar"), {QStringLiteral("-xzOf"), archive(), QStringLiteral("QELT/.qelt-install")});
        QCOMPARE(markerStatus, 0);
        QStringList listed = QString::fromUtf8(marker).split(u'\n', Qt::SkipEmptyParts);
        listed.sort();
        QCOMPARE(listed, entries);
    }

    // Unpacked with --strip-components into a prefix other programs share,
    // the archive's marker lands there too; the update is refused before
    // anything is fetched, naming the folder, and the prefix keeps everything.
    void sharedPrefixIsRefused()
    {
        FakeGateway gateway;
        publish(gateway, m_bytes);
        qelt::test::TemporaryHome home;
        QTemporaryDir base;
        QVERIFY(home.isValid() && base.isValid());
        const QString prefix = base.path() + QStringLiteral("/local");
        QVERIFY(writeFile(prefix + QStringLiteral("/bin/other-tool"), "#!/bin/sh\n"));
        QVERIFY(writeFile(prefix + QStringLiteral("/share/keyrings/x"), "secret"));
        QCOMPARE(run(QStringLiteral("tar"), {QStringLiteral("--strip-components=1"), QStringLiteral("-xzf"), archive(),
                                             QStringLiteral("-C"), prefix})
                     .first,
                 0);
        Setup setup;
        setup.feedURL = gateway.url(QString::fromLatin1(kFeedPath));
        setup.runningVersion = QStringLiteral("0.0.1");
        setup.architecture = QSysInfo::buildCpuArchitecture();
        setup.executablePath = prefix + QStringLiteral("/bin/qelt");
        setup.processId = qelt::test::exitedProcessId();
        setup.tarProgram = QStandardPaths::findExecutable(QStringLiteral("tar"));
        setup.bashProgram = QStandardPaths::findExecutable(QStringLiteral("bash"));

        const auto refused = installRoot(setup);
        QVERIFY(!refused.ok());
        const QString start = QStringLiteral("The update would replace the whole folder ") + prefix + QStringLiteral(", which also holds ");
        QVERIFY2(refused.error().text.startsWith(start)
                     && refused.error().text.endsWith(QStringLiteral(". Install the update by hand from the archive.")),
                 qPrintable(refused.error().text));
        const auto release = await(fetchLatestRelease(setup));
        QVERIFY2(release.ok(), failureText(release).constData());
        const auto scheduled = await(downloadAndScheduleInstall(*release, {}, setup));
        QVERIFY(!scheduled.ok());
        QCOMPARE(scheduled.error().text, refused.error().text);
        QCOMPARE(countOf(gateway, kDownloadPath), 0);
        QCOMPARE(readFile(prefix + QStringLiteral("/share/keyrings/x")), QByteArray("secret"));
        QVERIFY(QFileInfo::exists(prefix + QStringLiteral("/bin/other-tool")));
        QVERIFY(QFileInfo::exists(prefix + QStringLiteral("/bin/qelt")));
        QCOMPARE(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("local")});
    }

    // The updater fetches the feed, downloads and checks the archive, and its
    // installer swaps the older install for the new one and starts it.
    void updaterInstallsTheArchive()
    {
        FakeGateway gateway;
        publish(gateway, m_bytes);
        OlderInstall install;
        QVERIFY(install.make(archive(), gateway));
        // Generous on a loaded machine; the wait running out is the script test's.
        install.setup.startWaitSeconds = 120;
        qelt::test::ScopedVariable offscreen("QT_QPA_PLATFORM", QByteArray("offscreen"));

        const auto release = await(fetchLatestRelease(install.setup));
        QVERIFY2(release.ok(), failureText(release).constData());
        QCOMPARE(release->archiveName, m_name);
        QVERIFY(isNewerThanRunning(*release, install.setup));
        const auto scheduled = await(downloadAndScheduleInstall(*release, {}, install.setup));
        QVERIFY2(scheduled.ok(), failureText(scheduled).constData());

        // The new program runs from the install folder and reaches the gateway.
        const QString program = install.root + QStringLiteral("/bin/qelt");
        QList<qint64> running;
        const auto programRequests = [&] {
            int count = 0;
            for (const auto &request : gateway.requests())
                count += request.path != kFeedPath && request.path != kDownloadPath ? 1 : 0;
            return count;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!(running = processesRunning(program)).isEmpty() && programRequests() > 0, 60000);
        QCOMPARE(running.size(), 1);
        auto stop = qScopeGuard([&] {
            ::kill(pid_t(running.first()), SIGTERM);
            qelt::test::waitUntilGone(running.first(), 30000);
        });

        QVERIFY(!QFileInfo::exists(install.oldFile));
        QVERIFY(QFileInfo::exists(install.root + QStringLiteral("/.qelt-install")));
        // The new program reported its start: the previous install and the
        // handshake go, and so does the staging folder.
        QTRY_VERIFY_WITH_TIMEOUT(install.asideTrees().isEmpty(), 60000);
        QVERIFY(!QFileInfo::exists(install.setup.resultFile));
        QTRY_VERIFY_WITH_TIMEOUT(install.workFolders().isEmpty(), 30000);
        QVERIFY(QDir(install.setup.temporaryFolder).isEmpty());
        // Beside the install nothing is left of the installer, its lock neither.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(install.staging()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                                  QStringList{QStringLiteral("QELT")}, 30000);

        stop.dismiss();
        ::kill(pid_t(running.first()), SIGTERM);
        QVERIFY(qelt::test::waitUntilGone(running.first(), 30000));
    }

    // The copy fails once the old program has quit: the old version starts
    // again, finds the installer's word and tells the person exactly why.
    void failedInstallStartsTheOldVersionAndSaysWhy()
    {
        FakeGateway gateway;
        publish(gateway, m_bytes);
        OlderInstall install;
        QVERIFY(install.make(archive(), gateway));
        qelt::test::ScopedVariable offscreen("QT_QPA_PLATFORM", QByteArray("offscreen"));
        // Stands in for the old program until the staged copy is broken.
        QProcess old;
        old.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(old.waitForStarted());
        install.setup.processId = old.processId();

        const auto release = await(fetchLatestRelease(install.setup));
        QVERIFY2(release.ok(), failureText(release).constData());
        const auto scheduled = await(downloadAndScheduleInstall(*release, {}, install.setup));
        QVERIFY2(scheduled.ok(), failureText(scheduled).constData());
        const QString work = install.workFolder();
        QVERIFY(!work.isEmpty());
        QVERIFY(QDir(work + QStringLiteral("/QELT")).removeRecursively());
        old.kill();
        QVERIFY(old.waitForFinished());

        const QString program = install.root + QStringLiteral("/bin/qelt");
        QList<qint64> running;
        QTRY_VERIFY_WITH_TIMEOUT(!(running = processesRunning(program)).isEmpty(), 60000);
        auto stop = qScopeGuard([&] {
            for (const qint64 pid : running)
                ::kill(pid_t(pid), SIGTERM);
        });
        QCOMPARE(running.size(), 1);
        QCOMPARE(readFile(install.oldFile), QByteArray("old"));

        const QString log = work + QStringLiteral("/install.log");
        QByteArray reason;
        for (const QByteArray &line : readFile(log).split('\n')) {
            if (line.startsWith("cp: "))
                reason = line;
        }
        QVERIFY2(reason.startsWith("cp: cannot stat"), readFile(log).constData());
        const QString note = QStringLiteral("The update to QELT " QELT_VERSION " could not be installed (copying the new version: ")
                             + QString::fromUtf8(reason) + QStringLiteral("). QELT " QELT_VERSION " is still installed; the details are in ")
                             + log + u'.';
        QTRY_VERIFY_WITH_TIMEOUT(install.cachedContents().contains(note), 60000);
        QCOMPARE(install.cachedContents().count(note), 1);
        QVERIFY(!QFileInfo::exists(install.setup.resultFile));

        stop.dismiss();
        ::kill(pid_t(running.first()), SIGTERM);
        QVERIFY(qelt::test::waitUntilGone(running.first(), 30000));
    }

    // A release whose program does not run here (it fails at --version):
    // the update stops with the reason before any installer starts, and the
    // older install stays byte for byte.
    void programFailingItsVersionCheckInstallsNothing()
    {
        const QByteArray broken = withProgram("#!/bin/sh\necho 'qelt: cannot run here' >&2\nexit 1\n");
        QVERIFY(!broken.isEmpty());
        FakeGateway gateway;
        publish(gateway, broken, broken);
        OlderInstall install;
        QVERIFY(install.make(archive(), gateway));
        const QMap<QString, QByteArray> before = install.snapshot();

        const auto release = await(fetchLatestRelease(install.setup));
        QVERIFY2(release.ok(), failureText(release).constData());
        const auto scheduled = await(downloadAndScheduleInstall(*release, {}, install.setup));
        QVERIFY(!scheduled.ok());
        QCOMPARE(scheduled.error().text, QStringLiteral("The new version does not run on this system (--version ended "
                                                        "with status 1: qelt: cannot run here). QELT was not changed."));
        QCOMPARE(install.snapshot(), before);
        QVERIFY(install.asideTrees().isEmpty());
        QVERIFY(install.workFolders().isEmpty());
        QVERIFY(processesRunning(install.setup.executablePath).isEmpty());
    }

    // A release whose program passes --version but ends at start: the
    // installer puts the older install back and starts it, and it tells the
    // person that the new version did not start.
    void programEndingAtStartBringsTheOldVersionBack()
    {
        const QByteArray ending = withProgram("#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'QELT " QELT_VERSION
                                              "'; exit 0; fi\nexit 1\n");
        QVERIFY(!ending.isEmpty());
        FakeGateway gateway;
        publish(gateway, ending, ending);
        OlderInstall install;
        QVERIFY(install.make(archive(), gateway));
        const QByteArray oldProgram = readFile(install.setup.executablePath);
        qelt::test::ScopedVariable offscreen("QT_QPA_PLATFORM", QByteArray("offscreen"));

        const auto release = await(fetchLatestRelease(install.setup));
        QVERIFY2(release.ok(), failureText(release).constData());
        const auto scheduled = await(downloadAndScheduleInstall(*release, {}, install.setup));
        QVERIFY2(scheduled.ok(), failureText(scheduled).constData());
        const QString work = install.workFolder();
        QVERIFY(!work.isEmpty());

        const QString program = install.root + QStringLiteral("/bin/qelt");
        QList<qint64> running;
        QTRY_VERIFY_WITH_TIMEOUT(!(running = processesRunning(program)).isEmpty(), 60000);
        auto stop = qScopeGuard([&] {
            for (const qint64 pid : running)
                ::kill(pid_t(pid), SIGTERM);
        });
        QCOMPARE(running.size(), 1);
        QCOMPARE(readFile(install.setup.executablePath), oldProgram);
        QCOMPARE(readFile(install.oldFile), QByteArray("old"));
        QVERIFY(install.asideTrees().isEmpty());

        const QString log = work + QStringLiteral("/install.log");
        QVERIFY2(readFile(log).contains("The new version ended before it reported its start."), readFile(log).constData());
        const QString note = QStringLiteral("The update to QELT " QELT_VERSION " could not be installed (starting the new "
                                            "version: the new version did not start). QELT " QELT_VERSION
                                            " is still installed; the details are in ")
                             + log + u'.';
        QTRY_VERIFY_WITH_TIMEOUT(install.cachedContents().contains(note), 60000);
        QCOMPARE(install.cachedContents().count(note), 1);
        QVERIFY(!QFileInfo::exists(install.setup.resultFile));

        stop.dismiss();
        ::kill(pid_t(running.first()), SIGTERM);
        QVERIFY(qelt::test::waitUntilGone(running.first(), 30000));
    }

    // A result file the program cannot read goes, unsaid, and the program runs on.
    void malformedResultIsRemovedQuietly()
    {
        FakeGateway gateway;
        OlderInstall install;
        QVERIFY(install.make(archive(), gateway));
        QVERIFY(writeFile(install.setup.resultFile, "{\"version\": \"9.9\", \"step\": "));
        qelt::test::ScopedVariable offscreen("QT_QPA_PLATFORM", QByteArray("offscreen"));
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(install.setup.executablePath, {});
        QVERIFY(program.waitForStarted());
        auto stop = qScopeGuard([&] {
            program.terminate();
            program.waitForFinished(30000);
        });

        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(install.setup.resultFile), 60000);
        // The start-up went past the point where a note would be written.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(install.dataFolder() + QStringLiteral("/sessions-cache.json")), 30000);
        QTest::qWait(1000); // a window for a note or a crash that must not come
        QCOMPARE(program.state(), QProcess::Running);
        for (const QString &content : install.cachedContents())
            QVERIFY2(!content.contains(QStringLiteral("could not be installed")), qPrintable(content));
    }

    // A feed over plain http to another machine is refused before any request.
    void httpFeedIsRefused()
    {
        FakeGateway gateway;
        publish(gateway, m_bytes);
        OlderInstall install;
        QVERIFY(install.make(archive(), gateway));
        install.setup.feedURL = QUrl(QStringLiteral("http://example.invalid") + QString::fromLatin1(kFeedPath));

        const auto release = await(fetchLatestRelease(install.setup));
        QVERIFY(!release.ok());
        QCOMPARE(release.error().text, QStringLiteral("The release feed's address must use https (http://example.invalid")
                                           + QString::fromLatin1(kFeedPath) + QStringLiteral(")."));
        QCOMPARE(gateway.requestCount(), 0);
    }

    // The old program ignores SIGTERM and outlives the wait: the installer
    // leaves the install folder byte for byte as it was and starts nothing.
    void runningOldProgramKeepsItsInstall()
    {
        FakeGateway gateway;
        publish(gateway, m_bytes);
        OlderInstall install;
        QVERIFY(install.make(archive(), gateway));
        QProcess old;
        old.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("trap '' TERM; exec sleep 600")});
        QVERIFY(old.waitForStarted());
        auto stop = qScopeGuard([&] {
            old.kill();
            old.waitForFinished();
        });
        install.setup.processId = old.processId();
        install.setup.quitWaitSeconds = 2;
        const QMap<QString, QByteArray> before = install.snapshot();

        const auto release = await(fetchLatestRelease(install.setup));
        QVERIFY2(release.ok(), failureText(release).constData());
        const auto scheduled = await(downloadAndScheduleInstall(*release, {}, install.setup));
        QVERIFY2(scheduled.ok(), failureText(scheduled).constData());
        // What quitting would send; it is ignored.
        ::kill(pid_t(old.processId()), SIGTERM);

        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(install.setup.resultFile), 30000);
        const QJsonObject result = QJsonDocument::fromJson(readFile(install.setup.resultFile)).object();
        QCOMPARE(result.value(QStringLiteral("reason")).toString(), QStringLiteral("the running QELT did not quit"));
        QCOMPARE(result.value(QStringLiteral("version")).toString(), QStringLiteral(QELT_VERSION));
        QCOMPARE(install.snapshot(), before);
        QVERIFY(install.asideTrees().isEmpty());
        QVERIFY(processesRunning(install.setup.executablePath).isEmpty());
        QCOMPARE(old.state(), QProcess::Running);
        // The staging folder stays, its log saying why.
        QVERIFY(readFile(install.workFolder() + QStringLiteral("/install.log")).contains("did not quit"));
    }

    // The same release, but the bytes served are not the ones published:
    // nothing is unpacked, no installer starts, the older install stays and
    // the staging folder is removed.
    void corruptedArchiveInstallsNothing()
    {
        QByteArray corrupted = m_bytes;
        corrupted[corrupted.size() / 2] = char(corrupted[corrupted.size() / 2] ^ 0x20);
        FakeGateway gateway;
        publish(gateway, corrupted);
        OlderInstall install;
        QVERIFY(install.make(archive(), gateway));
        const QByteArray oldProgram = readFile(install.setup.executablePath);

        const auto release = await(fetchLatestRelease(install.setup));
        QVERIFY2(release.ok(), failureText(release).constData());
        const auto scheduled = await(downloadAndScheduleInstall(*release, {}, install.setup));
        QVERIFY(!scheduled.ok());
        QCOMPARE(scheduled.error().text, QStringLiteral("Download failed: the archive does not match its published checksum."));

        // The staging folder goes with the download.
        QCOMPARE(QDir(install.staging()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("QELT")});
        QCOMPARE(readFile(install.oldFile), QByteArray("old"));
        QCOMPARE(readFile(install.setup.executablePath), oldProgram);
        QVERIFY(install.asideTrees().isEmpty());
        QVERIFY(processesRunning(install.setup.executablePath).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestReleaseArchive)
#include "tst_releasearchive.moc"
