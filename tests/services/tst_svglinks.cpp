// The parser's ".svg" image links read through the resolver: the first parse
// gives an image, and reads nothing until the person asks for the link; the
// parse after the answer gives an SVG diagram; a link that cannot be read
// stays an image.
#include "models/content/MessageContentParser.h"
#include "services/ImageLoader.h"
#include "services/SvgLinkResolver.h"
#include "support/LoopbackHttpServer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace qelt;
using qelt::test::LoopbackHttpServer;

class TestSvgLinks : public QObject
{
    Q_OBJECT

private slots:
    void linkTurnsIntoDiagramOnceRead()
    {
        LoopbackHttpServer server;
        LoopbackHttpServer::Route svg;
        svg.body = QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><circle r=\"4\"/></svg>");
        server.setRoute(QStringLiteral("/chart.svg"), svg);
        QTemporaryDir images;
        ImageLoader loader(images.path());
        SvgLinkResolver resolver(loader);
        QSignalSpy resolved(&resolver, &SvgLinkResolver::resolved);

        const QString good = server.url(QStringLiteral("/chart.svg")).toString();
        const QString bad = server.url(QStringLiteral("/gone.svg")).toString();
        const QString reply = QStringLiteral("Before\n\n![Chart](%1)\n\nMiddle ![Gone](%2) after").arg(good, bad);

        const QList<MessageSegment> first = MessageContentParser::segments(reply, resolver.reader());
        QCOMPARE(first.size(), 5);
        QCOMPARE(first[1].kind, MessageSegment::Kind::image);
        QCOMPARE(first[1].url, good);
        QCOMPARE(first[3].kind, MessageSegment::Kind::image);
        QVERIFY(MessageContentParser::isSvgLink(first[1].url));
        QTest::qWait(100); // a window only to see that nothing is read unasked
        QCOMPARE(server.hits(QStringLiteral("/chart.svg")), 0);
        QVERIFY(MessageContentParser::segments(reply, resolver.reader()) == first);

        // The person asks for both, as the image views do.
        loader.allowOnRequest(good);
        loader.allowOnRequest(bad);
        QTRY_COMPARE_WITH_TIMEOUT(resolved.size(), 2, 20000);
        const QList<MessageSegment> second = MessageContentParser::segments(reply, resolver.reader());
        QCOMPARE(second.size(), 5);
        QCOMPARE(second[1].kind, MessageSegment::Kind::svg);
        QCOMPARE(second[1].text, QString::fromUtf8(svg.body));
        QCOMPARE(second[3].kind, MessageSegment::Kind::image);
        QCOMPARE(second[3].url, bad);
        QCOMPARE(second[3].alt, QStringLiteral("Gone"));
        // Parsing again reads nothing more.
        (void)MessageContentParser::segments(reply, resolver.reader());
        QTest::qWait(50); // a window only to see that nothing more is read
        QCOMPARE(server.hits(QStringLiteral("/chart.svg")), 1);
        QCOMPARE(server.hits(QStringLiteral("/gone.svg")), 1);
        QCOMPARE(resolved.size(), 2);
    }

    // A drawing with 50,000 attributes on one element: refused, the link
    // stays an image, and the event loop keeps running while it is checked.
    void manyAttributesKeepTheLoopRunning()
    {
        LoopbackHttpServer server;
        LoopbackHttpServer::Route svg;
        QByteArray rect = "<rect";
        for (int i = 0; i < 50000; ++i)
            rect += " a" + QByteArray::number(i) + "=\"0\"";
        svg.body = "<svg xmlns=\"http://www.w3.org/2000/svg\">" + rect + "/></svg>";
        server.setRoute(QStringLiteral("/attributes.svg"), svg);
        QTemporaryDir images;
        ImageLoader loader(images.path());
        SvgLinkResolver resolver(loader);
        QSignalSpy resolved(&resolver, &SvgLinkResolver::resolved);
        const QString link = server.url(QStringLiteral("/attributes.svg")).toString();
        const QString reply = QStringLiteral("![Drawing](%1)").arg(link);
        (void)MessageContentParser::segments(reply, resolver.reader());

        // The longest gap between ticks of a 10 ms timer while the link is read.
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        QTimer ticks;
        ticks.setInterval(10);
        connect(&ticks, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        clock.start();
        ticks.start();
        loader.allowOnRequest(link);
        QTRY_COMPARE_WITH_TIMEOUT(resolved.size(), 1, 60000);
        ticks.stop();
        QVERIFY2(longest < 1000, qPrintable(QStringLiteral("the event loop stalled for %1 ms").arg(longest)));
        const QList<MessageSegment> segments = MessageContentParser::segments(reply, resolver.reader());
        QCOMPARE(segments.size(), 1);
        QCOMPARE(segments[0].kind, MessageSegment::Kind::image);
    }
};

QTEST_GUILESS_MAIN(TestSvgLinks)
#include "tst_svglinks.moc"
