#include "views/desktop/Clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QTest>

using qelt::DesktopClipboard;

namespace {

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// The desktop's clipboard, through the platform the tests run on.
class TestClipboard : public QObject
{
    Q_OBJECT

private slots:
    void textRoundTrips()
    {
        DesktopClipboard clipboard;
        const QString text = QStringLiteral("Reply — with ünïcode ✓\nand a second line");
        clipboard.setText(text);
        QCOMPARE(clipboard.text(), text);
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        QCOMPARE(clipboard.pngImage(), QByteArray());
    }

    void imageGoesAsPngBytesAndAsImage()
    {
        QImage image(7, 5, QImage::Format_ARGB32);
        image.fill(QColor(10, 200, 30, 128));
        image.setPixelColor(3, 2, Qt::red);
        const QByteArray png = pngOf(image);

        DesktopClipboard clipboard;
        clipboard.setText(QStringLiteral("before"));
        QVERIFY(clipboard.setPngImage(png));
        QCOMPARE(clipboard.pngImage(), png); // the very bytes
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        QVERIFY(data->hasFormat(QStringLiteral("image/png")));
        QVERIFY(data->hasImage());
        const QImage pasted = QGuiApplication::clipboard()->image();
        QCOMPARE(pasted.size(), image.size());
        QCOMPARE(pasted.pixelColor(3, 2), QColor(Qt::red));
        QCOMPARE(clipboard.text(), QString());
    }

    void bytesThatAreNoImageChangeNothing()
    {
        DesktopClipboard clipboard;
        clipboard.setText(QStringLiteral("kept"));
        QVERIFY(!clipboard.setPngImage(QByteArray("\x89PNG but not really", 19)));
        QVERIFY(!clipboard.setPngImage(QByteArray()));
        QCOMPARE(clipboard.text(), QStringLiteral("kept"));
        QCOMPARE(clipboard.pngImage(), QByteArray());
    }
};

QTEST_MAIN(TestClipboard)
#include "tst_clipboard.moc"
