#include "services/AppUpdateService.h"

#include "support/AwaitResult.h"
#include "support/FakeGateway.h"
#include "support/ServerStandIn.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"
#include "support/TreePaths.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QStorageInfo>
#include <QTest>

#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qelt::AppUpdateService;
using qelt::Error;
using qelt::Result;
using qelt::test::FakeGateway;

Q_DECLARE_METATYPE(FakeGateway::Answer)

namespace {

const QString kEllipsis(QChar(0x2026));
const QString kArchiveName = QStringLiteral("qelt-2.0.0-linux-x86_64.tar.gz");
const QByteArray kFeedPath = "/repos/qelt-app/qelt/releases/latest";

// QVERIFY2 builds its message even when the check passes.
template<typename T>
QByteArray failureText(const Result<T> &result)
{
    return result.ok() ? QByteArray() : result.error().text.toUtf8();
}

using qelt::test::await;

// Addresses of `path` (a file's `file`) that only https or loopback http would make safe.
void addInsecureURLRows(const QString &path, const QString &file)
{
    QTest::addColumn<QString>("url");
    QTest::newRow("http to another host") << QStringLiteral("http://example.invalid/") + path;
    QTest::newRow("http to a private address") << QStringLiteral("http://10.0.0.1/") + path;
    QTest::newRow("loopback-looking host name") << QStringLiteral("http://127.0.0.1.example.invalid/") + path;
    QTest::newRow("local file") << QStringLiteral("file:///tmp/") + file;
}

using qelt::test::readFile;
using qelt::test::writeFile;
// An install folder whose bin/qelt says it is version 2.0.0 when asked and,
// when run, writes `who` to <folder>/relaunched and, as the real program does
// once its window is shown, answers an installer waiting in the result file
// beside the install folder (Scene's) with "started".
void makeInstall(const QString &folder, const QByteArray &who, bool withMarker = true)
{
    writeFile(folder + QStringLiteral("/bin/qelt"),
              "#!/bin/sh\n"
              "if [ \"$1\" = --version ]; then echo 'QELT 2.0.0'; exit 0; fi\n"
              "printf '%s' '" + who + "' > \"$(dirname \"$0\")/../relaunched\"\n"
              "r=\"$(dirname \"$0\")/../../update-result.json\"\n"
              "if grep -q '\"waiting\"' \"$r\" 2>/dev/null; then "
              "printf '{\"pid\":%s,\"state\":\"started\",\"version\":\"2.0.0\"}\\n' $$ > \"$r\"; fi\n",
              true);
    writeFile(folder + QStringLiteral("/share/qelt/") + QString::fromLatin1(who) + QStringLiteral(".txt"), who);
    // The archive's whole file list, as scripts/package writes it.
    if (withMarker)
        writeFile(folder + QStringLiteral("/.qelt-install"),
                  ".qelt-install\nbin\nbin/qelt\nshare\nshare/qelt\nshare/qelt/" + who + ".txt\n");
}

// A gzip'ed tarball of `members` of `folder`, made by the system's tar.
QByteArray tarball(const QString &folder, const QStringList &members, const QStringList &options = {})
{
    QTemporaryDir out;
    const QString path = out.path() + QStringLiteral("/archive.tar.gz");
    const QStringList arguments = options + QStringList{QStringLiteral("-czf"), path, QStringLiteral("-C"), folder} + members;
    if (QProcess::execute(QStringLiteral("tar"), arguments) != 0)
        qFatal("tar could not build the test archive");
    return readFile(path);
}

// The new release as published: QELT/ with bin/qelt, share/qelt/ and the marker.
QByteArray releaseArchive(const QStringList &options = {})
{
    QTemporaryDir package;
    makeInstall(package.path() + QStringLiteral("/QELT"), "new");
    return tarball(package.path(), {QStringLiteral("QELT")}, options);
}

// `digest`, when given, is published with the chosen asset.
QJsonObject releaseJson(const QString &tag, const QUrl &archiveURL, const QJsonValue &digest = QJsonValue::Undefined)
{
    QJsonObject chosen{{QStringLiteral("name"), kArchiveName}, {QStringLiteral("browser_download_url"), archiveURL.toString()}};
    if (!digest.isUndefined())
        chosen.insert(QStringLiteral("digest"), digest);
    return QJsonObject{
        {QStringLiteral("tag_name"), tag},
        {QStringLiteral("html_url"), QStringLiteral("https://example.invalid/releases/") + tag},
        {QStringLiteral("assets"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("qelt-2.0.0-linux-arm64.tar.gz")},
                                {QStringLiteral("browser_download_url"), QStringLiteral("https://example.invalid/arm64")},
                                {QStringLiteral("digest"), QStringLiteral("sha256:") + QString(64, u'0')}},
                    chosen}},
    };
}

// A temporary install root and staging base, both with a single quote, a
// blank and a dollar sign in their paths.
struct Scene
{
    QTemporaryDir base;
    QString temporaryFolder;
    QString root;
    Setup setup;

    Scene(const FakeGateway &gateway, qint64 oldProcessId)
    {
        temporaryFolder = base.path() + QStringLiteral("/tmp it's");
        root = base.path() + QStringLiteral("/my apps/Q'E $LT");
        QDir().mkpath(temporaryFolder);
        setup.feedURL = gateway.url(QString::fromLatin1(kFeedPath));
        setup.releasesPage = QUrl(QStringLiteral("https://example.invalid/releases"));
        setup.runningVersion = QStringLiteral("1.0.0");
        setup.architecture = QStringLiteral("x86_64");
        setup.executablePath = root + QStringLiteral("/bin/qelt");
        setup.processId = oldProcessId;
        setup.temporaryFolder = temporaryFolder;
        setup.tarProgram = QStandardPaths::findExecutable(QStringLiteral("tar"));
        setup.bashProgram = QStandardPaths::findExecutable(QStringLiteral("bash"));
        setup.swapProgram = qelt::test::buildPath(u"/tests/qelt_updateswap_tool");
        // Beside the install folder, where makeInstall's programs answer the installer.
        setup.resultFile = base.path() + QStringLiteral("/my apps/update-result.json");
    }

    // Staging happens beside the install folder.
    QString staging() const { return QFileInfo(root).path(); }
    QStringList workFolders() const
    {
        return QDir(staging()).entryList({QStringLiteral("QELT-update-*")}, QDir::Dirs);
    }
    QString workFolder() const
    {
        const QStringList folders = workFolders();
        return folders.size() == 1 ? staging() + u'/' + folders.first() : QString();
    }
    // The installer's own trees beside the install folder.
    QStringList asideTrees() const
    {
        return QDir(staging()).entryList({QStringLiteral("*.qelt-update-*.old"), QStringLiteral("*.qelt-update-*.new")},
                                         QDir::AllEntries | QDir::Hidden);
    }
};

int requestsTo(const FakeGateway &gateway, const QByteArray &path)
{
    int count = 0;
    for (const auto &request : gateway.requests())
        count += request.path == path ? 1 : 0;
    return count;
}

LatestRelease handMadeRelease(const QUrl &archiveURL)
{
    LatestRelease release;
    release.tag = QStringLiteral("v2.0.0");
    release.version = QStringLiteral("2.0.0");
    release.archiveURL = archiveURL;
    release.archiveName = kArchiveName;
    return release;
}

} // namespace

class TestAppUpdateService : public QObject
{
    Q_OBJECT

    qelt::test::TemporaryHome m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    }

    void setupForThisProgram()
    {
        qunsetenv("QELT_UPDATE_FEED_URL");
        const Setup built = Setup::forThisProgram();
        QVERIFY(built.feedURL.isValid());
        QVERIFY(built.feedURL.path().endsWith(QStringLiteral("/releases/latest")));
        QVERIFY(!parseVersion(built.runningVersion).isEmpty());
        QCOMPARE(built.executablePath, QCoreApplication::applicationFilePath());
        QCOMPARE(built.processId, QCoreApplication::applicationPid());
        QVERIFY(QFileInfo(built.tarProgram).isAbsolute());
        QVERIFY(QFileInfo(built.bashProgram).isAbsolute());

        // The installer's word on a stopped install goes to the data folder.
        QCOMPARE(built.resultFile, m_home.dataHome() + QStringLiteral("/QELT/update-result.json"));
        QCOMPARE(built.quitWaitSeconds, 60);
        // An install folder must not be or hold the person's folders.
        for (const QString &kept : {QDir::homePath(), m_home.dataHome(), m_home.dataHome() + QStringLiteral("/QELT"),
                                    QDir::tempPath()})
            QVERIFY2(built.keptFolders.contains(kept), qPrintable(kept));

        qputenv("QELT_UPDATE_FEED_URL", "http://127.0.0.1:9/feed");
        QCOMPARE(Setup::forThisProgram().feedURL, QUrl(QStringLiteral("http://127.0.0.1:9/feed")));
        qunsetenv("QELT_UPDATE_FEED_URL");
    }

    void offeredOnlyWhenNewer_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("offered");
        QTest::newRow("newer") << "1.10" << true;
        QTest::newRow("same, padded") << "1.9.0" << false;
        QTest::newRow("older") << "1.8.9" << false;
    }
    void offeredOnlyWhenNewer()
    {
        QFETCH(QString, version);
        QFETCH(bool, offered);
        Setup setup;
        setup.runningVersion = QStringLiteral("v1.9");
        LatestRelease release;
        release.version = version;
        QCOMPARE(isNewerThanRunning(release, setup), offered);
    }

    void fetchReadsFeed()
    {
        FakeGateway gateway;
        const QUrl archive = gateway.url(QStringLiteral("/download/") + kArchiveName);
        gateway.replyJson("GET", kFeedPath, 200, releaseJson(QStringLiteral("v2.0.0"), archive));
        Scene scene(gateway, 0);

        const auto release = await(fetchLatestRelease(scene.setup));
        QVERIFY2(release.ok(), failureText(release).constData());
        QCOMPARE(release->tag, QStringLiteral("v2.0.0"));
        QCOMPARE(release->version, QStringLiteral("2.0.0"));
        QCOMPARE(release->archiveName, kArchiveName);
        QCOMPARE(release->archiveURL, archive);
        QCOMPARE(release->htmlURL, QUrl(QStringLiteral("https://example.invalid/releases/v2.0.0")));

        QCOMPARE(gateway.requestCount(), 1);
        const FakeGateway::Request request = gateway.lastRequest();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.header("Accept"), QByteArray("application/vnd.github+json"));
        QCOMPARE(request.header("User-Agent"), QByteArray("QELT-Linux"));
    }

    void fetchFailures_data()
    {
        QTest::addColumn<FakeGateway::Answer>("answer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("rate limited")
            << FakeGateway::Answer::json(403, QJsonObject{{QStringLiteral("message"), QStringLiteral("API rate limit exceeded")}})
            << "GitHub returned 403" << int(Error::Kind::BadStatus) << 403;
        QTest::newRow("no release yet") << FakeGateway::Answer::plain(404, "{}") << "GitHub returned 404"
                                        << int(Error::Kind::BadStatus) << 404;
        QTest::newRow("success but not 200") << FakeGateway::Answer::plain(204, {}) << "GitHub returned 204"
                                             << int(Error::Kind::BadStatus) << 204;
        QTest::newRow("not JSON") << FakeGateway::Answer::plain(200, "<html>busy</html>", "text/html")
                                  << "Could not read the latest GitHub release." << int(Error::Kind::Decoding) << 0;
        QTest::newRow("no assets")
            << FakeGateway::Answer::json(200, QJsonObject{{QStringLiteral("tag_name"), QStringLiteral("v2.0.0")}})
            << "Latest release has no qelt-*-linux-x86_64.tar.gz asset." << int(Error::Kind::Decoding) << 0;
    }
    void fetchFailures()
    {
        QFETCH(FakeGateway::Answer, answer);
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(int, status);
        FakeGateway gateway;
        gateway.answer("GET", kFeedPath, answer);
        Scene scene(gateway, 0);

        const auto release = await(fetchLatestRelease(scene.setup));
        QVERIFY(!release.ok());
        QCOMPARE(release.error().text, text);
        QCOMPARE(int(release.error().kind), kind);
        QCOMPARE(release.error().status, status);
    }

    // The feed is read only up to its cap, whether its size is announced or not.
    void feedPastItsCap_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("with its length") << true;
        QTest::newRow("streamed without a length") << false;
    }
    void feedPastItsCap()
    {
        QFETCH(bool, announced);
        FakeGateway gateway;
        const QByteArray body = "{\"tag_name\":\"v2.0.0\",\"body\":\"" + QByteArray(2 * 1024 * 1024, 'x') + "\"}";
        gateway.answer("GET", kFeedPath,
                       announced ? FakeGateway::Answer::plain(200, body)
                                 : FakeGateway::Answer::stream(200, FakeGateway::splitEvery(body, 64 * 1024)));
        Scene scene(gateway, 0);
        scene.setup.maxFeedBytes = 1024 * 1024;

        const auto release = await(fetchLatestRelease(scene.setup));
        QVERIFY(!release.ok());
        QCOMPARE(release.error().text, QStringLiteral("Could not read the latest GitHub release: its answer is larger than 1 MiB."));
        QCOMPARE(release.error().kind, Error::Kind::Decoding);
    }

    void fetchTransportFailure()
    {
        FakeGateway gateway;
        gateway.answer("GET", kFeedPath, FakeGateway::Answer::closeWithoutAnswer());
        Scene scene(gateway, 0);

        const auto release = await(fetchLatestRelease(scene.setup));
        QVERIFY(!release.ok());
        QCOMPARE(release.error().kind, Error::Kind::Transport);
        QVERIFY(!release.error().text.isEmpty());
        QVERIFY(!release.error().text.startsWith(QStringLiteral("GitHub returned")));
    }

    // The feed vouches for the archive's digest: only https, or http on this
    // machine, and nothing is asked of any other address.
    void refusesInsecureFeed_data()
    {
        addInsecureURLRows(QStringLiteral("releases/latest"), QStringLiteral("latest.json"));
    }
    void refusesInsecureFeed()
    {
        QFETCH(QString, url);
        FakeGateway gateway;
        Scene scene(gateway, 0);
        scene.setup.feedURL = QUrl(url);

        const auto release = await(fetchLatestRelease(scene.setup));
        QVERIFY(!release.ok());
        QCOMPARE(release.error().kind, Error::Kind::InvalidURL);
        QCOMPARE(release.error().text, QStringLiteral("The release feed's address must use https (") + url + QStringLiteral(")."));
    }

    // A loopback feed that redirects elsewhere over http is refused at the
    // redirect; nothing is asked of the new address.
    void refusesInsecureFeedRedirect()
    {
        FakeGateway gateway;
        const QUrl target(QStringLiteral("http://example.invalid/feed"));
        gateway.answer("GET", kFeedPath, FakeGateway::Answer::redirect(302, target.toString().toUtf8()));
        Scene scene(gateway, 0);

        const auto release = await(fetchLatestRelease(scene.setup));
        QVERIFY(!release.ok());
        QCOMPARE(release.error().text, QStringLiteral("The release feed's address must use https (") + target.toString()
                                           + QStringLiteral(")."));
        QCOMPARE(requestsTo(gateway, kFeedPath), 1);
    }

    // Redirects that keep to the rule are followed.
    void followsLoopbackFeedRedirect()
    {
        FakeGateway gateway;
        gateway.answer("GET", kFeedPath, FakeGateway::Answer::redirect(302, "/moved/latest"));
        gateway.replyJson("GET", "/moved/latest", 200, releaseJson(QStringLiteral("v2.0.0"), QUrl(QStringLiteral("https://example.invalid/a"))));
        Scene scene(gateway, 0);

        const auto release = await(fetchLatestRelease(scene.setup));
        QVERIFY2(release.ok(), failureText(release).constData());
        QCOMPARE(release->version, QStringLiteral("2.0.0"));
    }

    // The whole road: feed, redirected download, unpacking, the detached
    // script waiting for the old process, the swap and the relaunch.
    void installsEndToEnd()
    {
        FakeGateway gateway;
        // Built by someone else: root's tar would keep these owners.
        const QByteArray archive = releaseArchive({QStringLiteral("--owner=4321"), QStringLiteral("--group=4321")});
        const QUrl published = gateway.url(QStringLiteral("/download/v2.0.0/") + kArchiveName);
        gateway.replyJson("GET", kFeedPath, 200, releaseJson(QStringLiteral("v2.0.0"), published));
        gateway.answer("GET", published.path().toUtf8(),
                       FakeGateway::Answer::redirect(302, gateway.url(QStringLiteral("/objects/blob-1")).toEncoded()));
        gateway.reply("GET", "/objects/blob-1", 200, archive, "application/octet-stream");

        QProcess oldApp;
        oldApp.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(oldApp.waitForStarted());
        Scene scene(gateway, oldApp.processId());
        QVERIFY(scene.base.isValid());
        makeInstall(scene.root, "old");

        // The script finds "sleep" on the PATH it inherits; this one notes each call.
        const QString sleepCalls = scene.base.path() + QStringLiteral("/sleep-calls");
        const QString realSleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        QVERIFY(!realSleep.isEmpty());
        writeFile(scene.base.path() + QStringLiteral("/bin/sleep"),
                  "#!/bin/sh\necho \"$*\" >> '" + sleepCalls.toUtf8() + "'\nexec '" + realSleep.toUtf8() + "' \"$@\"\n", true);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(scene.base.path()) + "/bin:" + path);
        auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });

        const auto release = await(fetchLatestRelease(scene.setup));
        QVERIFY2(release.ok(), failureText(release).constData());
        QVERIFY(isNewerThanRunning(*release, scene.setup));
        QStringList progress;
        const auto scheduled = await(downloadAndScheduleInstall(*release, [&](const QString &text) { progress << text; }, scene.setup));
        restorePath.dismiss();
        qputenv("PATH", path);
        QVERIFY2(scheduled.ok(), failureText(scheduled).constData());

        QCOMPARE(progress, (QStringList{
                               QStringLiteral("Downloading ") + kArchiveName + kEllipsis,
                               QStringLiteral("Opening archive") + kEllipsis,
                               QStringLiteral("Preparing installer") + kEllipsis,
                               QStringLiteral("Installing to ") + scene.root + QStringLiteral(" and relaunching") + kEllipsis,
                           }));
        // Qt's HTTP layer now and then sends a redirected GET twice on the
        // same connection; a repeat in a row is not a step of ours.
        QStringList paths;
        for (const auto &request : gateway.requests()) {
            if (paths.isEmpty() || paths.last() != QString::fromUtf8(request.path))
                paths << QString::fromUtf8(request.path);
        }
        QCOMPARE(paths, (QStringList{QString::fromLatin1(kFeedPath), published.path(), QStringLiteral("/objects/blob-1")}));

        const QString work = scene.workFolder();
        QVERIFY2(!work.isEmpty(), qPrintable(scene.workFolders().join(u' ')));
        QVERIFY(QRegularExpression(QStringLiteral("^QELT-update-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(QFileInfo(work).fileName())
                    .hasMatch());
        QCOMPARE(readFile(work + u'/' + kArchiveName), archive);
        const QString script = work + QStringLiteral("/install.sh");
        QVERIFY(readFile(script).startsWith("#!/bin/bash\n"));
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        const auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
            | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(script).permissions() & everyone,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                     | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
        // Nobody else may look into, or swap, what is about to be installed.
        QCOMPARE(QFileInfo(work).permissions() & everyone, ownerOnly);

        // While the old process lives, the script only waits: two turns of its
        // loop, and the old install is still in place.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(sleepCalls).count("1\n") >= 2, 30000);
        QCOMPARE(readFile(scene.root + QStringLiteral("/share/qelt/old.txt")), QByteArray("old"));
        QCOMPARE(scene.asideTrees(), QStringList());
        oldApp.kill();
        QVERIFY(oldApp.waitForFinished());

        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(work), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(scene.root + QStringLiteral("/relaunched")), QByteArray("new"), 30000);
        QCOMPARE(readFile(scene.root + QStringLiteral("/share/qelt/new.txt")), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(scene.root + QStringLiteral("/share/qelt/old.txt")));
        QVERIFY(QFileInfo::exists(scene.root + QStringLiteral("/.qelt-install")));
        QCOMPARE(scene.asideTrees(), QStringList());
        QCOMPARE(QFileInfo(scene.root + QStringLiteral("/bin/qelt")).ownerId(), QFileInfo(scene.base.path()).ownerId());
    }

    void downloadFailures_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<FakeGateway::Answer>("answer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("status");
        QTest::newRow("not found") << QByteArray() << FakeGateway::Answer::plain(404, "Not Found", "text/plain")
                                   << "Download failed: HTTP 404" << 404;
        QTest::newRow("redirected to a missing object")
            << QByteArray("/objects/gone") << FakeGateway::Answer::plain(404, "Not Found", "text/plain")
            << "Download failed: HTTP 404" << 404;
        QTest::newRow("forbidden") << QByteArray() << FakeGateway::Answer::plain(403, "{}") << "Download failed: HTTP 403"
                                   << 403;
    }
    void downloadFailures()
    {
        QFETCH(QByteArray, target);
        QFETCH(FakeGateway::Answer, answer);
        QFETCH(QString, text);
        QFETCH(int, status);
        FakeGateway gateway;
        if (target.isEmpty()) {
            gateway.answer("GET", "/download/a", answer);
        } else {
            gateway.answer("GET", "/download/a", FakeGateway::Answer::redirect(302, gateway.url(QString::fromLatin1(target)).toEncoded()));
            gateway.answer("GET", target, answer);
        }
        Scene scene(gateway, 0);
        makeInstall(scene.root, "old");
        QStringList progress;

        const auto scheduled = await(downloadAndScheduleInstall(handMadeRelease(gateway.url(QStringLiteral("/download/a"))),
                                                                [&](const QString &text) { progress << text; }, scene.setup));
        QVERIFY(!scheduled.ok());
        QCOMPARE(scheduled.error().text, text);
        QCOMPARE(scheduled.error().kind, Error::Kind::BadStatus);
        QCOMPARE(scheduled.error().status, status);
        QCOMPARE(progress, QStringList{QStringLiteral("Downloading ") + kArchiveName + kEllipsis});
    }

    // The download stops at its cap, announced or not, and one the disk has
    // no room for does not start; nothing is left behind either way.
    void downloadPastItsCap_data()
    {
        QTest::addColumn<FakeGateway::Answer>("answer");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<QString>("text"); // %1: the folder the install is in
        const QByteArray body(2 * 1024 * 1024, 'x');
        const QString tooLarge = QStringLiteral("Download failed: the archive is larger than the 1 MiB an update may take.");
        QTest::newRow("announced past the cap") << FakeGateway::Answer::plain(200, body, "application/octet-stream")
                                                << qint64(1024 * 1024) << tooLarge;
        QTest::newRow("streamed past the cap")
            << FakeGateway::Answer::stream(200, FakeGateway::splitEvery(body, 64 * 1024)) << qint64(1024 * 1024) << tooLarge;
        // More than any disk here has free.
        QTest::newRow("no room for it")
            << FakeGateway::Answer::plain(200, "x", "application/octet-stream", {{"Content-Length", "1000000000000000"}})
            << (qint64(1) << 60) << "Download failed: the update needs 2861022950 MiB free in %1, which has ";
    }
    void downloadPastItsCap()
    {
        QFETCH(FakeGateway::Answer, answer);
        QFETCH(qint64, cap);
        QFETCH(QString, text);
        FakeGateway gateway;
        gateway.answer("GET", "/download/a", answer);
        Scene scene(gateway, 0);
        makeInstall(scene.root, "old");
        scene.setup.maxArchiveBytes = cap;

        const auto scheduled = await(downloadAndScheduleInstall(handMadeRelease(gateway.url(QStringLiteral("/download/a"))), {}, scene.setup));
        QVERIFY(!scheduled.ok());
        QVERIFY2(scheduled.error().text.startsWith(text.contains(u'%') ? text.arg(scene.staging()) : text),
                 qPrintable(scheduled.error().text));
        QVERIFY(scene.workFolders().isEmpty());
        QCOMPARE(readFile(scene.root + QStringLiteral("/share/qelt/old.txt")), QByteArray("old"));
    }

    // The size that bounds the download is the final answer's own, read once
    // its headers are complete: a redirect's "Content-Length: 0" is not it.
    void downloadReadsOnlyTheFinalAnswersSize_data()
    {
        QTest::addColumn<FakeGateway::Answer>("answer");
        const QByteArray body(300 * 1024, 'x');
        QTest::newRow("with its length") << FakeGateway::Answer::plain(200, body, "application/octet-stream");
        QTest::newRow("streamed without a length")
            << FakeGateway::Answer::stream(200, FakeGateway::splitEvery(body, 16 * 1024),
                                           {{"Content-Type", "application/octet-stream"}});
    }
    void downloadReadsOnlyTheFinalAnswersSize()
    {
        QFETCH(FakeGateway::Answer, answer);
        FakeGateway gateway;
        // Same origin; the redirect itself says "Content-Length: 0".
        gateway.answer("GET", "/download/a", FakeGateway::Answer::redirect(302, "/objects/blob-2"));
        gateway.answer("GET", "/objects/blob-2", answer);
        Scene scene(gateway, 0);
        makeInstall(scene.root, "old");
        QStringList progress;

        const auto scheduled = await(downloadAndScheduleInstall(handMadeRelease(gateway.url(QStringLiteral("/download/a"))),
                                                                [&](const QString &text) { progress << text; }, scene.setup));
        // Downloaded whole: it failed only as the archive it is not.
        QVERIFY(!scheduled.ok());
        QVERIFY2(scheduled.error().text.startsWith(QStringLiteral("Could not open the archive: ")),
                 qPrintable(scheduled.error().text));
        QCOMPARE(progress, (QStringList{QStringLiteral("Downloading ") + kArchiveName + kEllipsis,
                                        QStringLiteral("Opening archive") + kEllipsis}));
        QVERIFY(scene.workFolders().isEmpty());
    }

    // The feed's size for the asset bounds the download: a server sending
    // more stops there, and one past the cap is not fetched at all.
    void downloadStopsAtThePublishedSize_data()
    {
        QTest::addColumn<FakeGateway::Answer>("answer");
        QTest::addColumn<qint64>("published");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("requests");
        const QByteArray body(256 * 1024, 'x');
        const QString longer = QStringLiteral("Download failed: the server sent more than the 1000 bytes it announced.");
        QTest::newRow("streamed past it") << FakeGateway::Answer::stream(200, FakeGateway::splitEvery(body, 16 * 1024))
                                          << qint64(1000) << longer << 1;
        QTest::newRow("announced past it") << FakeGateway::Answer::plain(200, body, "application/octet-stream")
                                           << qint64(1000) << longer << 1;
        QTest::newRow("published past the cap")
            << FakeGateway::Answer::plain(200, body, "application/octet-stream") << qint64(2 * 1024 * 1024)
            << "Download failed: the archive is larger than the 1 MiB an update may take." << 0;
    }
    void downloadStopsAtThePublishedSize()
    {
        QFETCH(FakeGateway::Answer, answer);
        QFETCH(qint64, published);
        QFETCH(QString, text);
        QFETCH(int, requests);
        FakeGateway gateway;
        gateway.answer("GET", "/download/a", answer);
        Scene scene(gateway, 0);
        makeInstall(scene.root, "old");
        scene.setup.maxArchiveBytes = 1024 * 1024;
        LatestRelease release = handMadeRelease(gateway.url(QStringLiteral("/download/a")));
        release.size = published;

        const auto scheduled = await(downloadAndScheduleInstall(release, {}, scene.setup));
        QVERIFY(!scheduled.ok());
        QCOMPARE(scheduled.error().text, text);
        QCOMPARE(requestsTo(gateway, "/download/a") > 0 ? 1 : 0, requests);
        QVERIFY(scene.workFolders().isEmpty());
        QCOMPARE(readFile(scene.root + QStringLiteral("/share/qelt/old.txt")), QByteArray("old"));
    }

    // Room for three times the archive is not enough: the update needs the
    // archive and twice what it unpacks to, read from the archive before the
    // app quits, and says so in the full-disk words.
    void roomForTheUnpackedTreeIsCheckedBeforeQuitting()
    {
        FakeGateway gateway;
        Scene scene(gateway, 0);
        makeInstall(scene.root, "old");
        const qint64 available = QStorageInfo(scene.staging()).bytesAvailable();
        QVERIFY(available > 0);
        // A sparse file unpacks to as much as the disk has free, from a few bytes.
        QTemporaryDir package;
        makeInstall(package.path() + QStringLiteral("/QELT"), "new");
        QFile big(package.path() + QStringLiteral("/QELT/share/qelt/big"));
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(available));
        big.close();
        const QByteArray archive = tarball(package.path(), {QStringLiteral("QELT")}, {QStringLiteral("--sparse")});
        QVERIFY(3 * archive.size() < available);
        gateway.reply("GET", "/download/a", 200, archive, "application/octet-stream");
        QStringList progress;

        const auto scheduled = await(downloadAndScheduleInstall(handMadeRelease(gateway.url(QStringLiteral("/download/a"))),
                                                                [&](const QString &text) { progress << text; }, scene.setup));
        QVERIFY(!scheduled.ok());
        QVERIFY2(scheduled.error().text.startsWith(QStringLiteral("Download failed: the update needs "))
                     && scheduled.error().text.contains(QStringLiteral(" free in ") + scene.staging() + QStringLiteral(", which has "))
                     && scheduled.error().text.endsWith(QStringLiteral("Free some space and try again.")),
                 qPrintable(scheduled.error().text));
        QCOMPARE(progress.size(), 2);
        QVERIFY(scene.workFolders().isEmpty());
        QCOMPARE(readFile(scene.root + QStringLiteral("/share/qelt/old.txt")), QByteArray("old"));
    }

    void downloadBrokenOff()
    {
        FakeGateway gateway;
        gateway.answer("GET", "/download/a", FakeGateway::Answer::closeWithoutAnswer());
        Scene scene(gateway, 0);
        makeInstall(scene.root, "old");

        const auto scheduled = await(downloadAndScheduleInstall(handMadeRelease(gateway.url(QStringLiteral("/download/a"))), {}, scene.setup));
        QVERIFY(!scheduled.ok());
        QCOMPARE(scheduled.error().kind, Error::Kind::Transport);
        QVERIFY(scheduled.error().text.startsWith(QStringLiteral("Download failed: ")));
        QVERIFY(!scheduled.error().text.contains(QStringLiteral("HTTP")));
    }

    // tar that explains itself only on standard output.
    void tarFailureOnStandardOutput()
    {
        FakeGateway gateway;
        gateway.reply("GET", "/download/a", 200, releaseArchive(), "application/octet-stream");
        Scene scene(gateway, 0);
        makeInstall(scene.root, "old");
        scene.setup.tarProgram = scene.base.path() + QStringLiteral("/fake-tar");
        writeFile(scene.setup.tarProgram, "#!/bin/sh\necho 'tar: this does not look like a tar archive'\nexit 2\n", true);
        QStringList progress;

        const auto scheduled = await(downloadAndScheduleInstall(handMadeRelease(gateway.url(QStringLiteral("/download/a"))),
                                                                [&](const QString &text) { progress << text; }, scene.setup));
        QVERIFY(!scheduled.ok());
        QCOMPARE(scheduled.error().text, QStringLiteral("Could not open the archive: tar: this does not look like a tar archive\n"));
        QCOMPARE(progress.last(), QStringLiteral("Opening archive") + kEllipsis);
    }

    void tarMissing()
    {
        FakeGateway gateway;
        gateway.reply("GET", "/download/a", 200, releaseArchive(), "application/octet-stream");
        Scene scene(gateway, 0);
        scene.setup.tarProgram = scene.base.path() + QStringLiteral("/no-such-tar");
        makeInstall(scene.root, "old");

        const auto scheduled = await(downloadAndScheduleInstall(handMadeRelease(gateway.url(QStringLiteral("/download/a"))), {}, scene.setup));
        QVERIFY(!scheduled.ok());
        QVERIFY(!scheduled.error().text.isEmpty());
        QVERIFY(!scheduled.error().text.startsWith(QStringLiteral("Could not open the archive")));
    }

    void badArchives_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("text"); // a prefix when it ends in ": "

        QTest::newRow("0-byte download") << QByteArray() << "Could not open the archive: ";

        QTemporaryDir escaping;
        makeInstall(escaping.path() + QStringLiteral("/QELT"), "new");
        writeFile(escaping.path() + QStringLiteral("/escaped"), "x");
        writeFile(escaping.path() + QStringLiteral("/escaped2"), "x");
        QTest::newRow("members reaching out with ../")
            << tarball(escaping.path(), {QStringLiteral("QELT"), QStringLiteral("escaped"), QStringLiteral("escaped2")},
                       {QStringLiteral("-P"), QStringLiteral("--transform=s,^escaped2$,QELT/../../escaped2,"),
                        QStringLiteral("--transform=s,^escaped$,../escaped,")})
            << "Could not open the archive: ";

        QTemporaryDir renamed;
        makeInstall(renamed.path() + QStringLiteral("/qelt-2.0.0"), "new");
        QTest::newRow("no QELT folder") << tarball(renamed.path(), {QStringLiteral("qelt-2.0.0")})
                                        << "QELT was not found inside the archive.";

        QTemporaryDir unmarked;
        makeInstall(unmarked.path() + QStringLiteral("/QELT"), "new", false);
        QTest::newRow("no marker in the archive") << tarball(unmarked.path(), {QStringLiteral("QELT")})
                                                  << "QELT was not found inside the archive.";

        QTemporaryDir noBinary;
        makeInstall(noBinary.path() + QStringLiteral("/QELT"), "new");
        QFile::remove(noBinary.path() + QStringLiteral("/QELT/bin/qelt"));
        QTest::newRow("no bin/qelt") << tarball(noBinary.path(), {QStringLiteral("QELT")})
                                     << "QELT was not found inside the archive.";
    }
    void badArchives()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, text);
        FakeGateway gateway;
        gateway.reply("GET", "/download/a", 200, archive, "application/octet-stream");
        Scene scene(gateway, 0);
        makeInstall(scene.root, "old");

        const auto scheduled = await(downloadAndScheduleInstall(handMadeRelease(gateway.url(QStringLiteral("/download/a"))), {}, scene.setup));
        QVERIFY(!scheduled.ok());
        if (text.endsWith(QStringLiteral(": "))) {
            QVERIFY2(scheduled.error().text.startsWith(text), failureText(scheduled).constData());
            QVERIFY2(scheduled.error().text.size() > text.size(), "tar's own message is missing");
        } else {
            QCOMPARE(scheduled.error().text, text);
        }
        // The staging folder goes with what was unpacked; nothing else lands there.
        QCOMPARE(QDir(scene.staging()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QFileInfo(scene.root).fileName()});
        QCOMPARE(readFile(scene.root + QStringLiteral("/share/qelt/old.txt")), QByteArray("old"));
    }

    // The staged bin/qelt must run here and say the release's version before
    // the installer is started: otherwise the error says why, no installer
    // runs, the install is untouched and the staging folder goes.
    void stagedProgramMustRun_data()
    {
        QTest::addColumn<QByteArray>("program");
        QTest::addColumn<QString>("reason");
        QTest::newRow("exits 1 at --version") << QByteArray("#!/bin/sh\necho 'qelt: broken build' >&2\nexit 1\n")
                                              << "--version ended with status 1: qelt: broken build";
        QTest::newRow("a library is missing")
            << QByteArray("#!/bin/sh\necho 'bin/qelt: error while loading shared libraries: libQt6Core.so.6: cannot open "
                          "shared object file: No such file or directory' >&2\nexit 127\n")
            << "--version ended with status 127: bin/qelt: error while loading shared libraries: libQt6Core.so.6: cannot "
               "open shared object file: No such file or directory";
        // The start of an ELF file for no machine this one runs.
        QTest::newRow("built for another machine")
            << QByteArray("\x7f" "ELF\x02\x01\x01\x00", 8) + QByteArray(8, '\0') + QByteArray("\x02\x00\xff\xff", 4)
                   + QByteArray(48, '\0')
            << "Exec format error";
        QTest::newRow("crashes") << QByteArray("#!/bin/sh\nkill -SEGV $$\n") << "it crashed at --version";
        QTest::newRow("another version") << QByteArray("#!/bin/sh\necho 'QELT 1.9.0'\n")
                                         << "--version printed \"QELT 1.9.0\", not 2.0.0";
    }
    void stagedProgramMustRun()
    {
        QFETCH(QByteArray, program);
        QFETCH(QString, reason);
        QTemporaryDir package;
        makeInstall(package.path() + QStringLiteral("/QELT"), "new");
        writeFile(package.path() + QStringLiteral("/QELT/bin/qelt"), program, true);
        FakeGateway gateway;
        gateway.reply("GET", "/download/a", 200, tarball(package.path(), {QStringLiteral("QELT")}),
                      "application/octet-stream");
        Scene scene(gateway, qelt::test::exitedProcessId());
        makeInstall(scene.root, "old");
        QStringList progress;

        const auto scheduled = await(downloadAndScheduleInstall(handMadeRelease(gateway.url(QStringLiteral("/download/a"))),
                                                                [&](const QString &text) { progress << text; }, scene.setup));
        QVERIFY(!scheduled.ok());
        const QString text = scheduled.error().text;
        QVERIFY2(text.startsWith(QStringLiteral("The new version does not run on this system (")) && text.contains(reason)
                     && text.endsWith(QStringLiteral("). QELT was not changed.")),
                 qPrintable(text));
        QCOMPARE(progress.size(), 2); // downloading, opening; no installer prepared
        QVERIFY(scene.workFolders().isEmpty());
        QCOMPARE(readFile(scene.root + QStringLiteral("/share/qelt/old.txt")), QByteArray("old"));
        QVERIFY(!QFileInfo::exists(scene.root + QStringLiteral("/relaunched")));
        QCOMPARE(scene.asideTrees(), QStringList());
    }

    // The copy fails once the old process is gone: the old install, still in
    // place, is started again and the staging folder stays with its log.
    void failingCopyRelaunchesOldInstall()
    {
        FakeGateway gateway;
        gateway.replyJson("GET", kFeedPath, 200, releaseJson(QStringLiteral("v2.0.0"), gateway.url(QStringLiteral("/download/a"))));
        gateway.reply("GET", "/download/a", 200, releaseArchive(), "application/octet-stream");
        Scene scene(gateway, qelt::test::exitedProcessId());
        makeInstall(scene.root, "old");
        // The script finds "cp" on the PATH it inherits; this one fills the disk.
        writeFile(scene.base.path() + QStringLiteral("/bin/cp"), "#!/bin/sh\necho 'cp: No space left on device' >&2\nexit 1\n", true);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(scene.base.path()) + "/bin:" + path);
        auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });

        const auto release = await(fetchLatestRelease(scene.setup));
        QVERIFY2(release.ok(), failureText(release).constData());
        const auto scheduled = await(downloadAndScheduleInstall(*release, {}, scene.setup));
        QVERIFY2(scheduled.ok(), failureText(scheduled).constData());

        QTRY_COMPARE_WITH_TIMEOUT(readFile(scene.root + QStringLiteral("/relaunched")), QByteArray("old"), 30000);
        QCOMPARE(readFile(scene.root + QStringLiteral("/share/qelt/old.txt")), QByteArray("old"));
        QVERIFY(QFileInfo(scene.root + QStringLiteral("/bin/qelt")).isExecutable());
        QVERIFY(!QFileInfo::exists(scene.root + QStringLiteral("/share/qelt/new.txt")));
        QCOMPARE(scene.asideTrees(), QStringList());
        const QString work = scene.workFolder();
        QVERIFY(!work.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(readFile(work + QStringLiteral("/install.log")).contains("relaunching the previous install"), 30000);
        QVERIFY(readFile(work + QStringLiteral("/install.log")).contains("cp: No space left on device"));
        QVERIFY(QFileInfo::exists(work + QStringLiteral("/QELT/bin/qelt")));
    }

    // Only https, or http on this machine; anything else is refused before a
    // byte is fetched.
    void refusesInsecureArchiveURL_data()
    {
        addInsecureURLRows(QStringLiteral("qelt.tar.gz"), QStringLiteral("qelt.tar.gz"));
        QTest::newRow("ftp on loopback") << QStringLiteral("ftp://127.0.0.1/qelt.tar.gz");
    }
    void refusesInsecureArchiveURL()
    {
        QFETCH(QString, url);
        FakeGateway gateway;
        Scene scene(gateway, 0);
        makeInstall(scene.root, "old");
        QStringList progress;

        const auto scheduled = await(downloadAndScheduleInstall(handMadeRelease(QUrl(url)),
                                                                [&](const QString &text) { progress << text; }, scene.setup));
        QVERIFY(!scheduled.ok());
        QCOMPARE(scheduled.error().kind, Error::Kind::InvalidURL);
        QCOMPARE(scheduled.error().text, QStringLiteral("Download failed: the archive's address must use https (") + url
                                             + QStringLiteral(")."));
        QVERIFY(progress.isEmpty());
        QVERIFY(scene.workFolders().isEmpty());
        QCOMPARE(gateway.requestCount(), 0);
    }

    // A loopback address that sends the download elsewhere over http is refused
    // at the redirect, before anything is fetched from there.
    void refusesInsecureRedirect()
    {
        FakeGateway gateway;
        gateway.answer("GET", "/download/a", FakeGateway::Answer::redirect(302, "http://example.invalid/qelt.tar.gz"));
        Scene scene(gateway, 0);
        makeInstall(scene.root, "old");

        const auto scheduled = await(downloadAndScheduleInstall(handMadeRelease(gateway.url(QStringLiteral("/download/a"))), {}, scene.setup));
        QVERIFY(!scheduled.ok());
        QCOMPARE(scheduled.error().text,
                 QStringLiteral("Download failed: the archive's address must use https (http://example.invalid/qelt.tar.gz)."));
        QVERIFY(scene.workFolders().isEmpty());
    }

    // A published digest must match the downloaded bytes: then the install
    // runs to its end; otherwise nothing is unpacked and no script starts.
    void publishedDigest_data()
    {
        QTest::addColumn<QString>("digest"); // %1: the archive's SHA-256 in lower-case hex
        QTest::addColumn<bool>("installs");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("matches") << "sha256:%1" << true << true;
        QTest::newRow("matches in upper case") << "upper" << true << true;
        QTest::newRow("another archive's") << QStringLiteral("sha256:") + QString(64, u'a') << false << true;
        QTest::newRow("cut short") << "short" << false << false;
        QTest::newRow("another algorithm") << "sha512:%1%1" << false << false;
        QTest::newRow("without algorithm") << "%1" << false << false;
        QTest::newRow("empty") << "" << false << false;
    }
    void publishedDigest()
    {
        QFETCH(QString, digest);
        QFETCH(bool, installs);
        QFETCH(bool, fetched);
        const QByteArray archive = releaseArchive();
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
        if (digest == u"upper")
            digest = QStringLiteral("sha256:") + sha.toUpper();
        else if (digest == u"short")
            digest = QStringLiteral("sha256:") + sha.left(63);
        else if (digest.contains(QStringLiteral("%1")))
            digest = digest.arg(sha);
        FakeGateway gateway;
        gateway.replyJson("GET", kFeedPath, 200, releaseJson(QStringLiteral("v2.0.0"), gateway.url(QStringLiteral("/download/a")), digest));
        gateway.reply("GET", "/download/a", 200, archive, "application/octet-stream");
        Scene scene(gateway, qelt::test::exitedProcessId());
        makeInstall(scene.root, "old");

        const auto release = await(fetchLatestRelease(scene.setup));
        QVERIFY2(release.ok(), failureText(release).constData());
        QCOMPARE(release->digest, std::optional<QString>(digest));
        const auto scheduled = await(downloadAndScheduleInstall(*release, {}, scene.setup));
        QCOMPARE(requestsTo(gateway, "/download/a") > 0, fetched);
        if (installs) {
            QVERIFY2(scheduled.ok(), failureText(scheduled).constData());
            QTRY_COMPARE_WITH_TIMEOUT(readFile(scene.root + QStringLiteral("/relaunched")), QByteArray("new"), 30000);
            QCOMPARE(readFile(scene.root + QStringLiteral("/share/qelt/new.txt")), QByteArray("new"));
            return;
        }
        QVERIFY(!scheduled.ok());
        // A digest that was never compared is not called a mismatch.
        QCOMPARE(scheduled.error().text,
                 fetched ? QStringLiteral("Download failed: the archive does not match its published checksum.")
                         : QStringLiteral("Download failed: the release's checksum (%1) is in a form QELT cannot check.")
                               .arg(digest));
        // The staging folder, with the download, is gone.
        QVERIFY(scene.workFolders().isEmpty());
        QTest::qWait(200);
        QVERIFY(!QFileInfo::exists(scene.root + QStringLiteral("/relaunched")));
        QCOMPARE(readFile(scene.root + QStringLiteral("/share/qelt/old.txt")), QByteArray("old"));
    }

    // Without a digest the release installs as it always did.
    void noDigestInstalls()
    {
        FakeGateway gateway;
        gateway.replyJson("GET", kFeedPath, 200,
                          releaseJson(QStringLiteral("v2.0.0"), gateway.url(QStringLiteral("/download/a")), QJsonValue::Null));
        gateway.reply("GET", "/download/a", 200, releaseArchive(), "application/octet-stream");
        Scene scene(gateway, qelt::test::exitedProcessId());
        makeInstall(scene.root, "old");

        const auto release = await(fetchLatestRelease(scene.setup));
        QVERIFY2(release.ok(), failureText(release).constData());
        QCOMPARE(release->digest, std::nullopt);
        const auto scheduled = await(downloadAndScheduleInstall(*release, {}, scene.setup));
        QVERIFY2(scheduled.ok(), failureText(scheduled).constData());
        QTRY_COMPARE_WITH_TIMEOUT(readFile(scene.root + QStringLiteral("/relaunched")), QByteArray("new"), 30000);
    }

    // A folder that cannot be replaced as a whole is refused before anything
    // is fetched, and so is one another update is installing: the error names
    // the folder and says to install by hand.
    void refusesBeforeDownload_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text"); // %1: the install folder
        QTest::newRow("no marker") << "no marker" << "Cannot write to %1. Try installing manually from the archive.";
        QTest::newRow("shared prefix") << "shared prefix"
                                       << "The update would replace the whole folder %1, which also holds %1/bin/other-tool. "
                                          "Install the update by hand from the archive.";
        QTest::newRow("data folder inside") << "data folder inside"
                                            << "The update would replace the whole folder %1, which also holds %1/data/QELT. "
                                               "Install the update by hand from the archive.";
        QTest::newRow("another update running") << "another update running"
                                                << "Another update of this install is running. QELT was not changed.";
        // Looked at without blocking and without writing through a link.
        QTest::newRow("a FIFO at the lock") << "lock FIFO"
                                            << "Cannot lock %1.qelt-update.lock: it is not a file of yours. QELT was not changed.";
        QTest::newRow("a dangling link at the lock")
            << "lock link" << "Cannot lock %1.qelt-update.lock: it is not a file of yours. QELT was not changed.";
    }
    void refusesBeforeDownload()
    {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        FakeGateway gateway;
        gateway.reply("GET", "/download/a", 200, releaseArchive(), "application/octet-stream");
        Scene scene(gateway, 0);
        makeInstall(scene.root, "old", fault != u"no marker");
        if (fault == u"shared prefix")
            writeFile(scene.root + QStringLiteral("/bin/other-tool"), "#!/bin/sh\n", true);
        if (fault == u"data folder inside")
            scene.setup.keptFolders = {scene.root + QStringLiteral("/data/QELT")};
        int lockFd = -1;
        if (fault == u"another update running") {
            lockFd = ::open(QFile::encodeName(scene.root + QStringLiteral(".qelt-update.lock")).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(lockFd >= 0);
            QCOMPARE(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
        }
        const QString lockPath = scene.root + QStringLiteral(".qelt-update.lock");
        const QString linkTarget = scene.base.path() + QStringLiteral("/made-through-the-link");
        if (fault == u"lock FIFO")
            QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);
        if (fault == u"lock link")
            QVERIFY(QFile::link(linkTarget, lockPath));
        auto unlock = qScopeGuard([lockFd] {
            if (lockFd >= 0)
                ::close(lockFd);
        });
        QStringList progress;

        const auto scheduled = await(downloadAndScheduleInstall(handMadeRelease(gateway.url(QStringLiteral("/download/a"))),
                                                                [&](const QString &said) { progress << said; }, scene.setup));
        QVERIFY(!scheduled.ok());
        QCOMPARE(scheduled.error().text, text.contains(u'%') ? text.arg(scene.root) : text);
        QCOMPARE(gateway.requestCount(), 0);
        QVERIFY(progress.isEmpty());
        QVERIFY(scene.workFolders().isEmpty());
        QCOMPARE(readFile(scene.root + QStringLiteral("/share/qelt/old.txt")), QByteArray("old"));
        QVERIFY(!QFileInfo::exists(linkTarget));
    }

    void installRootRules_data()
    {
        QTest::addColumn<QString>("executable"); // below the test's base folder
        QTest::addColumn<QString>("kept");       // a folder to keep, below the base; empty: none
        QTest::addColumn<QString>("refusal");    // %1: the base folder; empty: accepted
        const QString cannotWrite = QStringLiteral("Cannot write to %1%2. Try installing manually from the archive.");
        const QString alsoHolds = QStringLiteral("The update would replace the whole folder %1%2, which also holds %3. "
                                                 "Install the update by hand from the archive.");
        QTest::newRow("only the archive's entries") << "/opt/QELT/bin/qelt" << "" << "";
        QTest::newRow("not in a bin folder") << "/opt/QELT/qelt" << "" << cannotWrite.arg(u"%1", u"/opt");
        QTest::newRow("no marker") << "/usr/bin/qelt" << "" << cannotWrite.arg(u"%1", u"/usr");
        QTest::newRow("below a regular file") << "/file/QELT/bin/qelt" << "" << cannotWrite.arg(u"%1", u"/file/QELT");
        // Unpacked with --strip-components into a prefix other programs share.
        QTest::newRow("shared prefix, a program of others")
            << "/local/bin/qelt" << "" << alsoHolds.arg(u"%1", u"/local", u"%1/local/bin/other-tool");
        QTest::newRow("shared prefix, a folder of others")
            << "/shared/bin/qelt" << "" << alsoHolds.arg(u"%1", u"/shared", u"%1/shared/share/keyrings");
        QTest::newRow("data folder inside") << "/opt/QELT/bin/qelt" << "/opt/QELT/share/qelt/data"
                                            << alsoHolds.arg(u"%1", u"/opt/QELT", u"%1/opt/QELT/share/qelt/data");
        QTest::newRow("is the home folder") << "/opt/QELT/bin/qelt" << "/opt/QELT"
                                            << alsoHolds.arg(u"%1", u"/opt/QELT", u"files that are not QELT's");
        QTest::newRow("settings folder below") << "/opt/QELT/bin/qelt" << "/opt/QELT/share"
                                               << alsoHolds.arg(u"%1", u"/opt/QELT", u"%1/opt/QELT/share");
        QTest::newRow("kept folder around it") << "/opt/QELT/bin/qelt" << "/opt" << "";
        QTest::newRow("marker lists nothing")
            << "/bare/bin/qelt" << "" << alsoHolds.arg(u"%1", u"/bare", u"files its .qelt-install does not list");
        // Read without blocking, so a FIFO there is no marker.
        QTest::newRow("marker a FIFO")
            << "/fifo/QELT/bin/qelt" << "" << alsoHolds.arg(u"%1", u"/fifo/QELT", u"files its .qelt-install does not list");
        QTest::newRow("marker a link to a list")
            << "/linked/QELT/bin/qelt" << "" << alsoHolds.arg(u"%1", u"/linked/QELT", u"files its .qelt-install does not list");
        // Whoever else may put names beside the install could take its name during the swap.
        const QString notYours = QStringLiteral("Cannot replace %1%2 in place: the folder holding it is not yours alone (%3). "
                                                "Try installing manually from the archive.");
        QTest::newRow("parent others can write to")
            << "/world/QELT/bin/qelt" << "" << notYours.arg(u"%1", u"/world/QELT", u"other accounts can write to it");
        QTest::newRow("parent the group can write to")
            << "/group/QELT/bin/qelt" << "" << notYours.arg(u"%1", u"/group/QELT", u"other accounts can write to it");
        QTest::newRow("parent sticky") << "/sticky/QELT/bin/qelt" << ""
                                       << notYours.arg(u"%1", u"/sticky/QELT", u"it is a shared sticky folder");
    }
    void installRootRules()
    {
        QFETCH(QString, executable);
        QFETCH(QString, kept);
        QFETCH(QString, refusal);
        QTemporaryDir base;
        makeInstall(base.path() + QStringLiteral("/opt/QELT"), "old");
        writeFile(base.path() + QStringLiteral("/opt/.qelt-install"), {});
        makeInstall(base.path() + QStringLiteral("/usr"), "old", false);
        writeFile(base.path() + QStringLiteral("/file"), "x");
        makeInstall(base.path() + QStringLiteral("/local"), "old");
        writeFile(base.path() + QStringLiteral("/local/bin/other-tool"), "#!/bin/sh\n", true);
        makeInstall(base.path() + QStringLiteral("/shared"), "old");
        writeFile(base.path() + QStringLiteral("/shared/share/keyrings/x"), "secret");
        makeInstall(base.path() + QStringLiteral("/bare"), "old", false);
        writeFile(base.path() + QStringLiteral("/bare/.qelt-install"), {});
        makeInstall(base.path() + QStringLiteral("/fifo/QELT"), "old", false);
        QCOMPARE(::mkfifo(QFile::encodeName(base.path() + QStringLiteral("/fifo/QELT/.qelt-install")).constData(), 0600), 0);
        makeInstall(base.path() + QStringLiteral("/linked/QELT"), "old", false);
        writeFile(base.path() + QStringLiteral("/list"), ".qelt-install\nbin\nbin/qelt\nshare\nshare/qelt\nshare/qelt/old.txt\n");
        QVERIFY(QFile::link(base.path() + QStringLiteral("/list"), base.path() + QStringLiteral("/linked/QELT/.qelt-install")));
        for (const auto &[folder, mode] : {std::pair{"/world", 0777}, std::pair{"/group", 0775}, std::pair{"/sticky", 01755}}) {
            makeInstall(base.path() + QLatin1String(folder) + QStringLiteral("/QELT"), "old");
            QCOMPARE(::chmod(QFile::encodeName(base.path() + QLatin1String(folder)).constData(), mode_t(mode)), 0);
        }

        const QStringList keptFolders = kept.isEmpty() ? QStringList() : QStringList{base.path() + kept};
        const auto found = installRoot(base.path() + executable, keptFolders);
        if (refusal.isEmpty()) {
            QVERIFY2(found.ok(), failureText(found).constData());
            QCOMPARE(*found, base.path() + QStringLiteral("/opt/QELT"));
        } else {
            QVERIFY(!found.ok());
            QCOMPARE(found.error().kind, Error::Kind::Io);
            QCOMPARE(found.error().text, refusal.arg(base.path()));
        }
    }

    // Staging happens beside the install, so a temporary folder that may not
    // run programs does not matter; when the install's own file system may
    // not, the error names the folder rather than blaming the release.
    void noExecMounts_data()
    {
        QTest::addColumn<bool>("installNoExec"); // else the temporary folder is the noexec one
        QTest::newRow("temporary folder mounted noexec") << false;
        QTest::newRow("install's file system mounted noexec") << true;
    }
    void noExecMounts()
    {
        QFETCH(bool, installNoExec);
        FakeGateway gateway;
        gateway.reply("GET", "/download/a", 200, releaseArchive(), "application/octet-stream");
        Scene scene(gateway, qelt::test::exitedProcessId());
        const QString mountPoint = installNoExec ? scene.base.path() + QStringLiteral("/noexec") : scene.temporaryFolder;
        QVERIFY(QDir().mkpath(mountPoint));
        if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                        QStringLiteral("noexec,size=16m"), QStringLiteral("tmpfs"), mountPoint})
            != 0)
            QSKIP("mounting a noexec tmpfs needs root");
        // A fresh tmpfs is open to all (1777); the person's own folder is not.
        QVERIFY(QFile::setPermissions(mountPoint, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        auto unmount = qScopeGuard([mountPoint] {
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint});
        });
        if (installNoExec) {
            scene.root = mountPoint + QStringLiteral("/QELT");
            scene.setup.executablePath = scene.root + QStringLiteral("/bin/qelt");
            scene.setup.resultFile = mountPoint + QStringLiteral("/update-result.json");
        }
        makeInstall(scene.root, "old");

        const auto scheduled = await(downloadAndScheduleInstall(handMadeRelease(gateway.url(QStringLiteral("/download/a"))), {}, scene.setup));
        if (!installNoExec) {
            QVERIFY2(scheduled.ok(), failureText(scheduled).constData());
            QTRY_COMPARE_WITH_TIMEOUT(readFile(scene.root + QStringLiteral("/relaunched")), QByteArray("new"), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(scene.workFolders().isEmpty(), 30000);
            QCOMPARE(QDir(mountPoint).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
            return;
        }
        QVERIFY(!scheduled.ok());
        QCOMPARE(scheduled.error().text, QStringLiteral("Cannot run programs from %1: its file system does not allow it "
                                                        "(noexec). Install the update by hand from the archive.")
                                             .arg(mountPoint));
        QVERIFY(scene.workFolders().isEmpty());
        QCOMPARE(readFile(scene.root + QStringLiteral("/share/qelt/old.txt")), QByteArray("old"));
    }

    // A name that could leave the staging folder is refused before anything is fetched.
    void refusesUnsafeArchiveName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent step") << "../qelt-2.0.0-linux-x86_64.tar.gz";
        QTest::newRow("folder") << "sub/qelt-2.0.0-linux-x86_64.tar.gz";
        QTest::newRow("dot dot") << "..";
    }
    void refusesUnsafeArchiveName()
    {
        QFETCH(QString, name);
        FakeGateway gateway;
        gateway.reply("GET", "/download/a", 200, releaseArchive(), "application/octet-stream");
        Scene scene(gateway, 0);
        makeInstall(scene.root, "old");
        LatestRelease release = handMadeRelease(gateway.url(QStringLiteral("/download/a")));
        release.archiveName = name;

        const auto scheduled = await(downloadAndScheduleInstall(release, {}, scene.setup));
        QVERIFY(!scheduled.ok());
        QCOMPARE(scheduled.error().text, QStringLiteral("Latest release has no qelt-*-linux-x86_64.tar.gz asset."));
        QCOMPARE(gateway.requestCount(), 0);
        QVERIFY(scene.workFolders().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAppUpdateService)
#include "tst_appupdateservice.moc"
