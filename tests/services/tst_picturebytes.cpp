// The rule every picture's bytes pass before a decoder sees them: formats by
// their own signature, declared sizes from the header, and SVG drawings
// closed on themselves.
#include "services/PictureBytes.h"
#include "support/Watchdog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qelt;
using namespace qelt::picturebytes;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(qelt::picturebytes::SvgVerdict)
Q_DECLARE_METATYPE(qelt::picturebytes::Format)

namespace {

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A PNG header declaring `width` x `height`; the rule reads no further.
QByteArray pngHeader(quint32 width, quint32 height)
{
    return QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + bigEndian(width) + bigEndian(height)
           + QByteArray("\x08\x06\0\0\0\0\0\0\0", 9);
}

QString dataPng(quint32 width, quint32 height)
{
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(pngHeader(width, height).toBase64());
}

QString svg(const QString &inside, const QString &attributes = QStringLiteral("width=\"200\" height=\"100\""))
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" %1>%2</svg>")
        .arg(attributes, inside);
}

// A <use> tree `levels` deep, `fanOut` copies of the level below on each.
QString useTree(int fanOut, int levels)
{
    QString defs = QStringLiteral("<defs><rect id=\"l0\" width=\"1\" height=\"1\"/>");
    for (int level = 1; level <= levels; ++level) {
        defs += QStringLiteral("<g id=\"l%1\">").arg(level);
        for (int i = 0; i < fanOut; ++i)
            defs += QStringLiteral("<use href=\"#l%1\"/>").arg(level - 1);
        defs += QStringLiteral("</g>");
    }
    return defs + QStringLiteral("</defs><use href=\"#l%1\"/>").arg(levels);
}

// `count` distinct attributes.
QString attributes(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral(" a%1=\"0\"").arg(i);
    return text;
}

// Opening a FIFO's write end without blocking fails while nobody reads it:
// true when nothing holds it open for reading.
bool fifoUnread(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == ENXIO;
}

} // namespace

class TestPictureBytes : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temp;
    QString m_fifo;
    QString m_png;

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        m_fifo = m_temp.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(m_fifo).constData(), 0600), 0);
        m_png = m_temp.filePath(QStringLiteral("private.png"));
        QFile png(m_png);
        QVERIFY(png.open(QIODevice::WriteOnly));
        png.write(pngHeader(4, 4));
    }

    void formatsAndSizes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Format>("format");
        QTest::addColumn<QSize>("size");
        QTest::newRow("png") << pngHeader(640, 480) << Format::png << QSize(640, 480);
        QTest::newRow("png cut short") << pngHeader(640, 480).left(20) << Format::png << QSize();
        QTest::newRow("png with markup behind it") << pngHeader(2, 2) + "<svg/>" << Format::png << QSize(2, 2);
        QTest::newRow("gif") << QByteArray("GIF89a\x20\x03\x58\x02\0\0", 12) << Format::gif << QSize(800, 600);
        // SOI, an APP0 segment, then the frame header (height 0x0100, width 0x0200).
        QTest::newRow("jpeg") << QByteArray("\xFF\xD8\xFF\xE0\0\x04\0\0\xFF\xC0\0\x11\x08\x01\x00\x02\x00\x03", 18)
                              << Format::jpeg << QSize(512, 256);
        // libjpeg takes "FF 00" for a stuffed zero and finds the first frame
        // (5000 x 5000); read as a marker, it would skip to the second (40 x 20).
        QTest::newRow("jpeg hiding its frame behind FF 00")
            << QByteArray("\xFF\xD8\xFF\xE0\0\x04\0\0" "\xFF\0\0\x13"
                          "\xFF\xC0\0\x11\x08\x13\x88\x13\x88\x03\x01\x22\0\x02\x11\x01\x03"
                          "\xFF\xC0\0\x11\x08\0\x14\0\x28\x03",
                          39)
            << Format::jpeg << QSize();
        QTest::newRow("jpeg with a reserved marker")
            << QByteArray("\xFF\xD8\xFF\x02\0\x04\0\0\xFF\xC0\0\x11\x08\x01\x00\x02\x00\x03", 18)
            << Format::jpeg << QSize();
        QTest::newRow("jpeg without a frame") << QByteArray("\xFF\xD8\xFF\xDA\0\x04\0\0", 8) << Format::jpeg << QSize();
        QTest::newRow("webp VP8X") << QByteArray("RIFF\0\0\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0\x1f\x03\0\xdf\x01\0", 30)
                                   << Format::webp << QSize(800, 480);
        QTest::newRow("webp VP8L") << QByteArray("RIFF\0\0\0\0WEBPVP8L\0\0\0\0\x2f\x63\xc0\x1d\0\0\0\0\0", 30)
                                   << Format::webp << QSize(100, 120);
        QTest::newRow("svg") << QByteArray("\xEF\xBB\xBF  <svg/>") << Format::svg << QSize();
        QTest::newRow("gzip") << QByteArray("\x1f\x8b\x08\0", 4) << Format::unknown << QSize();
        QTest::newRow("text") << QByteArray("hello") << Format::unknown << QSize();
        QTest::newRow("empty") << QByteArray() << Format::unknown << QSize();
    }
    void formatsAndSizes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Format, format);
        QFETCH(QSize, size);
        QCOMPARE(sniff(bytes), format);
        QCOMPARE(rasterDeclaredSize(bytes).value_or(QSize()), size);
    }

    void extensions()
    {
        QCOMPARE(extension(Format::png), QStringLiteral("png"));
        QCOMPARE(extension(Format::jpeg), QStringLiteral("jpg"));
        QCOMPARE(extension(Format::gif), QStringLiteral("gif"));
        QCOMPARE(extension(Format::webp), QStringLiteral("webp"));
        QCOMPARE(extension(Format::svg), QStringLiteral("svg"));
        QCOMPARE(extension(Format::unknown), QString());
    }

    void svgRule_data()
    {
        QTest::addColumn<QString>("drawing");
        QTest::addColumn<SvgVerdict>("verdict");
        const QString fifo = m_fifo;
        const QString fifoUrl = QUrl::fromLocalFile(m_fifo).toString();
        const QString pngUrl = QUrl::fromLocalFile(m_png).toString();
        using V = SvgVerdict;

        QTest::newRow("href to a local PNG") << svg(QStringLiteral("<image href=\"%1\" width=\"4\" height=\"4\"/>").arg(pngUrl)) << V::externalReference;
        QTest::newRow("bare path to a local PNG") << svg(QStringLiteral("<image href=\"%1\"/>").arg(m_png)) << V::externalReference;
        QTest::newRow("xlink:href to a FIFO") << svg(QStringLiteral("<image xlink:href=\"%1\"/>").arg(fifo)) << V::externalReference;
        for (const QString &target : {fifoUrl, QStringLiteral("http://127.0.0.1:9/x.png")}) {
            const QString scheme = target.section(u':', 0, 0);
            QTest::addRow("%s in <image>", qPrintable(scheme)) << svg(QStringLiteral("<image xlink:href=\"%1\"/>").arg(target)) << V::externalReference;
            QTest::addRow("%s in <use>", qPrintable(scheme)) << svg(QStringLiteral("<use href=\"%1#a\"/>").arg(target)) << V::externalReference;
            QTest::addRow("%s in <feImage>", qPrintable(scheme))
                << svg(QStringLiteral("<filter id=\"f\"><feImage href=\"%1\"/></filter>").arg(target)) << V::externalReference;
            QTest::addRow("%s in a url() attribute", qPrintable(scheme))
                << svg(QStringLiteral("<rect width=\"9\" height=\"9\" fill=\"url(%1)\"/>").arg(target)) << V::externalReference;
            QTest::addRow("%s in a style attribute", qPrintable(scheme))
                << svg(QStringLiteral("<rect width=\"9\" height=\"9\" style=\"fill: url( '%1' )\"/>").arg(target)) << V::externalReference;
            QTest::addRow("%s in a style sheet", qPrintable(scheme))
                << svg(QStringLiteral("<style>rect { fill: URL(\"%1\") }</style><rect width=\"9\" height=\"9\"/>").arg(target)) << V::externalReference;
        }
        QTest::newRow("inline SVG picture") << svg(QStringLiteral("<image href=\"data:image/svg+xml;base64,%1\"/>")
                                                       .arg(QString::fromLatin1(svg({}).toUtf8().toBase64())))
                                            << V::externalReference;
        QTest::newRow("@import") << svg(QStringLiteral("<style>@import url(#x);</style>")) << V::styleImport;
        QTest::newRow("@import in CDATA") << svg(QStringLiteral("<style><![CDATA[@IMPORT \"%1\";]]></style>").arg(fifoUrl)) << V::styleImport;
        QTest::newRow("CSS escape") << svg(QStringLiteral("<style>rect { fill: u\\72l(%1) }</style>").arg(fifoUrl)) << V::styleImport;
        QTest::newRow("xml-stylesheet")
            << QStringLiteral("<?xml-stylesheet href=\"%1\" type=\"text/css\"?>").arg(fifoUrl) + svg({}) << V::styleSheetLink;
        QTest::newRow("external entity")
            << QStringLiteral("<!DOCTYPE svg [<!ENTITY x SYSTEM \"%1\">]>").arg(fifoUrl) + svg(QStringLiteral("<text>&x;</text>"))
            << V::doctypeSubset;
        QTest::newRow("internal subset") << QStringLiteral("<!DOCTYPE svg [<!ENTITY a \"aaaa\">]>") + svg({}) << V::doctypeSubset;
        QTest::newRow("undeclared entity") << svg(QStringLiteral("<text>&x;</text>")) << V::malformed;
        QTest::newRow("nested PNG declaring 30,000 x 30,000")
            << svg(QStringLiteral("<image width=\"10\" height=\"10\" href=\"%1\"/>").arg(dataPng(30000, 30000))) << V::tooLarge;
        QString six;
        for (int i = 0; i < 6; ++i)
            six += QStringLiteral("<image width=\"10\" height=\"10\" xlink:href=\"%1\"/>").arg(dataPng(4000, 4000));
        QTest::newRow("six nested 4,000 x 4,000 PNGs")
            << svg(six, QStringLiteral("width=\"4000\" height=\"4000\"")) << V::tooLarge;
        QTest::newRow("two nested 4,000 x 4,000 PNGs")
            << svg(six.left(six.size() / 3), QStringLiteral("width=\"4000\" height=\"4000\"")) << V::closed;
        QTest::newRow("drawing itself too large") << svg({}, QStringLiteral("width=\"20000\" height=\"20000\"")) << V::tooLarge;
        QTest::newRow("nested markup behind a PNG signature")
            << svg(QStringLiteral("<image href=\"data:image/png;base64,%1\"/>")
                       .arg(QString::fromLatin1((pngHeader(2, 2) + svg(QStringLiteral("<image href=\"%1\"/>").arg(fifo)).toUtf8()).toBase64())))
            << V::nestedNotRaster;
        QTest::newRow("nested picture not base64")
            << svg(QStringLiteral("<image href=\"data:image/png,%89PNG\"/>")) << V::nestedNotRaster;
        QTest::newRow("nested bytes not a picture")
            << svg(QStringLiteral("<image href=\"data:image/gif;base64,aGVsbG8=\"/>")) << V::nestedNotRaster;
        // Only what Qt's reader takes for inline data: anything else on
        // <image> is a file name to it, "#name" and "DATA:" included.
        QTest::newRow("#name on <image>") << svg(QStringLiteral("<image width=\"4\" height=\"4\" href=\"#x\"/>")) << V::externalReference;
        QTest::newRow("#name on <feImage>")
            << svg(QStringLiteral("<filter id=\"f\"><feImage href=\"#x\"/></filter>")) << V::externalReference;
        QTest::newRow("DATA: on <image>")
            << svg(QStringLiteral("<image width=\"4\" height=\"4\" href=\"%1\"/>").arg(dataPng(4, 4).replace(0, 4, QStringLiteral("DATA"))))
            << V::externalReference;
        QTest::newRow("data: after a space on <image>")
            << svg(QStringLiteral("<image width=\"4\" height=\"4\" href=\" %1\"/>").arg(dataPng(4, 4))) << V::externalReference;
        QTest::newRow("@import split by a comment")
            << svg(QStringLiteral("<style>@imp<!-- -->ort \"%1\";</style>").arg(fifoUrl)) << V::styleImport;
        QTest::newRow("url( split by CDATA")
            << svg(QStringLiteral("<style>rect { fill: u<![CDATA[rl(]]>%1) }</style>").arg(fifoUrl)) << V::externalReference;
        QTest::newRow("url( split by a CSS comment")
            << svg(QStringLiteral("<rect width=\"9\" height=\"9\" style=\"fill: url/**/(%1)\"/>").arg(fifoUrl)) << V::externalReference;
        QTest::newRow("<set> of an href")
            << svg(QStringLiteral("<image id=\"i\" width=\"4\" height=\"4\" href=\"%1\"/>"
                                  "<set href=\"#i\" attributeName=\"xlink:href\" to=\"%2\"/>").arg(dataPng(4, 4), fifo))
            << V::externalReference;
        QTest::newRow("<animate> of an href")
            << svg(QStringLiteral("<image id=\"i\" width=\"4\" height=\"4\" href=\"%1\"/>"
                                  "<animate href=\"#i\" attributeName=\" href\" values=\"%1;#x\" dur=\"1s\"/>").arg(dataPng(4, 4)))
            << V::externalReference;
        QTest::newRow("CSS escape in a presentation attribute")
            << svg(QStringLiteral("<rect width=\"9\" height=\"9\" fill=\"u\\72l(%1)\"/>").arg(fifoUrl)) << V::styleImport;
        QTest::newRow("image-set(")
            << svg(QStringLiteral("<rect width=\"9\" height=\"9\" style=\"fill: -webkit-image-set('%1' 1x)\"/>").arg(fifoUrl))
            << V::externalReference;
        QTest::newRow("src inside foreignObject")
            << svg(QStringLiteral("<foreignObject width=\"9\" height=\"9\"><img xmlns=\"http://www.w3.org/1999/xhtml\" src=\"%1\"/>"
                                  "</foreignObject>").arg(fifo))
            << V::externalReference;
        // Qt's reader bounds <use> copies when it draws, not when it measures
        // a drawing without a size: ten copies a level, thirteen levels.
        QTest::newRow("<use> fan-out") << svg(useTree(10, 13), {}) << V::tooComplex;
        QTest::newRow("<use> fan-out within the bound") << svg(useTree(10, 3), {}) << V::closed;
        QTest::newRow("<use> loop")
            << svg(QStringLiteral("<g id=\"a\"><use href=\"#b\"/></g><g id=\"b\"><use href=\"#a\"/></g>")) << V::tooComplex;
        QTest::newRow("<use> of an id two elements have")
            << svg(QStringLiteral("<rect id=\"a\" width=\"1\" height=\"1\"/><g id=\"a\"/><use href=\"#a\"/>")) << V::tooComplex;
        QTest::newRow("<use> of its own group") << svg(QStringLiteral("<g id=\"a\"><use href=\"#a\"/></g>")) << V::tooComplex;
        QString manyUses;
        for (qint64 i = 0; i <= kMaxUseInstances; ++i)
            manyUses += QStringLiteral("<use href=\"#r\"/>");
        QTest::newRow("more <use> elements than the bound")
            << svg(QStringLiteral("<rect id=\"r\" width=\"1\" height=\"1\"/>") + manyUses) << V::tooComplex;
        QTest::newRow("100,000 attributes on one element") << svg(QStringLiteral("<rect %1/>").arg(attributes(100000))) << V::tooComplex;
        QTest::newRow("attributes at the bound") << svg(QStringLiteral("<rect %1/>").arg(attributes(kMaxAttributes))) << V::closed;
        QTest::newRow("not svg") << QStringLiteral("<html><body/></html>") << V::malformed;
        QTest::newRow("not well-formed") << QStringLiteral("<svg><g></svg>") << V::malformed;
        QTest::newRow("harmless, with #fragment references")
            << svg(QStringLiteral("<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#4a8\"/></linearGradient>"
                                  "<rect id=\"r\" width=\"50\" height=\"50\"/></defs>"
                                  "<style>.a { fill: url(#g) }</style>"
                                  "<use href=\"#r\" class=\"a\"/><use xlink:href=\" #r\" x=\"60\" style=\"fill: url('#g')\"/>"
                                  "<rect x=\"120\" width=\"50\" height=\"50\" fill=\"url(#g)\"/>"
                                  "<image width=\"4\" height=\"4\" href=\"%1\"/>")
                       .arg(dataPng(4, 4)))
            << V::closed;
        QTest::newRow("public DOCTYPE without a subset")
            << QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                              "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">") + svg({})
            << V::closed;
    }
    // A diagram page's markup meets the work bounds alone: the page reaches
    // nothing outside itself, and a browser reads markup that is no XML.
    void svgWorkRule_data()
    {
        QTest::addColumn<QString>("drawing");
        QTest::addColumn<SvgVerdict>("verdict");
        using V = SvgVerdict;
        QTest::newRow("<use> fan-out") << svg(useTree(10, 13), {}) << V::tooComplex;
        QTest::newRow("<use> fan-out, prefix undeclared")
            << QStringLiteral("<svg>%1</svg>").arg(useTree(10, 13).replace(QStringLiteral(" href"), QStringLiteral(" xlink:href")))
            << V::tooComplex;
        QTest::newRow("100,000 attributes on one element") << svg(QStringLiteral("<rect %1/>").arg(attributes(100000))) << V::tooComplex;
        QTest::newRow("<use> loop") << svg(QStringLiteral("<g id=\"a\"><use href=\"#a\"/></g>")) << V::tooComplex;
        // 3,990 nested targets, each use copying the one holding all uses before
        // it: refused without walking the eight million pairs one by one.
        QString chain = QStringLiteral("<use href=\"#g3990\"/><defs>");
        for (int i = 3990; i >= 1; --i)
            chain += QStringLiteral("<g id=\"g%1\">").arg(i);
        chain += QStringLiteral("</g>");
        for (int i = 1; i < 3990; ++i)
            chain += QStringLiteral("<use href=\"#g%1\"/></g>").arg(i);
        QTest::newRow("<use> chain of nested targets") << svg(chain + QStringLiteral("</defs>")) << V::tooComplex;
        QTest::newRow("remote picture") << svg(QStringLiteral("<image href=\"http://127.0.0.1:9/x.png\"/>")) << V::closed;
        QTest::newRow("<use> within the bound, prefix undeclared")
            << QStringLiteral("<svg>%1</svg>").arg(useTree(10, 2).replace(QStringLiteral(" href"), QStringLiteral(" xlink:href")))
            << V::closed;
        QTest::newRow("HTML in foreignObject, no <use>")
            << svg(QStringLiteral("<foreignObject><img src=\"x.png\"><br>&nbsp;</foreignObject>")) << V::closed;
        QTest::newRow("HTML in foreignObject, with <use>")
            << svg(QStringLiteral("<foreignObject><br></foreignObject><USE href=\"#a\"/>")) << V::malformed;
        // The page reads the markup as HTML: names in any case, and a comment,
        // instruction, CDATA section or DOCTYPE ends at a '>' where XML's goes on.
        QTest::newRow("<use> fan-out in upper case") << svg(useTree(10, 13).toUpper(), {}) << V::tooComplex;
        QTest::newRow("<use> fan-out after an empty comment")
            << svg(QStringLiteral("<!-->%1-->").arg(useTree(10, 13))) << V::malformed;
        QTest::newRow("<use> fan-out after an instruction's '>'")
            << svg(QStringLiteral("<?x >%1?>").arg(useTree(10, 13))) << V::malformed;
        QTest::newRow("<use> fan-out after a CDATA section's '>'")
            << svg(QStringLiteral("<foreignObject><div><![CDATA[>%1]]></div></foreignObject>").arg(svg(useTree(10, 13))))
            << V::malformed;
        QTest::newRow("<use> fan-out after a DOCTYPE's quoted '>'")
            << QStringLiteral("<!DOCTYPE svg SYSTEM '>%1'>").arg(svg(useTree(10, 13))) + svg({}) << V::malformed;
        // References read as the browser reads them: a fan-out it would make
        // through a spelling the count missed is refused all the same.
        const auto respelled = [](QString from, QString to) {
            return svg(useTree(10, 13).replace(from, to), {});
        };
        QTest::newRow("<use> fan-out, percent-encoded fragment")
            << svg(useTree(10, 13).replace(QStringLiteral("href=\"#l"), QStringLiteral("href=\"#%6C")), {})
            << V::tooComplex;
        QTest::newRow("<use> fan-out, tab in the fragment")
            << respelled(QStringLiteral("href=\"#l"), QStringLiteral("href=\"#&#9;l")) << V::tooComplex;
        QTest::newRow("<use> fan-out, line break in the fragment")
            << respelled(QStringLiteral("href=\"#l"), QStringLiteral("href=\"#l&#10;")) << V::tooComplex;
        QTest::newRow("<use> fan-out, prefixed href after the real one")
            << svg(useTree(10, 13).replace(QRegularExpression(QStringLiteral("(<use href=\"#l\\d+\")")),
                                           QStringLiteral("\\1 q:href=\"#none\"")), {})
            << V::tooComplex;
        QTest::newRow("<use> fan-out, prefixed id after the real one")
            << svg(useTree(10, 13).replace(QRegularExpression(QStringLiteral("( id=\"l\\d+\")")),
                                           QStringLiteral("\\1 q:id=\"other\"")), {})
            << V::tooComplex;
        // Whatever a browser might read otherwise is refused, even small.
        QTest::newRow("<use> naming this page by address")
            << svg(QStringLiteral("<g id=\"a\"/><use href=\"diagram.html#a\"/>")) << V::tooComplex;
        QTest::newRow("<use> with a space in its fragment")
            << svg(QStringLiteral("<g id=\"a\"/><use href=\"#a b\"/>")) << V::tooComplex;
        QTest::newRow("href in two cases") << svg(QStringLiteral("<g id=\"a\"/><use href=\"#a\" HREF=\"#b\"/>"))
                                           << V::tooComplex;
        QTest::newRow("a lone prefixed id") << svg(QStringLiteral("<g xml:id=\"a\"/>")) << V::tooComplex;
        QTest::newRow("href before xlink:href, within the bound")
            << svg(QStringLiteral("<g id=\"a\"/><use href=\"#a\" xlink:href=\"#b\"/>")) << V::closed;
        QTest::newRow("<use> within the bound, percent-encoded and padded")
            << svg(useTree(10, 2).replace(QStringLiteral("href=\"#l"), QStringLiteral("href=\" #%6C"))) << V::closed;
        QTest::newRow("<use> with a declaration, a comment and a CDATA style sheet")
            << QStringLiteral("<?xml version=\"1.0\"?>")
                   + svg(QStringLiteral("<!-- a note --><style><![CDATA[ rect { fill: red } ]]></style>") + useTree(10, 2))
            << V::closed;
    }
    void svgWorkRule()
    {
        QFETCH(QString, drawing);
        QFETCH(SvgVerdict, verdict);
        const test::Watchdog watchdog(30s, "the SVG work rule");
        QCOMPARE(checkSvgWork(drawing.toUtf8()), verdict);
    }

    void svgRule()
    {
        QFETCH(QString, drawing);
        QFETCH(SvgVerdict, verdict);
        const test::Watchdog watchdog(30s, "the SVG rule");
        QCOMPARE(checkSvg(drawing.toUtf8()), verdict);
        QVERIFY(fifoUnread(m_fifo));
    }
};

QTEST_GUILESS_MAIN(TestPictureBytes)
#include "tst_picturebytes.moc"
