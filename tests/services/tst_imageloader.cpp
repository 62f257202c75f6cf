#include "services/ImageLoader.h"
#include "services/SvgLinkResolver.h"
#include "support/LoopbackHttpServer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
        const QString url = server.url(path).toString();
        loader.allowOnRequest(url);
        const LoadedImageData result = loadNow(loader, url);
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
        loader.allowOnRequest(server.url(QStringLiteral("/loop")).toString());
        loader.allowOnRequest(server.url(QStringLiteral("/start")).toString());
        QCOMPARE(loadNow(loader, server.url(QStringLiteral("/loop")).toString()), LoadedImageData{});
        QCOMPARE(server.hits(QStringLiteral("/loop")), 1 + smallLimits().maxRedirects);
        // The extension is the one of the URL as written.
        QCOMPARE(loadNow(loader, server.url(QStringLiteral("/start")).toString()),
                 (LoadedImageData{kPng, QStringLiteral("png")}));
    }

    // An approved URL's read stays on its origin: a redirect to another host
    // (another port of 127.0.0.1 is another origin) ends it before that host
    // is contacted.
    void redirectsStayOnTheirOrigin()
    {
        LoopbackHttpServer trusted;
        LoopbackHttpServer other;
        LoopbackHttpServer::Route away;
        away.status = 302;
        away.headers = {{"Location", other.url(QStringLiteral("/leak.png?q=conversation")).toEncoded()}};
        trusted.setRoute(QStringLiteral("/away.png"), away);
        LoopbackHttpServer::Route picture;
        picture.body = kPng;
        other.setRoute(QStringLiteral("/leak.png?q=conversation"), picture);

        ImageLoader loader(m_images, smallLimits());
        const QString url = trusted.url(QStringLiteral("/away.png")).toString();
        loader.allowOnRequest(url);
        QCOMPARE(loadNow(loader, url), LoadedImageData{});
        QCOMPARE(trusted.connections(), 1);
        QCOMPARE(trusted.hits(QStringLiteral("/away.png")), 1);
        QCOMPARE(other.connections(), 0);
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
        const QString urlGone = server.url(QStringLiteral("/gone.png")).toString();
        for (const QString &url : {urlA, urlB, urlGone})
            loader.allowOnRequest(url);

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
        QVERIFY(!loadNow(loader, urlGone).bytes);
        QVERIFY(!loadNow(loader, urlGone).bytes);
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
        loader.allowOnRequest(server.url(QStringLiteral("/slow.png")).toString());
        auto context = std::make_unique<QObject>();
        const auto dropped = startLoad(loader, server.url(QStringLiteral("/slow.png")).toString(), context.get());
        const auto kept = startLoad(loader, server.url(QStringLiteral("/slow.png")).toString(), this);
        context.reset();
        QTRY_VERIFY_WITH_TIMEOUT(kept->result.has_value(), 20000);
        QCOMPARE(dropped->calls, 0);
    }

    // A remote URL is read only once the person has asked for it; nothing
    // else can be asked for.
    void remoteWaitsForTheRequest()
    {
        LoopbackHttpServer server;
        LoopbackHttpServer::Route png;
        png.body = kPng;
        const QString path = QStringLiteral("/leak.png?q=secret");
        server.setRoute(path, png);
        ImageLoader loader(m_images, smallLimits());
        QSignalSpy allowed(&loader, &ImageLoader::allowedOnRequest);
        const QString url = server.url(path).toString();

        QCOMPARE(loader.fetchWhen(url), ReplyFetchPolicy::When::onRequest);
        QCOMPARE(loadNow(loader, url), LoadedImageData{});
        QTest::qWait(100); // a window only to see that no request arrives
        QCOMPARE(server.hits(path), 0);

        loader.allowOnRequest(QStringLiteral("file:///etc/passwd"));
        loader.allowOnRequest(QStringLiteral("data:image/png;base64,AAAA"));
        QCOMPARE(allowed.size(), 0);
        loader.allowOnRequest(url);
        QCOMPARE(allowed.size(), 1);
        QCOMPARE(allowed.at(0).at(0).toString(), url);
        QCOMPARE(loader.fetchWhen(url), ReplyFetchPolicy::When::now);
        QCOMPARE(loadNow(loader, url), (LoadedImageData{kPng, QStringLiteral("png")}));
        QCOMPARE(server.hits(path), 1);
        // Asked again: nothing new to say.
        loader.allowOnRequest(url);
        QCOMPARE(allowed.size(), 1);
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
        // As if the person had asked: only what the rule reads on request changes.
        loader.allowOnRequest(url);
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

    // A remote link waits until the person asks for it; then it is read
    // once and answered for the run.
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
            QVERIFY(!resolver.isPending(url));
            QVERIFY(resolver.isAwaitingRequest(url));
        }
        QTest::qWait(100); // a window only to see that nothing is read unasked
        QCOMPARE(resolved.size(), 0);
        QCOMPARE(server.hits(QStringLiteral("/chart.svg")), 0);

        for (const QUrl &url : {good, missing, notUtf8}) {
            loader.allowOnRequest(url.toString());
            QVERIFY(resolver.isPending(url));
            QVERIFY(!resolver.isAwaitingRequest(url));
        }
        // Asked again while the read runs: still nothing, and no second read.
        QCOMPARE(reader(good), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(resolved.size(), 3, 20000);
        QCOMPARE(reader(good), std::optional<QString>(QString::fromUtf8(svg.body)));
        QCOMPARE(reader(missing), std::nullopt);
        QCOMPARE(reader(notUtf8), std::nullopt);
        for (const QUrl &url : {good, missing, notUtf8})
            QVERIFY(!resolver.isPending(url));
        // Answers, failures included, stay: parsing again reads nothing.
        QTest::qWait(50); // a window only to see that no other answer comes
        QCOMPARE(resolved.size(), 3);
        QCOMPARE(server.hits(QStringLiteral("/chart.svg")), 1);
        QCOMPARE(server.hits(QStringLiteral("/missing.svg")), 1);
    }

    // Links of the generated-images folder are read at once; other files never.
    void svgFileLinks()
    {
        QVERIFY(writeFile(m_images + QStringLiteral("/drawn.svg"), "<svg/>"));
        QVERIFY(writeFile(m_outside + QStringLiteral("/private.svg"), "<svg/>"));
        // Drawn from a file it names: not a drawing the parser gets.
        QVERIFY(writeFile(m_images + QStringLiteral("/reaching.svg"),
                          "<svg xmlns=\"http://www.w3.org/2000/svg\"><image href=\"/etc/hostname\"/></svg>"));
        ImageLoader loader(m_images, smallLimits());
        SvgLinkResolver resolver(loader);
        QSignalSpy resolved(&resolver, &SvgLinkResolver::resolved);
        const QUrl inside = QUrl::fromLocalFile(m_images + QStringLiteral("/drawn.svg"));
        const QUrl outside = QUrl::fromLocalFile(m_outside + QStringLiteral("/private.svg"));
        QCOMPARE(resolver.cachedSvg(inside), std::nullopt);
        QVERIFY(resolver.isPending(inside));
        QCOMPARE(resolver.cachedSvg(outside), std::nullopt);
        QVERIFY(!resolver.isPending(outside) && !resolver.isAwaitingRequest(outside));
        QTRY_COMPARE_WITH_TIMEOUT(resolved.size(), 1, 20000);
        QCOMPARE(resolver.cachedSvg(inside), std::optional<QString>(QStringLiteral("<svg/>")));
        const QUrl reaching = QUrl::fromLocalFile(m_images + QStringLiteral("/reaching.svg"));
        QCOMPARE(resolver.cachedSvg(reaching), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(resolved.size(), 2, 20000);
        QCOMPARE(resolver.cachedSvg(reaching), std::nullopt);
        QVERIFY(!resolver.isPending(reaching));
    }

    // The answers are a bounded LRU: once the budget is full a new link is
    // still kept and the least recently used one goes (and is not read again:
    // each link is read once per run); a payload over an eighth of the budget
    // counts as nothing, and is not read again either.
    void svgCacheLimit()
    {
        const QString payload = QStringLiteral("<svg>") + QString(1000, u' ') + QStringLiteral("</svg>");
        QList<QUrl> links;
        for (int i = 0; i < 18; ++i) {
            const QString path = m_images + QStringLiteral("/lru-%1.svg").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(writeFile(path, payload.toUtf8()));
            links.append(QUrl::fromLocalFile(path));
        }
        const QString hugePath = m_images + QStringLiteral("/lru-huge.svg");
        QVERIFY(writeFile(hugePath, QByteArray("<svg>") + QByteArray(4000, ' ') + QByteArray("</svg>")));
        ImageLoader loader(m_images, smallLimits());
        // Eight answers fit, a ninth does not.
        const qint64 answerBytes = SvgLinkResolver::kAnswerOverhead
                                   + 2 * (links[0].toString(QUrl::FullyEncoded).size() + payload.size());
        SvgLinkResolver resolver(loader, 8 * answerBytes + answerBytes / 2);
        QSignalSpy resolved(&resolver, &SvgLinkResolver::resolved);
        const auto answer = [&](const QUrl &url) {
            const qsizetype before = resolved.size();
            if (std::optional<QString> svg = resolver.cachedSvg(url))
                return svg;
            if (!QTest::qWaitFor([&] { return resolved.size() > before; }, 20000))
                qFatal("no answer for %s", qPrintable(url.toString()));
            return resolver.cachedSvg(url);
        };
        for (int i = 0; i < 8; ++i)
            QCOMPARE(answer(links[i]), std::optional(payload));
        QVERIFY(resolver.cachedSvg(links[0])); // now the most recently used
        QCOMPARE(answer(links[8]), std::optional(payload));
        QVERIFY(resolver.cachedSvg(links[8]));
        QVERIFY(resolver.cachedSvg(links[0]));
        QCOMPARE(resolver.cachedSvg(links[1]), std::nullopt);
        QVERIFY(!resolver.isPending(links[1]));

        const QUrl huge = QUrl::fromLocalFile(hugePath);
        QCOMPARE(answer(huge), std::nullopt);
        QVERIFY(!resolver.isPending(huge));
        // Pushed out by later answers, it is still not read again.
        for (int i = 9; i < 18; ++i)
            QCOMPARE(answer(links[i]), std::optional(payload));
        for (int parse = 0; parse < 3; ++parse) {
            QCOMPARE(resolver.cachedSvg(huge), std::nullopt);
            QVERIFY(!resolver.isPending(huge));
        }
    }
};

QTEST_GUILESS_MAIN(TestImageLoader)
#include "tst_imageloader.moc"
