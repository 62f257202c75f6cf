#include "services/AppUpdateRelease.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace qelt::AppUpdateService;
using qelt::Result;

Q_DECLARE_METATYPE(Ordering)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

QByteArray feed(const QJsonObject &release)
{
    return QJsonDocument(release).toJson(QJsonDocument::Compact);
}

QJsonObject asset(const QString &name, const QString &url)
{
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("browser_download_url"), url}};
}

QJsonObject release(const QJsonValue &assets)
{
    QJsonObject release{{QStringLiteral("tag_name"), QStringLiteral("v2.1.0")},
                        {QStringLiteral("html_url"), QStringLiteral("https://example.invalid/releases/v2.1.0")}};
    if (!assets.isUndefined())
        release.insert(QStringLiteral("assets"), assets);
    return release;
}

const QString kNoArchive = QStringLiteral("Latest release has no qelt-*-linux-x86_64.tar.gz asset.");
const QString kNoRelease = QStringLiteral("Could not read the latest GitHub release.");

// QVERIFY2 builds its message even when the check passes.
template<typename T>
QByteArray failureText(const Result<T> &result)
{
    return result.ok() ? QByteArray() : result.error().text.toUtf8();
}

} // namespace

class TestAppUpdateRelease : public QObject
{
    Q_OBJECT

private slots:
    void parseVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<qint64>>("components");
        QTest::newRow("v prefix") << "v1.2.3" << QList<qint64>{1, 2, 3};
        QTest::newRow("pre-release dropped") << "1.10.0-beta.2" << QList<qint64>{1, 10, 0};
        QTest::newRow("digits of a segment read together") << "V2.0rc1" << QList<qint64>{2, 1};
        QTest::newRow("empty") << "" << QList<qint64>{};
        QTest::newRow("only v") << "v" << QList<qint64>{};
        QTest::newRow("v at both ends") << "vV1.2vv" << QList<qint64>{1, 2};
        QTest::newRow("leading dash skipped") << "-3.4-x" << QList<qint64>{3, 4};
        QTest::newRow("empty segments dropped") << "1..2." << QList<qint64>{1, 2};
        QTest::newRow("no digits") << "1.x" << QList<qint64>{1, 0};
        QTest::newRow("too large") << "1.99999999999999999999" << QList<qint64>{1, 0};
        QTest::newRow("largest integer") << "9223372036854775807" << QList<qint64>{9223372036854775807};
        QTest::newRow("non-ASCII digits") << QString::fromUtf8("1.\u0663") << QList<qint64>{1, 0};
        QTest::newRow("only dashes") << "--" << QList<qint64>{0};
    }
    void parseVersion()
    {
        QFETCH(QString, text);
        QFETCH(QList<qint64>, components);
        QCOMPARE(qelt::AppUpdateService::parseVersion(text), components);
    }

    void compareVersions_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<Ordering>("ordering");
        QTest::newRow("missing zero") << "1.2" << "1.2.0" << Ordering::same;
        QTest::newRow("numeric, not textual") << "1.10" << "1.9" << Ordering::descending;
        QTest::newRow("v and padding") << "v2" << "2.0.0" << Ordering::same;
        QTest::newRow("older patch") << "1.2.3" << "1.2.4" << Ordering::ascending;
        QTest::newRow("letters count 0") << "1.x" << "1.0" << Ordering::same;
        QTest::newRow("pre-release ignored") << "2.0.0-rc.1" << "2.0.0" << Ordering::same;
        QTest::newRow("longer and newer") << "1.2.0.1" << "1.2" << Ordering::descending;
        QTest::newRow("first decides") << "2.0" << "1.99.99" << Ordering::descending;
        QTest::newRow("empty against a release") << "" << "0.1.0" << Ordering::ascending;
    }
    void compareVersions()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(Ordering, ordering);
        QCOMPARE(qelt::AppUpdateService::compareVersions(first, second), ordering);
    }

    void archiveName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("architecture");
        QTest::addColumn<bool>("matches");
        QTest::newRow("exact") << "qelt-2.1.0-linux-x86_64.tar.gz" << "x86_64" << true;
        QTest::newRow("any letter case") << "QELT-2.1.0-Linux-X86_64.TAR.GZ" << "x86_64" << true;
        QTest::newRow("arm64") << "qelt-2.1.0-linux-arm64.tar.gz" << "arm64" << true;
        QTest::newRow("other architecture") << "qelt-2.1.0-linux-arm64.tar.gz" << "x86_64" << false;
        QTest::newRow("checksum beside it") << "qelt-2.1.0-linux-x86_64.tar.gz.sha256" << "x86_64" << false;
        QTest::newRow("prefix before qelt") << "Setup-qelt-2.1.0-linux-x86_64.tar.gz" << "x86_64" << false;
        QTest::newRow("macOS image") << "QELT-2.1.0.dmg" << "x86_64" << false;
        QTest::newRow("zip") << "qelt-2.1.0-linux-x86_64.zip" << "x86_64" << false;
        QTest::newRow("no linux") << "qelt-2.1.0-x86_64.tar.gz" << "x86_64" << false;
        QTest::newRow("empty") << "" << "x86_64" << false;
    }
    void archiveName()
    {
        QFETCH(QString, name);
        QFETCH(QString, architecture);
        QFETCH(bool, matches);
        QCOMPARE(isArchiveName(name, architecture), matches);
    }

    void readsRelease()
    {
        const QJsonArray assets{
            asset(QStringLiteral("qelt-2.1.0-linux-arm64.tar.gz"), QStringLiteral("https://example.invalid/arm")),
            asset(QStringLiteral("QELT-2.1.0-linux-x86_64.tar.gz"), QStringLiteral("https://example.invalid/first")),
            asset(QStringLiteral("qelt-2.1.0-linux-x86_64.tar.gz"), QStringLiteral("https://example.invalid/second")),
        };
        const auto latest = LatestRelease::fromFeed(feed(release(assets)), QStringLiteral("x86_64"));
        QVERIFY2(latest.ok(), failureText(latest).constData());
        LatestRelease expected;
        expected.tag = QStringLiteral("v2.1.0");
        expected.version = QStringLiteral("2.1.0");
        expected.archiveURL = QUrl(QStringLiteral("https://example.invalid/first"));
        expected.archiveName = QStringLiteral("QELT-2.1.0-linux-x86_64.tar.gz");
        expected.htmlURL = QUrl(QStringLiteral("https://example.invalid/releases/v2.1.0"));
        QCOMPARE(*latest, expected);
    }

    void htmlURLIsOptional_data()
    {
        QTest::addColumn<QJsonValue>("htmlURL");
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
        QTest::newRow("not text") << QJsonValue(7);
        QTest::newRow("not a URL") << QJsonValue(QStringLiteral("http://exa mple/%%"));
    }
    void htmlURLIsOptional()
    {
        QFETCH(QJsonValue, htmlURL);
        QJsonObject body = release(QJsonArray{asset(QStringLiteral("qelt-1-linux-x86_64.tar.gz"), QStringLiteral("https://example.invalid/a"))});
        body.remove(QStringLiteral("html_url"));
        if (!htmlURL.isUndefined())
            body.insert(QStringLiteral("html_url"), htmlURL);
        const auto latest = LatestRelease::fromFeed(feed(body), QStringLiteral("x86_64"));
        QVERIFY2(latest.ok(), failureText(latest).constData());
        QCOMPARE(latest->htmlURL, std::nullopt);
    }

    // The chosen asset's digest is kept as published; absent or null is none.
    void readsDigest_data()
    {
        QTest::addColumn<QJsonValue>("digest");
        QTest::addColumn<std::optional<QString>>("kept");
        const QString sha = QStringLiteral("sha256:") + QString(64, u'F');
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << std::optional<QString>();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << std::optional<QString>();
        QTest::newRow("as published") << QJsonValue(sha) << std::optional<QString>(sha);
        QTest::newRow("not text never verifies") << QJsonValue(7) << std::optional<QString>(QString());
    }
    void readsDigest()
    {
        QFETCH(QJsonValue, digest);
        QFETCH(std::optional<QString>, kept);
        QJsonObject other = asset(QStringLiteral("qelt-1-linux-arm64.tar.gz"), QStringLiteral("https://example.invalid/b"));
        other.insert(QStringLiteral("digest"), QStringLiteral("sha256:") + QString(64, u'0'));
        QJsonObject chosen = asset(QStringLiteral("qelt-1-linux-x86_64.tar.gz"), QStringLiteral("https://example.invalid/a"));
        if (!digest.isUndefined())
            chosen.insert(QStringLiteral("digest"), digest);
        const auto latest = LatestRelease::fromFeed(feed(release(QJsonArray{other, chosen})), QStringLiteral("x86_64"));
        QVERIFY2(latest.ok(), failureText(latest).constData());
        QCOMPARE(latest->digest, kept);
    }

    void sha256FromDigest_data()
    {
        const QString lower = QStringLiteral("0123456789abcdef").repeated(4);
        QTest::addColumn<QString>("digest");
        QTest::addColumn<std::optional<QByteArray>>("hex");
        QTest::newRow("lower case") << QStringLiteral("sha256:") + lower << std::optional<QByteArray>(lower.toLatin1());
        QTest::newRow("upper case") << QStringLiteral("sha256:") + lower.toUpper() << std::optional<QByteArray>(lower.toLatin1());
        QTest::newRow("algorithm in upper case") << QStringLiteral("SHA256:") + lower << std::optional<QByteArray>();
        QTest::newRow("another algorithm") << QStringLiteral("sha512:") + lower + lower << std::optional<QByteArray>();
        QTest::newRow("one digit short") << QStringLiteral("sha256:") + lower.left(63) << std::optional<QByteArray>();
        QTest::newRow("one digit long") << QStringLiteral("sha256:") + lower + u'0' << std::optional<QByteArray>();
        QTest::newRow("not hex") << QStringLiteral("sha256:") + lower.left(63) + u'g' << std::optional<QByteArray>();
        QTest::newRow("line break after") << QStringLiteral("sha256:") + lower + u'\n' << std::optional<QByteArray>();
        QTest::newRow("blank inside") << QStringLiteral("sha256: ") + lower << std::optional<QByteArray>();
        QTest::newRow("bare hex") << lower << std::optional<QByteArray>();
        QTest::newRow("empty") << QString() << std::optional<QByteArray>();
    }
    void sha256FromDigest()
    {
        QFETCH(QString, digest);
        QFETCH(std::optional<QByteArray>, hex);
        QCOMPARE(qelt::AppUpdateService::sha256FromDigest(digest), hex);
    }

    void archiveURLRule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://github.com/qelt-app/qelt/releases/download/v2/a.tar.gz" << true;
        QTest::newRow("http, 127.0.0.1") << "http://127.0.0.1:8080/a.tar.gz" << true;
        QTest::newRow("http, elsewhere in 127/8") << "http://127.8.9.10/a.tar.gz" << true;
        QTest::newRow("http, localhost") << "http://localhost:8080/a.tar.gz" << true;
        QTest::newRow("http, LOCALHOST") << "http://LOCALHOST/a.tar.gz" << true;
        QTest::newRow("http, ::1") << "http://[::1]:8080/a.tar.gz" << true;
        QTest::newRow("http, remote") << "http://github.com/a.tar.gz" << false;
        QTest::newRow("http, private network") << "http://192.168.1.2/a.tar.gz" << false;
        QTest::newRow("http, any address") << "http://0.0.0.0/a.tar.gz" << false;
        QTest::newRow("http, loopback-looking name") << "http://127.0.0.1.example.invalid/a.tar.gz" << false;
        QTest::newRow("http, localhost subdomain") << "http://localhost.example.invalid/a.tar.gz" << false;
        QTest::newRow("ftp") << "ftp://127.0.0.1/a.tar.gz" << false;
        QTest::newRow("file") << "file:///tmp/a.tar.gz" << false;
        QTest::newRow("https without host") << "https:///a.tar.gz" << false;
        QTest::newRow("no scheme") << "127.0.0.1/a.tar.gz" << false;
    }
    void archiveURLRule()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(isAllowedArchiveURL(QUrl(url)), allowed);
    }

    void refusesFeed_data()
    {
        const QJsonObject good = asset(QStringLiteral("qelt-1-linux-x86_64.tar.gz"), QStringLiteral("https://example.invalid/a"));
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << QByteArray("<html>rate limited</html>") << kNoRelease;
        QTest::newRow("JSON list") << QByteArray("[]") << kNoRelease;
        QTest::newRow("no tag") << feed(QJsonObject{{QStringLiteral("assets"), QJsonArray{good}}}) << kNoRelease;
        QTest::newRow("tag not text")
            << feed(QJsonObject{{QStringLiteral("tag_name"), 2}, {QStringLiteral("assets"), QJsonArray{good}}}) << kNoRelease;
        QTest::newRow("no assets") << feed(release(QJsonValue::Undefined)) << kNoArchive;
        QTest::newRow("assets not a list") << feed(release(QJsonObject{{QStringLiteral("0"), good}})) << kNoArchive;
        QTest::newRow("a non-object spoils the list") << feed(release(QJsonArray{good, 1})) << kNoArchive;
        QTest::newRow("only other architectures")
            << feed(release(QJsonArray{asset(QStringLiteral("qelt-1-linux-arm64.tar.gz"), QStringLiteral("https://example.invalid/a"))}))
            << kNoArchive;
        QTest::newRow("first match has no URL, second is not tried")
            << feed(release(QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("qelt-1-linux-x86_64.tar.gz")}}, good}))
            << kNoArchive;
        QTest::newRow("URL not text")
            << feed(release(QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("qelt-1-linux-x86_64.tar.gz")},
                                                   {QStringLiteral("browser_download_url"), 3}}}))
            << kNoArchive;
        QTest::newRow("URL does not parse")
            << feed(release(QJsonArray{asset(QStringLiteral("qelt-1-linux-x86_64.tar.gz"), QStringLiteral("http://exa mple/%%"))}))
            << kNoArchive;
        QTest::newRow("name with a slash")
            << feed(release(QJsonArray{asset(QStringLiteral("qelt-1/../../x-linux-x86_64.tar.gz"), QStringLiteral("https://example.invalid/a"))}))
            << kNoArchive;
        QTest::newRow("name with two dots")
            << feed(release(QJsonArray{asset(QStringLiteral("qelt-..-linux-x86_64.tar.gz"), QStringLiteral("https://example.invalid/a"))}))
            << kNoArchive;
    }
    void refusesFeed()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        const auto latest = LatestRelease::fromFeed(body, QStringLiteral("x86_64"));
        QVERIFY(!latest.ok());
        QCOMPARE(latest.error().text, text);
    }

    // A tag of only "v" reads, but its empty version is never newer than a release.
    void tagOfOnlyV()
    {
        QJsonObject body = release(QJsonArray{asset(QStringLiteral("qelt-v-linux-x86_64.tar.gz"), QStringLiteral("https://example.invalid/a"))});
        body.insert(QStringLiteral("tag_name"), QStringLiteral("v"));
        const auto latest = LatestRelease::fromFeed(feed(body), QStringLiteral("x86_64"));
        QVERIFY2(latest.ok(), failureText(latest).constData());
        QCOMPARE(latest->tag, QStringLiteral("v"));
        QCOMPARE(latest->version, QString());
        QCOMPARE(qelt::AppUpdateService::compareVersions(latest->version, QStringLiteral("0.0.1")), Ordering::ascending);
    }

    void safeFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "qelt-1.0-linux-x86_64.tar.gz" << true;
        QTest::newRow("slash") << "a/qelt.tar.gz" << false;
        QTest::newRow("parent") << ".." << false;
        QTest::newRow("two dots inside") << "qelt-1..0.tar.gz" << false;
        QTest::newRow("empty") << "" << false;
    }
    void safeFileName()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(isSafeFileName(name), safe);
    }
};

QTEST_GUILESS_MAIN(TestAppUpdateRelease)
#include "tst_appupdaterelease.moc"
