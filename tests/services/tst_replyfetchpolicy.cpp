// When a URL in a reply may be read: the rule by kind of URL, the host named
// to the person, and what asking for a URL changes.
#include "services/ReplyFetchPolicy.h"

#include <QTemporaryDir>
#include <QUrl>
#include <QTest>

using namespace qelt;
using When = ReplyFetchPolicy::When;

Q_DECLARE_METATYPE(ReplyFetchPolicy::When)

namespace {

const QString kImages = QStringLiteral("/home/ana/.local/share/QELT/GeneratedImages");

QString fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace

class TestReplyFetchPolicy : public QObject
{
    Q_OBJECT

private slots:
    void rule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<When>("when");
        QTest::addColumn<QString>("host");
        QTest::newRow("data: image") << "data:image/png;base64,iVBORw0KGgo=" << When::now << "";
        QTest::newRow("data: svg, percent-encoded") << "data:image/svg+xml,%3Csvg%3E" << When::now << "";
        QTest::newRow("generated image") << fileUrl(kImages + QStringLiteral("/img-0a1b.png")) << When::now << "";
        QTest::newRow("generated image, encoded space")
            << fileUrl(kImages + QStringLiteral("/sub dir/a.png")) << When::now << "";
        QTest::newRow("generated image, localhost") << "file://localhost" + kImages + "/a.png" << When::never
                                                    << "localhost";
        QTest::newRow("dot-dot out of the folder") << "file://" + kImages + "/../secret.png" << When::never << "";
        QTest::newRow("sibling folder with the same start")
            << fileUrl(kImages + QStringLiteral("Extra/a.png")) << When::never << "";
        QTest::newRow("the folder itself") << fileUrl(kImages) << When::never << "";
        QTest::newRow("other file") << "file:///home/ana/.ssh/id_ed25519" << When::never << "";
        QTest::newRow("file on another host") << "file://example.com" + kImages + "/a.png" << When::never
                                              << "example.com";
        QTest::newRow("http") << "http://127.0.0.1:8123/chart.png" << When::onRequest << "127.0.0.1";
        QTest::newRow("https") << "https://cdn.example.com/p?q=secret" << When::onRequest << "cdn.example.com";
        QTest::newRow("https in capitals") << "HTTPS://Example.COM/a.png" << When::onRequest << "example.com";
        QTest::newRow("user info") << "https://ana:hunter2@images.example.org:8443/a.png" << When::onRequest
                                   << "images.example.org";
        QTest::newRow("IPv6 host") << "http://[::1]:9/a.png" << When::onRequest << "::1";
        QTest::newRow("http without host") << "http:///a.png" << When::never << "";
        QTest::newRow("ftp") << "ftp://example.com/a.png" << When::never << "example.com";
        QTest::newRow("javascript") << "javascript:alert(1)" << When::never << "";
        QTest::newRow("malformed") << "https://example.com/a chart.png" << When::never << "";
        QTest::newRow("relative") << "images/chart.png" << When::never << "";
        QTest::newRow("empty") << "" << When::never << "";
    }
    void rule()
    {
        QFETCH(QString, url);
        QFETCH(When, when);
        QFETCH(QString, host);
        QCOMPARE(ReplyFetchPolicy::classify(url, kImages), when);
        QCOMPARE(ReplyFetchPolicy::shownHost(url), host);
        // Without an asked-for URL, the policy answers as the rule.
        QCOMPARE(ReplyFetchPolicy(kImages).when(url), when);
    }

    // Without a generated-images folder no file is read.
    void noFolderNoFiles()
    {
        QCOMPARE(ReplyFetchPolicy::classify(fileUrl(QStringLiteral("/a.png")), QString()), When::never);
        QCOMPARE(ReplyFetchPolicy::classify(fileUrl(QStringLiteral("/a.png")), QStringLiteral("/")), When::now);
    }

    // Asking for a URL lets that URL, however it is spelled, through for
    // the rest of the run; no other URL, and nothing the rule refuses.
    void askingForAUrl()
    {
        ReplyFetchPolicy policy(kImages);
        const QString asked = QStringLiteral("https://example.com/charts/ü.png?a=1");
        policy.allow(asked);
        QCOMPARE(policy.when(asked), When::now);
        QCOMPARE(policy.when(QUrl(asked).toString(QUrl::FullyEncoded)), When::now);
        QCOMPARE(policy.when(QStringLiteral("https://example.com/charts/ü.png?a=2")), When::onRequest);
        QCOMPARE(policy.when(QStringLiteral("http://example.com/charts/ü.png?a=1")), When::onRequest);
        QCOMPARE(policy.when(QStringLiteral("https://other.example.com/charts/ü.png?a=1")), When::onRequest);

        policy.allow(QStringLiteral("file:///etc/passwd"));
        policy.allow(QStringLiteral("ftp://example.com/a.png"));
        QCOMPARE(policy.when(QStringLiteral("file:///etc/passwd")), When::never);
        QCOMPARE(policy.when(QStringLiteral("ftp://example.com/a.png")), When::never);
    }
};

QTEST_GUILESS_MAIN(TestReplyFetchPolicy)
#include "tst_replyfetchpolicy.moc"
