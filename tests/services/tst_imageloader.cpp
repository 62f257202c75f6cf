#include "services/ImageLoader.h"
#include "services/SvgLinkResolver.h"
#include "support/LoopbackHttpServer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace qelt;
using qelt::test::LoopbackHttpServer;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(LoopbackHttpServer::Route)

namespace {

const QByteArray kPng = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000");

// One load's answer, or none while it is still running.
struct Answer
{
    std::optional<LoadedImageData> result;
    int calls = 0;
};

std::shared_ptr<Answer> startLoad(ImageLoader &loader, const QString &url, QObject *context)
{
    auto answer = std::make_shared<Answer>();
    loader.load(url, context, [answer](const LoadedImageData &result) {
        answer->result = result;
        ++answer->calls;
    });
    return answer;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

ImageLoader::Limits smallLimits()
{
    ImageLoader::Limits limits;
    limits.maxBytes = 64 * 1024;
    limits.idleTimeout = 500ms;
    limits.totalTimeout = 60s;
    limits.maxRedirects = 3;
    return limits;
}

} // namespace

class TestImageLoader : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_images;
    QString m_outside;

    LoadedImageData loadNow(ImageLoader &loader, const QString &url)
    {
        const auto answer = startLoad(loader, url, this);
        // Never inside the call itself.
        if (answer->calls != 0)
            qFatal("the loader answered inside load()");
        if (!QTest::qWaitFor([&] { return answer->result.has_value(); }, 20000))
            qFatal("no answer for %s", qPrintable(url.left(200)));
        return *answer->result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_images = m_home.filePath(QStringLiteral("GeneratedImages"));
        m_outside = m_home.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(m_images));
        QVERIFY(QDir().mkpath(m_outside));
    }

    void remote_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<LoopbackHttpServer::Route>("route");
        QTest::addColumn<bool>("hasBytes");
        QTest::addColumn<QString>("extension");
        LoopbackHttpServer::Route png;
        png.body = kPng;
        QTest::newRow("png without extension") << "/render/42" << png << true << "png";
        QTest::newRow("WEBP in capitals") << "/a/photo.WEBP" << png << true << "webp";
        LoopbackHttpServer::Route closing = png;
        closing.declareLength = false;
        QTest::newRow("no declared length") << "/stream.gif" << closing << true << "gif";
        LoopbackHttpServer::Route missing;
        missing.status = 404;
        missing.body = kPng;
        QTest::newRow("404 with an image body") << "/missing.png" << missing << false << "png";
        LoopbackHttpServer::Route server;
        server.status = 500;
        QTest::newRow("500") << "/broken.png" << server << false << "png";
        LoopbackHttpServer::Route huge;
        huge.body = QByteArray(65 * 1024, 'x');
        QTest::newRow("declared length over the cap") << "/huge.png" << huge << false << "png";
        LoopbackHttpServer::Route hugeUndeclared = huge;
        hugeUndeclared.declareLength = false;
        QTest::newRow("streamed past the cap") << "/huge-stream.png" << hugeUndeclared << false << "png";
        LoopbackHttpServer::Route atCap;
        atCap.body = QByteArray(64 * 1024, 'x');
        QTest::newRow("exactly the cap") << "/at-cap.png" << atCap << true << "png";
        LoopbackHttpServer::Route endless;
        endless.body = kPng;
        endless.neverEnds = true;
        QTest::newRow("body that never ends") << "/endless.png" << endless << false << "png";
    }
    void remote()
    {
        QFETCH(QString, path);
        QFETCH(LoopbackHttpServer::Route, route);
        QFETCH(bool, hasBytes);
        QFETCH(QString, extension);
        LoopbackHttpServer server;
        server.setRoute(path, route);
        ImageLoader loader(m_images, smallLimits());
        const LoadedImageData result = loadNow(loader, server.url(path).toString());
        QCOMPARE(result.bytes.has_value(), hasBytes);
        if (hasBytes)
            QCOMPARE(*result.bytes, route.body);
        QCOMPARE(result.fileExtension, extension);
        QCOMPARE(server.hits(path), 1);
    }

    void redirects()
    {
        LoopbackHttpServer server;
        LoopbackHttpServer::Route loop;
        loop.status = 302;
        loop.headers = {{"Location", "/loop"}};
        server.setRoute(QStringLiteral("/loop"), loop);
        LoopbackHttpServer::Route hop;
        hop.status = 301;
        hop.headers = {{"Location", "/final.jpg"}};
        server.setRoute(QStringLiteral("/start"), hop);
        LoopbackHttpServer::Route final;
        final.body = kPng;
        server.setRoute(QStringLiteral("/final.jpg"), final);

        ImageLoader loader(m_images, smallLimits());
        QCOMPARE(loadNow(loader, server.url(QStringLiteral("/loop")).toString()), LoadedImageData{});
        QCOMPARE(server.hits(QStringLiteral("/loop")), 1 + smallLimits().maxRedirects);
        // The extension is the one of the URL as written.
        QCOMPARE(loadNow(loader, server.url(QStringLiteral("/start")).toString()),
                 (LoadedImageData{kPng, QStringLiteral("png")}));
    }

    // Reads of the same URL share one transfer, and later ones come from the
    // cache until it is full.
    void cache()
    {
        LoopbackHttpServer server;
        LoopbackHttpServer::Route a;
        a.body = QByteArray(30 * 1024, 'a');
        a.spreadOver = 200ms;
        server.setRoute(QStringLiteral("/a.png"), a);
        LoopbackHttpServer::Route b;
        b.body = QByteArray(40 * 1024, 'b');
        server.setRoute(QStringLiteral("/b.png"), b);
        ImageLoader::Limits limits = smallLimits();
        limits.cacheBytes = 64 * 1024;
        ImageLoader loader(m_images, limits);
        const QString urlA = server.url(QStringLiteral("/a.png")).toString();
        const QString urlB = server.url(QStringLiteral("/b.png")).toString();

        const auto first = startLoad(loader, urlA, this);
        const auto second = startLoad(loader, urlA, this);
        QTRY_VERIFY_WITH_TIMEOUT(first->result && second->result, 20000);
        QCOMPARE(first->result, second->result);
        QCOMPARE(server.hits(QStringLiteral("/a.png")), 1);
        QVERIFY(loader.cached(urlA));
        QCOMPARE(*loadNow(loader, urlA).bytes, a.body);
        QCOMPARE(server.hits(QStringLiteral("/a.png")), 1);

        // 30 + 40 KiB do not fit in 64: the older one goes.
        QCOMPARE(*loadNow(loader, urlB).bytes, b.body);
        QVERIFY(!loader.cached(urlA));
        QVERIFY(loader.cached(urlB));
        QCOMPARE(*loadNow(loader, urlA).bytes, a.body);
        QCOMPARE(server.hits(QStringLiteral("/a.png")), 2);

        // Failures are not kept: the next view tries again.
        QVERIFY(!loadNow(loader, server.url(QStringLiteral("/gone.png")).toString()).bytes);
        QVERIFY(!loadNow(loader, server.url(QStringLiteral("/gone.png")).toString()).bytes);
        QCOMPARE(server.hits(QStringLiteral("/gone.png")), 2);
    }

    // A context that is gone by the time the answer comes is not called.
    void goneContext()
    {
        LoopbackHttpServer server;
        LoopbackHttpServer::Route slow;
        slow.body = kPng;
        slow.spreadOver = 300ms;
        server.setRoute(QStringLiteral("/slow.png"), slow);
        ImageLoader loader(m_images, smallLimits());
        auto context = std::make_unique<QObject>();
        const auto dropped = startLoad(loader, server.url(QStringLiteral("/slow.png")).toString(), context.get());
        const auto kept = startLoad(loader, server.url(QStringLiteral("/slow.png")).toString(), this);
        context.reset();
        QTRY_VERIFY_WITH_TIMEOUT(kept->result.has_value(), 20000);
        QCOMPARE(dropped->calls, 0);
    }

    void files_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("hasBytes");
        QTest::addColumn<QString>("extension");

        const QString inside = m_images + QStringLiteral("/a1b2.WEBP");
        QVERIFY(writeFile(inside, kPng));
        QVERIFY(QDir().mkpath(m_images + QStringLiteral("/sub dir")));
        QVERIFY(writeFile(m_images + QStringLiteral("/sub dir/b.png"), kPng));
        const QString outside = m_outside + QStringLiteral("/secret.png");
        QVERIFY(writeFile(outside, kPng));
        QVERIFY(QFile::link(outside, m_images + QStringLiteral("/leaves.png")));
        QVERIFY(QFile::link(inside, m_images + QStringLiteral("/stays.png")));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), m_images + QStringLiteral("/zero.png")));
        const QString fifo = m_images + QStringLiteral("/pipe.png");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(writeFile(m_images + QStringLiteral("/big.png"), QByteArray(64 * 1024 + 1, 'x')));
        // A sibling folder whose name starts like the images folder's.
        QVERIFY(QDir().mkpath(m_images + QStringLiteral("Extra")));
        QVERIFY(writeFile(m_images + QStringLiteral("Extra/c.png"), kPng));

        const auto fileUrl = [](const QString &path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); };
        QTest::newRow("inside") << fileUrl(inside) << true << "webp";
        QTest::newRow("inside, encoded space") << fileUrl(m_images + QStringLiteral("/sub dir/b.png")) << true << "png";
        QTest::newRow("symlink staying inside") << fileUrl(m_images + QStringLiteral("/stays.png")) << true << "png";
        QTest::newRow("dot-dot back inside") << fileUrl(m_images + QStringLiteral("/sub dir/../a1b2.WEBP")) << true
                                             << "webp";
        QTest::newRow("outside") << fileUrl(outside) << false << "png";
        QTest::newRow("dot-dot leaving") << "file://" + m_images + "/../elsewhere/secret.png" << false << "png";
        QTest::newRow("symlink leaving") << fileUrl(m_images + QStringLiteral("/leaves.png")) << false << "png";
        QTest::newRow("/dev/zero") << "file:///dev/zero" << false << "png";
        QTest::newRow("symlink to /dev/zero") << fileUrl(m_images + QStringLiteral("/zero.png")) << false << "png";
        QTest::newRow("fifo") << fileUrl(fifo) << false << "png";
        QTest::newRow("the folder itself") << fileUrl(m_images) << false << "png";
        QTest::newRow("missing") << fileUrl(m_images + QStringLiteral("/none.png")) << false << "png";
        QTest::newRow("over the cap") << fileUrl(m_images + QStringLiteral("/big.png")) << false << "png";
        QTest::newRow("sibling folder") << fileUrl(m_images + QStringLiteral("Extra/c.png")) << false << "png";
        QTest::newRow("another host") << "file://example.com" + m_images + "/a1b2.WEBP" << false << "png";
    }
    void files()
    {
        QFETCH(QString, url);
        QFETCH(bool, hasBytes);
        QFETCH(QString, extension);
        ImageLoader loader(m_images, smallLimits());
        const LoadedImageData result = loadNow(loader, url);
        QCOMPARE(result.bytes.has_value(), hasBytes);
        if (hasBytes)
            QCOMPARE(*result.bytes, kPng);
        QCOMPARE(result.fileExtension, extension);
    }

    void otherInput_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("hasBytes");
        QTest::addColumn<QString>("extension");
        const QString base64 = QString::fromLatin1(kPng.toBase64());
        QTest::newRow("base64 png with line breaks")
            << "data:image/png;base64," + base64.left(10) + "\n" + base64.mid(10) << true << "png";
        QTest::newRow("base64 jpeg") << "data:image/jpeg;base64," + base64 << true << "jpg";
        QTest::newRow("undecodable base64") << "data:image/png;base64,abcde" << false << "png";
        QTest::newRow("percent-encoded data") << "data:image/png,%89PNG" << false << "png";
        QTest::newRow("empty") << "" << false << "png";
        QTest::newRow("spaces") << "https://example.com/my image.png" << false << "png";
        QTest::newRow("relative") << "images/chart.png" << false << "png";
        QTest::newRow("other scheme") << "ftp://127.0.0.1/a.png" << false << "png";
        QTest::newRow("javascript") << "javascript:alert(1)" << false << "png";
        QTest::newRow("closed port") << "http://127.0.0.1:1/a.png" << false << "png";
    }
    void otherInput()
    {
        QFETCH(QString, url);
        QFETCH(bool, hasBytes);
        QFETCH(QString, extension);
        ImageLoader loader(m_images, smallLimits());
        const LoadedImageData result = loadNow(loader, url);
        QCOMPARE(result.bytes.has_value(), hasBytes);
        if (hasBytes)
            QCOMPARE(*result.bytes, kPng);
        QCOMPARE(result.fileExtension, extension);
    }

    void inlineImageOverTheCap()
    {
        ImageLoader loader(m_images, smallLimits());
        const QString url = "data:image/png;base64," + QString::fromLatin1(QByteArray(64 * 1024 + 1, 'x').toBase64());
        QVERIFY(!loadNow(loader, url).bytes);
    }

    void svgLinks()
    {
        LoopbackHttpServer server;
        LoopbackHttpServer::Route svg;
        svg.body = QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><text>\xc3\xa9</text></svg>");
        svg.spreadOver = 100ms;
        server.setRoute(QStringLiteral("/chart.svg"), svg);
        LoopbackHttpServer::Route latin1;
        latin1.body = QByteArray("<svg><text>\xe9</text></svg>");
        server.setRoute(QStringLiteral("/latin1.svg"), latin1);
        ImageLoader loader(m_images, smallLimits());
        SvgLinkResolver resolver(loader);
        QSignalSpy resolved(&resolver, &SvgLinkResolver::resolved);
        const auto reader = resolver.reader();

        const QUrl good = server.url(QStringLiteral("/chart.svg"));
        const QUrl missing = server.url(QStringLiteral("/missing.svg"));
        const QUrl notUtf8 = server.url(QStringLiteral("/latin1.svg"));
        for (const QUrl &url : {good, missing, notUtf8}) {
            QCOMPARE(reader(url), std::nullopt);
            QVERIFY(resolver.isPending(url));
        }
        // Asked again while the read runs: still nothing, and no second read.
        QCOMPARE(reader(good), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(resolved.size(), 3, 20000);
        QCOMPARE(reader(good), std::optional<QString>(QString::fromUtf8(svg.body)));
        QCOMPARE(reader(missing), std::nullopt);
        QCOMPARE(reader(notUtf8), std::nullopt);
        for (const QUrl &url : {good, missing, notUtf8})
            QVERIFY(!resolver.isPending(url));
        // Answers, failures included, stay for the run: parsing again reads nothing.
        QTest::qWait(50);
        QCOMPARE(resolved.size(), 3);
        QCOMPARE(server.hits(QStringLiteral("/chart.svg")), 1);
        QCOMPARE(server.hits(QStringLiteral("/missing.svg")), 1);
    }

    // Past the byte limit a payload counts as nothing, for good.
    void svgCacheLimit()
    {
        LoopbackHttpServer server;
        LoopbackHttpServer::Route svg;
        svg.body = QByteArray("<svg>") + QByteArray(1000, ' ') + QByteArray("</svg>");
        server.setRoute(QStringLiteral("/a.svg"), svg);
        server.setRoute(QStringLiteral("/b.svg"), svg);
        ImageLoader loader(m_images, smallLimits());
        SvgLinkResolver resolver(loader, 3000);
        QSignalSpy resolved(&resolver, &SvgLinkResolver::resolved);
        const QUrl a = server.url(QStringLiteral("/a.svg"));
        const QUrl b = server.url(QStringLiteral("/b.svg"));
        (void)resolver.cachedSvg(a);
        QTRY_COMPARE_WITH_TIMEOUT(resolved.size(), 1, 20000);
        (void)resolver.cachedSvg(b);
        QTRY_COMPARE_WITH_TIMEOUT(resolved.size(), 2, 20000);
        QVERIFY(resolver.cachedSvg(a).has_value());
        QCOMPARE(resolver.cachedSvg(b), std::nullopt);
        QVERIFY(!resolver.isPending(b));
        QCOMPARE(server.hits(QStringLiteral("/b.svg")), 1);
    }
};

QTEST_GUILESS_MAIN(TestImageLoader)
#include "tst_imageloader.moc"
