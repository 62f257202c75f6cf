#include "services/MessageImageFormat.h"

#include <QTest>

using namespace qelt;
namespace format = qelt::messageimage;

namespace {

// The 8-byte PNG signature and the first bytes of its header chunk.
const QByteArray kPngStart = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");

} // namespace

class TestMessageImageFormat : public QObject
{
    Q_OBJECT

private slots:
    void mimeExtension_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("extension");
        QTest::newRow("png") << "data:image/png;base64" << "png";
        QTest::newRow("jpeg in capitals") << "data:image/JPEG;base64" << "jpg";
        QTest::newRow("jpg") << "data:image/jpg;base64" << "jpg";
        QTest::newRow("gif") << "data:image/gif;base64" << "gif";
        QTest::newRow("webp") << "data:image/webp;base64" << "webp";
        QTest::newRow("heic") << "data:image/heic;base64" << "heic";
        QTest::newRow("svg") << "data:image/svg+xml;base64" << "png";
        QTest::newRow("nothing") << "" << "png";
        // The first matching row wins, wherever in the header it stands.
        QTest::newRow("jpeg before gif") << "data:image/gif;name=image/jpeg;base64" << "jpg";
    }
    void mimeExtension()
    {
        QFETCH(QString, header);
        QFETCH(QString, extension);
        QCOMPARE(format::mimeExtension(header), extension);
    }

    void contentTypes_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("type");
        QTest::newRow("jpg") << "jpg" << "image/jpeg";
        QTest::newRow("jpeg") << "jpeg" << "image/jpeg";
        QTest::newRow("JPG") << "JPG" << "image/jpeg";
        QTest::newRow("gif") << "gif" << "image/gif";
        QTest::newRow("webp") << "webp" << "image/webp";
        QTest::newRow("heic") << "heic" << "image/heic";
        QTest::newRow("png") << "png" << "image/png";
        // A decoded SVG drawing saves as one, under its own type.
        QTest::newRow("svg") << "svg" << "image/svg+xml";
        QTest::newRow("other") << "desktop" << "image/png";
        QTest::newRow("empty") << "" << "image/png";
    }
    void contentTypes()
    {
        QFETCH(QString, extension);
        QFETCH(QString, type);
        QCOMPARE(format::contentTypes(extension), QStringList{type});
    }

    void suggestedFilename_data()
    {
        QTest::addColumn<QString>("alt");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("name");
        QTest::newRow("punctuation") << "Sales chart (Q3)!" << "png" << "Sales-chart-Q3.png";
        QTest::newRow("empty") << "" << "jpg" << "qelt-image.jpg";
        QTest::newRow("only punctuation") << "?!*" << "png" << "qelt-image.png";
        QTest::newRow("trimmed, runs of spaces") << "  a   b\t\n" << "png" << "a-b.png";
        QTest::newRow("tab and line break inside are removed") << "a\tb\nc" << "png" << "abc.png";
        QTest::newRow("hyphen, dot and underscore kept") << "v1.2_final-cut" << "gif" << "v1.2_final-cut.gif";
        QTest::newRow("slashes removed") << "../../etc/passwd" << "png" << "....etcpasswd.png";
        QTest::newRow("unicode letters and digits") << QString::fromUtf8("Übersicht 東京 ٣") << "png"
                                                    << QString::fromUtf8("Übersicht-東京-٣.png");
        // "é" written as e + U+0301 keeps its accent; \w alone would drop it.
        QTest::newRow("combining accent") << QString::fromUtf8("Cafe\u0301 menu") << "png"
                                          << QString::fromUtf8("Cafe\u0301-menu.png");
        QTest::newRow("emoji removed") << QString::fromUtf8("rocket 🚀 launch") << "png" << "rocket-launch.png";
        QTest::newRow("48 characters kept") << QString(60, u'a') << "png" << QString(48, u'a') + ".png";
        // 50 clusters of e + accent: cut after 48 clusters, i.e. 96 UTF-16 units.
        QTest::newRow("cut by clusters, not units")
            << QString::fromUtf8("e\u0301").repeated(50) << "webp" << QString::fromUtf8("e\u0301").repeated(48) + ".webp";
        QTest::newRow("cut after cleaning")
            << "(" + QString(47, u'x') + ") yz" << "png" << QString(47, u'x') + "-.png";
    }
    void suggestedFilename()
    {
        QFETCH(QString, alt);
        QFETCH(QString, extension);
        QFETCH(QString, name);
        QCOMPARE(format::suggestedFilename(alt, extension), name);
    }

    void dataUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("hasBytes");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("extension");
        const QString base64 = QString::fromLatin1(kPngStart.toBase64());
        QTest::newRow("png with line breaks")
            << "data:image/png;base64," + base64.left(8) + "\r\n" + base64.mid(8, 8) + "\n " + base64.mid(16) << true
            << kPngStart << "png";
        QTest::newRow("JPEG header") << "data:image/JPEG;BASE64," + base64 << true << kPngStart << "jpg";
        QTest::newRow("svg is png") << "data:image/svg+xml;base64,PHN2Zy8+" << true << QByteArray("<svg/>") << "png";
        QTest::newRow("padding") << "data:image/gif;base64,YQ==" << true << QByteArray("a") << "gif";
        QTest::newRow("empty payload") << "data:image/png;base64," << true << QByteArray() << "png";
        QTest::newRow("length 1") << "data:image/png;base64,Y" << false << QByteArray() << "png";
        QTest::newRow("length 2") << "data:image/png;base64,YQ" << false << QByteArray() << "png";
        QTest::newRow("misplaced =") << "data:image/png;base64,Y=Q=" << false << QByteArray() << "png";
        QTest::newRow("= in a middle group") << "data:image/png;base64,YQ==YQ==" << false << QByteArray() << "png";
        QTest::newRow("three =") << "data:image/png;base64,Y===" << false << QByteArray() << "png";
        QTest::newRow("not base64") << "data:image/png,%89PNG" << false << QByteArray() << "png";
        QTest::newRow("no comma") << "data:image/png;base64" << false << QByteArray() << "png";
    }
    void dataUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, hasBytes);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, extension);
        const LoadedImageData loaded = format::decodeDataUrl(url);
        QCOMPARE(loaded.bytes.has_value(), hasBytes);
        if (hasBytes)
            QCOMPARE(*loaded.bytes, bytes);
        QCOMPARE(loaded.fileExtension, extension);
    }

    void pathExtension_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("extension");
        QTest::newRow("WEBP in capitals") << "file:///data/GeneratedImages/a.WEBP" << "webp";
        QTest::newRow("no extension") << "https://example.com/render/12345" << "png";
        QTest::newRow("query not counted") << "https://example.com/a.gif?size=2.jpg" << "gif";
        QTest::newRow("folder with a dot") << "https://example.com/v1.2/image" << "png";
        QTest::newRow("hidden file") << "file:///tmp/.cache" << "png";
        QTest::newRow("trailing dot") << "https://example.com/image." << "png";
        QTest::newRow("last of two") << "https://example.com/a.tar.gz" << "gz";
        QTest::newRow("encoded name") << "https://example.com/my%20pic.JPeG" << "jpeg";
    }
    void pathExtension()
    {
        QFETCH(QString, url);
        QFETCH(QString, extension);
        QCOMPARE(format::pathExtension(QUrl(url)), extension);
    }
};

QTEST_APPLESS_MAIN(TestMessageImageFormat)
#include "tst_messageimageformat.moc"
