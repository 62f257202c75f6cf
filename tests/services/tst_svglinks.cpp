// The parser's ".svg" image links read through the resolver: the first parse
// gives an image, and reads nothing until the person asks for the link; the
// parse after the answer gives an SVG diagram; a link that cannot be read
// stays an image.
#include "models/content/MessageContentParser.h"
#include "services/ImageLoader.h"
#include "services/SvgLinkResolver.h"
#include "support/LoopbackHttpServer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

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
};

QTEST_GUILESS_MAIN(TestSvgLinks)
#include "tst_svglinks.moc"
