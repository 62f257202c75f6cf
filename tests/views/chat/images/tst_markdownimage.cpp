// The image of a reply against real files, a loopback server, the fake
// clipboard and the fake save dialog.
#include "foundation/SaveFile.h"
#include "services/ImageLoader.h"
#include "support/HostilePictures.h"
#include "support/LoopbackHttpServer.h"
#include "support/TreePaths.h"
#include "support/Watchdog.h"
#include "support/gui/PaneFixture.h"
#include "support/gui/Settle.h"
#include "theme/ThemeStore.h"
#include "views/chat/images/ImageDecoding.h"
#include "views/chat/images/LoadOnRequestRow.h"
#include "views/chat/images/MarkdownImageView.h"
#include "views/chat/images/RoundedImage.h"
#include "views/chat/transcript/TranscriptText.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/ToolTipText.h"

#include <QAction>
#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>

#include <QElapsedTimer>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qelt;
using namespace qelt::test;
namespace hostile = qelt::test::hostile;
using namespace std::chrono_literals;

namespace {

// A 40 x 20 picture: red left half, blue right half.
QImage picture()
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = 0; y < 20; ++y) {
        for (int x = 20; x < 40; ++x)
            image.setPixelColor(x, y, Qt::blue);
    }
    return image;
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        qFatal("cannot write %s: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

// Qt reads GIF but does not write it.
QByteArray gifPicture()
{
    QFile file(qelt::test::fixturesDir(u"/images/red-blue.gif"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no GIF fixture");
    return file.readAll();
}

QString base64Url(const QString &type, const QByteArray &bytes, int lineLength = 0)
{
    QString payload = QString::fromLatin1(bytes.toBase64());
    if (lineLength > 0) {
        for (qsizetype at = payload.size() - payload.size() % lineLength; at > 0; at -= lineLength)
            payload.insert(at, u'\n');
    }
    return QStringLiteral("data:%1;base64,%2").arg(type, payload);
}

// The most memory the process has held at once, in KiB.
long peakResidentKiB()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A valid one-bit grey PNG of `size`, all black: small as a file, and
// decodable by Qt within its own allocation limit (an eighth of a byte a
// pixel), so only the view's own limit keeps it from being decoded.
QByteArray blackPng(QSize size)
{
    QByteArray header;
    QDataStream out(&header, QIODevice::WriteOnly);
    out << quint32(size.width()) << quint32(size.height()) << quint8(1) << quint8(0) << quint8(0) << quint8(0)
        << quint8(0);
    // One filter byte and the packed bits of each row.
    const qsizetype row = 1 + (size.width() + 7) / 8;
    const QByteArray rows(row * size.height(), '\0');
    const QByteArray compressed = qCompress(rows, 9).mid(4); // the zlib stream, without Qt's length
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + hostile::pngChunk("IHDR", header) + hostile::pngChunk("IDAT", compressed)
           + hostile::pngChunk("IEND", {});
}

struct ImageFixture : PaneFixture
{
    explicit ImageFixture(std::chrono::milliseconds decodeWallLimit = 10s)
    {
        ImageLoader::Limits limits;
        limits.idleTimeout = 400ms;
        limits.decoding.wallLimit = decodeWallLimit;
        loader = std::make_unique<ImageLoader>(state.generatedImagesDir(), limits);
        window.resize(700, 500);
        column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setAlignment(Qt::AlignTop);
    }

    MarkdownImageView *show(const QString &url, const QString &alt = {})
    {
        auto *view = new MarkdownImageView(theme.store, {loader.get(), &clipboard, &fileDialogs}, url, alt, &window);
        column->addWidget(view);
        window.show();
        return view;
    }
    MarkdownImageView *showSettled(const QString &url, const QString &alt = {})
    {
        MarkdownImageView *view = show(url, alt);
        settle(view);
        return view;
    }
    // A remote image, once the person has pressed "Load image".
    MarkdownImageView *showAsked(const QString &url, const QString &alt = {})
    {
        MarkdownImageView *view = show(url, alt);
        if (!view->isAwaitingRequest())
            qFatal("a remote image that did not wait for the person");
        view->requestRow()->button()->click();
        settle(view);
        return view;
    }
    static void settle(MarkdownImageView *view)
    {
        if (!QTest::qWaitFor([view] { return view->isSettled(); }, 20000))
            qFatal("the image never settled");
        if (!qelt::test::settle()) // the layout after the change
            qFatal("the layout never came to rest");
    }
    QString generatedFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = state.generatedImagesDir() + u'/' + name;
        if (!writeFileAtomically(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    }

    std::unique_ptr<ImageLoader> loader;
    LoopbackHttpServer server;
    QWidget window;
    QVBoxLayout *column;
};

bool shows(QWidget *widget)
{
    return widget->isVisibleTo(widget->window());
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

// How late a 20 ms timer fires while the event loop runs for `window`.
qint64 timerLatenessMs(std::chrono::milliseconds window = 300ms)
{
    QElapsedTimer clock;
    clock.start();
    qint64 firedAt = -1;
    QTimer::singleShot(20ms, [&] { firedAt = clock.elapsed(); });
    if (!QTest::qWaitFor([&] { return firedAt >= 0 && clock.elapsed() >= window.count(); }, 30000))
        return 30000;
    return firedAt - 20;
}

} // namespace

class TestMarkdownImage : public QObject
{
    Q_OBJECT

private slots:
    void showsTheImage_data()
    {
        QTest::addColumn<QString>("source"); // data, file or remote
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name"); // file name or URL path
        QTest::addColumn<QString>("extension");
        const QByteArray png = encoded(picture(), "png");
        QTest::newRow("base64 png with line breaks") << "data:image/png" << png << "" << "png";
        QTest::newRow("base64 JPEG header") << "data:image/JPEG" << encoded(picture(), "jpeg") << "" << "jpg";
        QTest::newRow("base64 svg") << "data:image/svg+xml"
                                    << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
                                                  "<rect width='40' height='20' fill='red'/></svg>")
                                    << "" << "svg";
        QTest::newRow("PNG bytes behind a JPEG header") << "data:image/jpeg" << png << "" << "png";
        QTest::newRow("generated webp") << "file" << encoded(picture(), "webp") << "0a1b2c.WEBP" << "webp";
        QTest::newRow("generated gif") << "file" << gifPicture() << "d3e4.gif" << "gif";
        QTest::newRow("remote without extension") << "remote" << png << "/render/7" << "png";
        QTest::newRow("remote jpeg") << "remote" << encoded(picture(), "jpeg") << "/photos/pic.jpeg" << "jpg";
        QTest::newRow("remote png named .desktop") << "remote" << png << "/Alt.desktop" << "png";
    }
    void showsTheImage()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QString, extension);
        ImageFixture f;
        QString url;
        if (source == u"file") {
            url = f.generatedFile(name, bytes);
        } else if (source == u"remote") {
            LoopbackHttpServer::Route route;
            route.body = bytes;
            f.server.setRoute(name, route);
            url = f.server.url(name).toString();
        } else {
            url = base64Url(source.mid(5), bytes, 76);
        }
        MarkdownImageView *view = source == u"remote" ? f.showAsked(url, QStringLiteral("Sales chart (Q3)!"))
                                                      : f.showSettled(url, QStringLiteral("Sales chart (Q3)!"));
        QVERIFY(view->hasImage());
        QCOMPARE(view->image().size(), QSize(40, 20));
        QCOMPARE(view->imageData(), std::optional(bytes));
        QCOMPARE(view->fileExtension(), extension);
        QVERIFY(!shows(view->caption()));
        QVERIFY(!shows(view->requestRow()));
        QVERIFY(shows(view->imageView()));
        QVERIFY(shows(view->copyButton()));
        QVERIFY(shows(view->saveButton()));
        QVERIFY(!shows(view->errorLabel()));
        QCOMPARE(view->copyButton()->text(), QStringLiteral("Copy image"));
        QCOMPARE(view->copyButton()->toolTip(), QStringLiteral("Copy image to clipboard"));
        QCOMPARE(view->saveButton()->text(), QStringLiteral("Save…"));
        QCOMPARE(view->saveButton()->toolTip(), QStringLiteral("Save image to a file"));
        QCOMPARE(view->imageView()->accessibleName(), QStringLiteral("Sales chart (Q3)!"));
        QCOMPARE(view->imageView()->contextMenuPolicy(), Qt::ActionsContextMenu);
        const QList<QAction *> actions = view->imageView()->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0]->text(), QStringLiteral("Copy Image"));
        QCOMPARE(actions[1]->text(), QStringLiteral("Save Image…"));
        QVERIFY(actions[0]->isEnabled() && actions[1]->isEnabled());
        if (source != u"remote")
            QCOMPARE(f.server.hits(name), 0);
    }

    // At most 480 px wide, never wider than offered, the aspect ratio kept,
    // rounded corners cut, the buttons under the image 8 px lower.
    void scalesToFit()
    {
        ImageFixture f;
        MarkdownImageView *view = f.showSettled(base64Url(QStringLiteral("image/png"), encoded(picture(), "png")));
        RoundedImage *image = view->imageView();
        QTRY_COMPARE(image->width(), RoundedImage::kMaxWidth);
        QCOMPARE(image->x(), 0);
        QCOMPARE(image->imageRect(), QRect(0, 0, 480, 240));
        QCOMPARE(view->copyButton()->parentWidget()->y(), image->geometry().bottom() + 1 + MarkdownImageView::kRowSpacing);
        // The buttons sit at the leading edge, 12 px apart, the error after them.
        QCOMPARE(view->copyButton()->x(), 0);
        QCOMPARE(view->saveButton()->x(), view->copyButton()->geometry().right() + 1 + MarkdownImageView::kButtonSpacing);
        f.fileDialogs.saveAnswers = {QStringLiteral("/nonexistent-folder/a.png")};
        QCoro::waitFor(view->saveImage());
        QTRY_VERIFY(shows(view->errorLabel()));
        QTRY_COMPARE(view->errorLabel()->x(), view->saveButton()->geometry().right() + 1 + MarkdownImageView::kButtonSpacing);
        QCOMPARE(view->errorLabel()->displayedText(), QStringLiteral("Save failed"));
        QCOMPARE(view->saveButton()->x(), view->copyButton()->geometry().right() + 1 + MarkdownImageView::kButtonSpacing);

        const QImage drawn = image->grab().toImage();
        const qreal ratio = drawn.devicePixelRatio();
        QCOMPARE(drawn.pixelColor(QPoint(60, 120) * ratio), QColor(Qt::red));
        QCOMPARE(drawn.pixelColor(QPoint(420, 120) * ratio), QColor(Qt::blue));
        QVERIFY(drawn.pixelColor(QPoint(0, 0)) != QColor(Qt::red)); // the corner is cut

        f.window.resize(300, 500);
        QTRY_COMPARE(image->width(), 300);
        QTRY_COMPARE(image->height(), 150);
    }

    // A thin strip is drawn at most kMaxHeightPerWidth times as tall as
    // wide, and the copy kept for drawing is no larger than the widget.
    void tallPictureIsCapped_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1 x 4096") << QSize(1, 4096);
        QTest::newRow("40 x 4096") << QSize(40, 4096);
        QTest::newRow("4096 x 1") << QSize(4096, 1);
    }
    void tallPictureIsCapped()
    {
        QFETCH(QSize, size);
        ImageFixture f;
        MarkdownImageView *view = f.showSettled(base64Url(QStringLiteral("image/png"), blackPng(size)));
        RoundedImage *image = view->imageView();
        // Kept no larger than it can be shown.
        const QSize box = displayBox(view->devicePixelRatioF());
        QCOMPARE(image->image().size(), size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
        QTRY_COMPARE(image->width(), RoundedImage::kMaxWidth);
        QVERIFY2(image->height() <= RoundedImage::kMaxWidth * RoundedImage::kMaxHeightPerWidth,
                 qPrintable(QString::number(image->height())));
        (void)image->grab(); // drawn once
        const QSize kept = image->drawnPixmap().deviceIndependentSize().toSize();
        QVERIFY(!kept.isEmpty());
        QVERIFY2(kept.width() <= image->width() && kept.height() <= image->height(),
                 qPrintable(QStringLiteral("%1 x %2").arg(kept.width()).arg(kept.height())));
    }

    void showsOnlyTheCaption_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("alt");
        QTest::addColumn<bool>("keepsBytes");
        const QString caption = QStringLiteral("Revenue by region");
        QTest::newRow("undecodable base64") << "data:image/png;base64,iVBORw0KGgo=x" << caption << false;
        QTest::newRow("percent-encoded data") << "data:image/png,%89PNG" << QString() << false;
        QTest::newRow("bytes that are no image") << base64Url(QStringLiteral("image/png"), "hello, world") << caption
                                                 << true;
        QTest::newRow("heic") << base64Url(QStringLiteral("image/heic"), QByteArray(64, '\x01')) << QString() << true;
        QTest::newRow("empty URL") << "" << caption << false;
        QTest::newRow("URL with spaces") << "https://example.com/a chart.png" << caption << false;
        QTest::newRow("/dev/zero") << "file:///dev/zero" << caption << false;
        QTest::newRow("private file") << QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/.ssh/id_ed25519")).toString()
                                      << QString() << false;
    }
    void showsOnlyTheCaption()
    {
        QFETCH(QString, url);
        QFETCH(QString, alt);
        QFETCH(bool, keepsBytes);
        ImageFixture f;
        MarkdownImageView *view = f.showSettled(url, alt);
        QVERIFY(!view->hasImage());
        QCOMPARE(view->imageData().has_value(), keepsBytes);
        QVERIFY(shows(view->caption()));
        QVERIFY(!shows(view->requestRow()));
        QCOMPARE(view->caption()->text(), alt.isEmpty() ? QStringLiteral("Loading image…") : alt);
        QCOMPARE(view->caption()->font().pixelSize(), 11);
        QCOMPARE(view->caption()->palette().color(QPalette::WindowText), f.theme.store.palette().textMuted);
        QVERIFY(!shows(view->imageView()));
        QVERIFY(!shows(view->copyButton()));
        QVERIFY(!shows(view->saveButton()));
        QVERIFY(!view->copyAction()->isEnabled());
        // Copy does nothing without an image.
        view->copyImage();
        QVERIFY(f.clipboard.imageWrites.isEmpty());
        QVERIFY(!view->isCopied());
    }

    // A file outside the generated-images folder, or a link out of it, is
    // never read; the one inside is.
    void readsOnlyGeneratedImages()
    {
        ImageFixture f;
        const QByteArray png = encoded(picture(), "png");
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.filePath(QStringLiteral("private.png"));
        QVERIFY(writeFileAtomically(outside, png));
        const QString link = f.state.generatedImagesDir() + QStringLiteral("/link.png");
        QVERIFY(QFile::link(outside, link));
        MarkdownImageView *inside = f.showSettled(f.generatedFile(QStringLiteral("inside.png"), png));
        MarkdownImageView *linked = f.showSettled(QUrl::fromLocalFile(link).toString());
        MarkdownImageView *direct = f.showSettled(QUrl::fromLocalFile(outside).toString());
        QVERIFY(inside->hasImage());
        QVERIFY(!linked->hasImage());
        QVERIFY(!direct->hasImage());
    }

    // A body that never ends keeps the caption while the event loop runs on,
    // and stays a caption once the transfer times out.
    void slowAndStalledRemoteImages()
    {
        ImageFixture f;
        LoopbackHttpServer::Route stalled;
        stalled.body = encoded(picture(), "png").left(30);
        stalled.neverEnds = true;
        f.server.setRoute(QStringLiteral("/stalled.png"), stalled);
        LoopbackHttpServer::Route slow;
        slow.body = encoded(picture(), "png");
        slow.spreadOver = 600ms;
        f.server.setRoute(QStringLiteral("/slow.png"), slow);

        MarkdownImageView *stalledView = f.show(f.server.url(QStringLiteral("/stalled.png")).toString());
        MarkdownImageView *slowView = f.show(f.server.url(QStringLiteral("/slow.png")).toString(), QStringLiteral("Map"));
        stalledView->loadOnRequest();
        slowView->loadOnRequest();
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(5);
        QTRY_VERIFY(ticks >= 5);
        QVERIFY(!slowView->isSettled());
        QCOMPARE(slowView->caption()->text(), QStringLiteral("Map"));
        QVERIFY(shows(slowView->caption()));
        QTRY_VERIFY_WITH_TIMEOUT(slowView->hasImage(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(stalledView->isSettled(), 20000);
        QVERIFY(!stalledView->hasImage());
        QCOMPARE(stalledView->caption()->text(), QStringLiteral("Loading image…"));
        QVERIFY(shows(stalledView->caption()));
    }

    // A remote image or drawing is not read when shown: one row names its
    // host and offers to load it. Pressing it reads the URL once, for every
    // view of it, and views made later read it from the cache.
    void remoteWaitsForTheRequest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("userInfo");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("accessibleName");
        QTest::newRow("image") << "/chart.png?q=secret" << "" << "Image from 127.0.0.1" << "Load image"
                               << "Load image from 127.0.0.1";
        QTest::newRow("user info") << "/chart.png" << "ana:hunter2@" << "Image from 127.0.0.1" << "Load image"
                                   << "Load image from 127.0.0.1";
        QTest::newRow("drawing") << "/logo.SVG" << "" << "Drawing from 127.0.0.1" << "Load drawing"
                                 << "Load drawing from 127.0.0.1";
    }
    void remoteWaitsForTheRequest()
    {
        QFETCH(QString, path);
        QFETCH(QString, userInfo);
        QFETCH(QString, text);
        QFETCH(QString, button);
        QFETCH(QString, accessibleName);
        ImageFixture f;
        LoopbackHttpServer::Route route;
        route.body = path.contains(u".SVG")
                         ? QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'/>")
                         : encoded(picture(), "png");
        f.server.setRoute(path, route);
        QString url = f.server.url(path).toString();
        url.insert(url.indexOf(u"127.0.0.1"), userInfo);

        MarkdownImageView *view = f.show(url, QStringLiteral("Chart"));
        MarkdownImageView *twin = f.show(url);
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QTest::qWait(100); // a window only to see that no request goes out
        QCOMPARE(f.server.hits(path), 0);
        for (MarkdownImageView *waiting : {view, twin}) {
            QVERIFY(waiting->isAwaitingRequest());
            QVERIFY(!waiting->isSettled());
            QVERIFY(shows(waiting->requestRow()));
            QVERIFY(!shows(waiting->caption()));
            QVERIFY(!shows(waiting->imageView()));
            QVERIFY(!shows(waiting->copyButton()));
        }
        LoadOnRequestRow *row = view->requestRow();
        QCOMPARE(row->label()->fullText(), text);
        QCOMPARE(row->label()->font().pixelSize(), 11);
        QCOMPARE(row->label()->palette().color(QPalette::WindowText), f.theme.store.palette().textMuted);
        QCOMPARE(row->toolTip(), plainTextToolTip(url));
        QCOMPARE(row->button()->text(), button);
        QCOMPARE(row->button()->accessibleName(), accessibleName);
        QVERIFY(!row->label()->fullText().contains(u"hunter2"));

        QTest::mouseClick(row->button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(view->hasImage() && twin->hasImage(), 20000);
        QCOMPARE(view->image().size(), QSize(40, 20));
        QVERIFY(!shows(view->requestRow()));
        QVERIFY(!shows(twin->requestRow()));
        QCOMPARE(f.server.hits(path), 1);

        // The bubble built again: no row, no second request.
        MarkdownImageView *again = f.showSettled(url, QStringLiteral("Chart"));
        QVERIFY(!again->isAwaitingRequest());
        QVERIFY(again->hasImage());
        QCOMPARE(f.server.hits(path), 1);
    }

    // The rule is the loader's: without one nothing waits, nothing loads.
    void remoteWithoutLoader()
    {
        ImageFixture f;
        auto *view = new MarkdownImageView(f.theme.store, {}, QStringLiteral("https://example.com/a.png"), {}, &f.window);
        f.column->addWidget(view);
        f.window.show();
        QTRY_VERIFY(view->isSettled());
        QVERIFY(!view->isAwaitingRequest());
        QVERIFY(shows(view->caption()));
    }

    // Decoding stops at what can be shown: 4,096 px on the longer side, and
    // nothing at all for a picture declaring more than 100 megapixels.
    void decodedSizes_data()
    {
        QTest::addColumn<QSize>("declared");
        QTest::addColumn<QSize>("decoded"); // invalid: not decoded
        QTest::newRow("small") << QSize(40, 20) << QSize(40, 20);
        QTest::newRow("at the side limit") << QSize(4096, 4096) << QSize(4096, 4096);
        QTest::newRow("wide") << QSize(6000, 3000) << QSize(4096, 2048);
        QTest::newRow("tall") << QSize(3000, 6000) << QSize(2048, 4096);
        QTest::newRow("a thin strip") << QSize(100000, 1) << QSize(4096, 1);
        QTest::newRow("exactly 100 megapixels") << QSize(10000, 10000) << QSize(4096, 4096);
        QTest::newRow("over 100 megapixels") << QSize(10000, 10001) << QSize();
        QTest::newRow("30,000 square") << QSize(30000, 30000) << QSize();
        QTest::newRow("largest PNG") << QSize(std::numeric_limits<int>::max(), std::numeric_limits<int>::max())
                                     << QSize();
    }
    void decodedSizes()
    {
        QFETCH(QSize, declared);
        QFETCH(QSize, decoded);
        QCOMPARE(decodedSize(declared).value_or(QSize()), decoded);
    }

    // A small file declaring 30,000 x 30,000 pixels is not decoded: no
    // gigabytes are taken (with Qt's own allocation limit off, so the view's
    // rule is what holds), the caption stays, and the view goes on with the
    // next image.
    void hugePictureIsNotDecoded()
    {
        const QByteArray png = blackPng(QSize(30000, 30000));
        QVERIFY(png.size() < 1024 * 1024);
        const int qtLimit = QImageReader::allocationLimit();
        QImageReader::setAllocationLimit(0);
        const auto restore = qScopeGuard([qtLimit] { QImageReader::setAllocationLimit(qtLimit); });
        ImageFixture f;
        const long peakBefore = peakResidentKiB();
        MarkdownImageView *view = f.showSettled(base64Url(QStringLiteral("image/png"), png), QStringLiteral("Poster"));
        QVERIFY2(peakResidentKiB() - peakBefore < 256 * 1024, "the picture was decoded");
        QVERIFY(!view->hasImage());
        QVERIFY(shows(view->caption()));
        QCOMPARE(view->caption()->text(), QStringLiteral("Poster"));
        QCOMPARE(view->imageData(), std::optional(png));
        QCOMPARE(f.loader->decoder()->helpersStarted(), 0u); // refused on its header
        // Under the limit, the same kind of file is read and shown.
        MarkdownImageView *next = f.showSettled(base64Url(QStringLiteral("image/png"), blackPng(QSize(300, 200))));
        QCOMPARE(next->image().size(), QSize(300, 200));
    }

    // A large picture is kept at the size it is shown; Save still writes the
    // bytes as loaded.
    void largePictureIsScaled()
    {
        QImage large(6000, 3000, QImage::Format_Grayscale8);
        large.fill(128);
        const QByteArray png = encoded(large, "png");
        ImageFixture f;
        MarkdownImageView *view = f.showSettled(f.generatedFile(QStringLiteral("large.png"), png));
        const QSize box = displayBox(view->devicePixelRatioF());
        QCOMPARE(view->image().size(), QSize(box.width(), box.width() / 2));
        QTemporaryDir folder;
        f.fileDialogs.saveAnswers = {folder.filePath(QStringLiteral("large.png"))};
        QCoro::waitFor(view->saveImage());
        const Result<QByteArray> written = readWholeFile(folder.filePath(QStringLiteral("large.png")));
        QVERIFY(written.ok());
        QCOMPARE(*written, png);
    }

    // An SVG drawing (behind any name or MIME type) that names a local file
    // shows the caption and opens nothing: not the FIFO, which would hang its
    // reader, and not the window's event loop, also when the bubble is built
    // again from the cache.
    void svgNamingAFifoStaysInert_data()
    {
        QTest::addColumn<QString>("source");
        // The FIFO as the drawing names it: by path and file URL, or by a
        // name Qt's reader opens in the working folder.
        QTest::addColumn<QString>("reference");
        QTest::newRow("data: picture declared PNG") << QStringLiteral("data:image/png") << QStringLiteral("path");
        QTest::newRow("data: picture declared SVG") << QStringLiteral("data:image/svg+xml") << QStringLiteral("path");
        QTest::newRow("generated file") << QStringLiteral("file") << QStringLiteral("path");
        QTest::newRow("#name on <image>") << QStringLiteral("data:image/svg+xml") << QStringLiteral("#x");
        QTest::newRow("DATA: on <image>") << QStringLiteral("data:image/svg+xml")
                                          << QStringLiteral("DATA:image/png;base64,AAAA");
    }
    void svgNamingAFifoStaysInert()
    {
        QFETCH(QString, source);
        QFETCH(QString, reference);
        const test::Watchdog watchdog(60s, "the FIFO picture");
        QTemporaryDir folder;
        const bool byPath = reference == u"path";
        const QString fifo = folder.filePath(byPath ? QStringLiteral("pipe") : reference);
        QVERIFY(QDir().mkpath(QFileInfo(fifo).path()));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString working = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder.path()));
        const auto restore = qScopeGuard([working] { QDir::setCurrent(working); });
        const QString images = byPath ? QStringLiteral("<image width=\"40\" height=\"20\" xlink:href=\"%1\"/>"
                                                       "<image width=\"40\" height=\"20\" href=\"%2\"/>")
                                            .arg(fifo, QUrl::fromLocalFile(fifo).toString())
                                      : QStringLiteral("<image width=\"40\" height=\"20\" xlink:href=\"%1\"/>").arg(reference);
        const QByteArray drawing = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                                  "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"40\" height=\"20\">"
                                                  "%1</svg>")
                                       .arg(images)
                                       .toUtf8();
        ImageFixture f;
        const QString url = source == u"file" ? f.generatedFile(QStringLiteral("chart.png"), drawing)
                                              : base64Url(source.mid(5), drawing);
        for (int build = 0; build < 2; ++build) {
            MarkdownImageView *view = f.show(url, QStringLiteral("Chart"));
            // A stuck reader never returns; a busy machine is late by less.
            QVERIFY2(timerLatenessMs() < 2000, "the event loop stalled");
            ImageFixture::settle(view);
            QVERIFY(!view->hasImage());
            QVERIFY(shows(view->caption()));
            QCOMPARE(view->caption()->text(), QStringLiteral("Chart"));
            QVERIFY(fifoUnread(fifo));
            delete view;
        }
    }

    // A view made again for a picture (a reopened session) shows it inside
    // its first show, from the cache of decoded pictures, without a decode;
    // Save still has the bytes as they came.
    void reopenedViewShowsFromTheCache_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("generated PNG") << "file" << encoded(picture(), "png");
        QTest::newRow("generated 2,000 x 1,000 PNG") << "file" << blackPng(QSize(2000, 1000));
        QTest::newRow("generated JPEG") << "file" << encoded(picture(), "jpeg");
        QTest::newRow("generated GIF") << "file" << gifPicture();
        QTest::newRow("data: SVG") << "data:image/svg+xml"
                                   << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>");
        QTest::newRow("data: PNG") << "data:image/png" << encoded(picture(), "png");
        QTest::newRow("generated PNG declaring 1 x 1, ten 8 MB zTXt chunks") << "file" << hostile::pngWithTextChunks(10);
    }
    void reopenedViewShowsFromTheCache()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, bytes);
        ImageFixture f;
        const QString url = source == u"file" ? f.generatedFile(QStringLiteral("picture.png"), bytes)
                                              : base64Url(source.mid(5), bytes);
        MarkdownImageView *first = f.showSettled(url);
        QVERIFY(first->hasImage());
        const quint64 decodes = f.loader->decoder()->decodesStarted();
        delete first;
        MarkdownImageView *again = f.show(url);
        again->show();
        QVERIFY(again->isSettled());
        QVERIFY(again->hasImage());
        QCOMPARE(f.loader->decoder()->decodesStarted(), decodes);
        QTRY_COMPARE(again->imageData(), std::optional(bytes));
        QCOMPARE(f.loader->decoder()->decodesStarted(), decodes);
    }

    // Each hostile picture ends in its helper: the caption shows within
    // the wall-clock limit, this process's memory stays where it was, the
    // event loop keeps turning, and an ordinary picture after them shows.
    void hostilePicturesShowTheirCaption_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("killed"); // the helper killed from outside
        QTest::newRow("8 MB GIF declaring 100 x 100") << hostile::gifOfLongCodes() << false;
        QTest::newRow("150 KB SVG, deep tree, 1,000 style rules") << hostile::svgOfDeepStyles() << false;
        QTest::newRow("truncated PNG") << encoded(QImage(2000, 1000, QImage::Format_RGB32), "png").left(400) << false;
        QTest::newRow("helper killed") << hostile::svgOfDeepStyles() << true;
    }
    void hostilePicturesShowTheirCaption()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, killed);
        ImageFixture f(killed ? 10min : 3s);
        const long peakBefore = peakResidentKiB();
        MarkdownImageView *view = f.show(base64Url(QStringLiteral("image/png"), bytes), QStringLiteral("Chart"));
        if (killed) {
            QTRY_COMPARE(f.loader->decoder()->decodesStarted(), 1u);
            QCOMPARE(::kill(pid_t(f.loader->decoder()->helperProcessIds().constFirst()), SIGKILL), 0);
        }
        QVERIFY2(timerLatenessMs() < 2000, "the event loop stalled");
        QTRY_VERIFY_WITH_TIMEOUT(view->isSettled(), 20000);
        QVERIFY(!view->hasImage());
        QVERIFY(shows(view->caption()));
        QCOMPARE(view->caption()->text(), QStringLiteral("Chart"));
        QVERIFY2(peakResidentKiB() - peakBefore < 128 * 1024, "the picture was decoded in this process");
        MarkdownImageView *next = f.showSettled(base64Url(QStringLiteral("image/png"), encoded(picture(), "png")));
        QCOMPARE(next->image().size(), QSize(40, 20));
    }

    // A costly picture: the view returns from its first show before the
    // helper answers and the event loop turns until the caption settles.
    // Shown again (a reopened session) after it took its helper to the
    // wall-clock limit, it shows its caption at once, without a helper.
    void spentPictureShowsItsCaptionAtOnce_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("drawing past the wall-clock limit") << "image/svg+xml" << hostile::svgOfDeepStyles();
        QTest::newRow("GIF past the wall-clock limit") << "image/gif" << hostile::gifOfLongCodes();
    }
    void spentPictureShowsItsCaptionAtOnce()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        ImageFixture f(2s);
        const QString url = base64Url(type, bytes);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(10ms);
        MarkdownImageView *view = f.show(url, QStringLiteral("Chart"));
        QVERIFY(!view->isSettled());
        QSignalSpy settled(view, &MarkdownImageView::settled);
        int ticksAtSettle = -1;
        connect(view, &MarkdownImageView::settled, [&] { ticksAtSettle = ticks; });
        QVERIFY(settled.wait(30000));
        QVERIFY2(ticksAtSettle > 0, "the event loop waited for the helper");
        QVERIFY(!view->hasImage());
        QCOMPARE(f.loader->decoder()->decodesStarted(), 1u);
        QVERIFY(f.loader->decoder()->spentItsLimits(url));
        delete view;
        MarkdownImageView *again = f.show(url, QStringLiteral("Chart"));
        again->show();
        QVERIFY(again->isSettled());
        QVERIFY(!again->hasImage());
        QVERIFY(shows(again->caption()));
        QCOMPARE(again->caption()->text(), QStringLiteral("Chart"));
        // No helper later either, and other pictures still decode.
        MarkdownImageView *next = f.showSettled(base64Url(QStringLiteral("image/png"), encoded(picture(), "png")));
        QCOMPARE(next->image().size(), QSize(40, 20));
        QCOMPARE(f.loader->decoder()->decodesStarted(), 2u);
    }

    // The program ends while helpers decode: the end waits for none of them,
    // none is left running, and the program's exit status is its own. Run in
    // a child of this test, which prints its helpers' process ids.
    void quitDoesNotWaitOnDecoders_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("passing program") << false;
        QTest::newRow("failing program") << true;
    }
    void quitDoesNotWaitOnDecoders()
    {
        QFETCH(bool, failing);
        if (qEnvironmentVariableIsSet("QELT_BUSY_DECODERS_CHILD")) {
            ImageFixture f(10min);
            // Drawings hold all helpers but one; costly GIFs hold that one.
            for (int i = 0; i < 2; ++i) {
                f.show(base64Url(QStringLiteral("image/svg+xml"), hostile::svgOfDeepStyles(1000, 400 + i)));
                f.show(base64Url(QStringLiteral("image/gif"), hostile::gifOfLongCodes(8'000'000 + i)));
            }
            QTRY_COMPARE_WITH_TIMEOUT(f.loader->decoder()->decodesStarted(), 3u, 20000);
            for (const qint64 id : f.loader->decoder()->helperProcessIds())
                std::printf("helper %lld\n", id);
            std::fflush(stdout);
            if (failing)
                QFAIL("the child fails on purpose");
            return;
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QELT_BUSY_DECODERS_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("quitDoesNotWaitOnDecoders:") + QString::fromUtf8(QTest::currentDataTag())});
        const auto stop = qScopeGuard([&child] {
            if (child.state() != QProcess::NotRunning) {
                child.kill();
                child.waitForFinished();
            }
        });
        // The helpers' limit is ten minutes: waited for, they would hold it.
        QVERIFY2(child.waitForFinished(60000), "the program waited on its decoders");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // QTest's status is the number of failed tests.
        QCOMPARE(child.exitCode(), failing ? 1 : 0);
        const QByteArray output = child.readAllStandardOutput();
        const QByteArray verdict = failing ? "FAIL!  : TestMarkdownImage::quitDoesNotWaitOnDecoders("
                                           : "PASS   : TestMarkdownImage::quitDoesNotWaitOnDecoders(";
        QVERIFY2(output.contains(verdict), "the child's test did not end as it should");
        int helpers = 0;
        for (const QByteArray &line : output.split('\n')) {
            if (!line.startsWith("helper "))
                continue;
            ++helpers;
            const QString proc = QStringLiteral("/proc/") + QString::fromLatin1(line.mid(7));
            QTRY_VERIFY2(!QFileInfo::exists(proc), qPrintable(proc));
        }
        QCOMPARE(helpers, 3);
    }

    void copyPutsPngOnTheClipboard_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("sameBytes");
        const QByteArray png = encoded(picture(), "png");
        QTest::newRow("png: the loaded bytes") << png << true;
        QTest::newRow("jpeg: converted") << encoded(picture(), "jpeg") << false;
        QTest::newRow("gif: converted") << gifPicture() << false;
    }
    void copyPutsPngOnTheClipboard()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, sameBytes);
        ImageFixture f;
        MarkdownImageView *view = f.showSettled(base64Url(QStringLiteral("image/jpeg"), bytes));
        QVERIFY(view->hasImage());
        view->copyButton()->click();
        QCOMPARE(f.clipboard.imageWrites.size(), 1);
        const QByteArray copied = f.clipboard.imageWrites.first();
        QVERIFY(startsWithPngSignature(copied));
        QCOMPARE(f.clipboard.pngImage(), copied); // a real PNG: the fake keeps only decodable ones
        if (sameBytes)
            QCOMPARE(copied, bytes);
        const QImage pasted = QImage::fromData(copied, "PNG");
        QCOMPARE(pasted.size(), QSize(40, 20));
        QVERIFY(view->isCopied());
        QCOMPARE(view->copyButton()->text(), QStringLiteral("Copied"));
        QCOMPARE(view->copyButton()->accessibleName(), QStringLiteral("Copied"));
        QTRY_COMPARE_WITH_TIMEOUT(view->copyButton()->text(), QStringLiteral("Copy image"), 10000);
        QVERIFY(!view->isCopied());

        view->copyAction()->trigger();
        QCOMPARE(f.clipboard.imageWrites.size(), 2);
        QVERIFY(view->isCopied());
    }

    // A copy clears the save error; a new URL loads again and clears both.
    void copyAndReloadClearState()
    {
        ImageFixture f;
        const QByteArray png = encoded(picture(), "png");
        MarkdownImageView *view = f.showSettled(base64Url(QStringLiteral("image/png"), png));
        f.fileDialogs.saveAnswers = {QStringLiteral("/nonexistent-folder/a.png")};
        QCoro::waitFor(view->saveImage());
        QCOMPARE(view->saveError(), std::optional(QStringLiteral("Save failed")));
        view->copyImage();
        QCOMPARE(view->saveError(), std::nullopt);
        QVERIFY(!shows(view->errorLabel()));
        QVERIFY(view->isCopied());

        const QImage other = picture().scaled(10, 10);
        view->setUrlString(f.generatedFile(QStringLiteral("other.png"), encoded(other, "png")));
        QTRY_COMPARE(view->image().size(), QSize(10, 10));
        QVERIFY(!view->isCopied());
        QCOMPARE(view->copyButton()->text(), QStringLiteral("Copy image"));
        view->setUrlString(QStringLiteral("data:image/png;base64,@@"));
        QTRY_VERIFY(!view->hasImage());
        QVERIFY(shows(view->caption()));
    }

    void saveWritesTheLoadedBytes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("alt");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mimeType");
        QTest::newRow("png") << "image/png" << encoded(picture(), "png") << "Sales chart (Q3)!" << "Sales-chart-Q3.png"
                             << "image/png";
        QTest::newRow("JPEG, no alt text") << "image/JPEG" << encoded(picture(), "jpeg") << "" << "qelt-image.jpg"
                                           << "image/jpeg";
        QTest::newRow("webp") << "image/webp" << encoded(picture(), "webp") << "Кот" << QString::fromUtf8("Кот.webp")
                              << "image/webp";
    }
    void saveWritesTheLoadedBytes()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, alt);
        QFETCH(QString, name);
        QFETCH(QString, mimeType);
        ImageFixture f;
        MarkdownImageView *view = f.showSettled(base64Url(type, bytes), alt);
        QCOMPARE(view->imageView()->accessibleName(), alt.isEmpty() ? QStringLiteral("Generated image") : alt);
        QTemporaryDir folder;
        const QString target = folder.filePath(name);
        f.fileDialogs.saveAnswers = {target};
        view->saveButton()->click();
        QTRY_COMPARE(f.fileDialogs.saveRequests.size(), 1);
        const FakeFileDialogs::SaveRequest request = f.fileDialogs.saveRequests.first();
        QCOMPARE(request.title, QStringLiteral("Save Image"));
        QCOMPARE(request.message, QStringLiteral("Choose where to save the generated image."));
        QCOMPARE(request.suggestedName, name);
        QCOMPARE(request.mimeTypes, QStringList{mimeType});
        QTRY_VERIFY(QFile::exists(target));
        const Result<QByteArray> written = readWholeFile(target);
        QVERIFY(written.ok());
        QCOMPARE(*written, bytes);
        QCOMPARE(view->saveError(), std::nullopt);

        // Through the context menu as well.
        f.fileDialogs.saveAnswers = {folder.filePath(QStringLiteral("again"))};
        view->saveAction()->trigger();
        QTRY_VERIFY(QFile::exists(folder.filePath(QStringLiteral("again"))));
    }

    // "Load image" approves one origin: a redirect to another host shows the
    // caption without that host hearing of it; one on the same origin loads.
    void redirectsStayOnTheApprovedOrigin()
    {
        ImageFixture f;
        LoopbackHttpServer other;
        LoopbackHttpServer::Route picture;
        picture.body = encoded(::picture(), "png");
        other.setRoute(QStringLiteral("/elsewhere.png"), picture);
        f.server.setRoute(QStringLiteral("/here.png"), picture);
        LoopbackHttpServer::Route away;
        away.status = 302;
        away.headers = {{"Location", other.url(QStringLiteral("/elsewhere.png")).toEncoded()}};
        f.server.setRoute(QStringLiteral("/away.png"), away);
        LoopbackHttpServer::Route near;
        near.status = 301;
        near.headers = {{"Location", "/here.png"}};
        f.server.setRoute(QStringLiteral("/near.png"), near);

        MarkdownImageView *redirected = f.showAsked(f.server.url(QStringLiteral("/away.png")).toString(),
                                                    QStringLiteral("Chart"));
        QVERIFY(!redirected->hasImage());
        QVERIFY(shows(redirected->caption()));
        QCOMPARE(redirected->caption()->text(), QStringLiteral("Chart"));
        QCOMPARE(f.server.hits(QStringLiteral("/away.png")), 1);
        QCOMPARE(other.connections(), 0);

        MarkdownImageView *sameOrigin = f.show(f.server.url(QStringLiteral("/near.png")).toString());
        sameOrigin->show(); // shown now, not when the layout gets to it
        QVERIFY(sameOrigin->isAwaitingRequest());
        sameOrigin->requestRow()->button()->click();
        ImageFixture::settle(sameOrigin);
        QCOMPARE(sameOrigin->image().size(), QSize(40, 20));
        QCOMPARE(f.server.hits(QStringLiteral("/here.png")), 1);
    }

    // The name Save proposes takes its extension from what the bytes are,
    // never from the URL: a picture fetched as "….desktop" saves as PNG.
    void saveProposesTheDecodedFormat()
    {
        ImageFixture f;
        const QByteArray png = encoded(picture(), "png");
        LoopbackHttpServer::Route route;
        route.body = png;
        f.server.setRoute(QStringLiteral("/files/Alt.desktop"), route);
        MarkdownImageView *view = f.showAsked(f.server.url(QStringLiteral("/files/Alt.desktop")).toString(),
                                              QStringLiteral("Alt"));
        QVERIFY(view->hasImage());
        f.fileDialogs.saveAnswers = {QString()};
        view->saveButton()->click();
        QTRY_COMPARE(f.fileDialogs.saveRequests.size(), 1);
        QCOMPARE(f.fileDialogs.saveRequests.first().suggestedName, QStringLiteral("Alt.png"));
        QCOMPARE(f.fileDialogs.saveRequests.first().mimeTypes, QStringList{QStringLiteral("image/png")});
    }

    void saveFailures_data()
    {
        QTest::addColumn<QString>("where"); // read-only, proc, missing, folder, cancel
        QTest::addColumn<QString>("error");
        QTest::newRow("read-only folder") << "read-only" << "Save failed";
        // Where not even root may create a file.
        QTest::newRow("kernel folder") << "proc" << "Save failed";
        QTest::newRow("missing folder") << "missing" << "Save failed";
        QTest::newRow("a folder at the path") << "folder" << "Save failed";
        QTest::newRow("cancelled") << "cancel" << "";
    }
    void saveFailures()
    {
        QFETCH(QString, where);
        QFETCH(QString, error);
        ImageFixture f;
        MarkdownImageView *view = f.showSettled(base64Url(QStringLiteral("image/png"), encoded(picture(), "png")));
        QTemporaryDir folder;
        if (where == u"read-only") {
            QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner));
            if (::access(QFile::encodeName(folder.path()).constData(), W_OK) == 0)
                QSKIP("this user writes into read-only folders");
            f.fileDialogs.saveAnswers = {folder.filePath(QStringLiteral("chart.png"))};
        } else if (where == u"proc") {
            f.fileDialogs.saveAnswers = {QStringLiteral("/proc/chart.png")};
        } else if (where == u"missing") {
            f.fileDialogs.saveAnswers = {folder.filePath(QStringLiteral("no/such/chart.png"))};
        } else if (where == u"folder") {
            QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("chart.png")));
            f.fileDialogs.saveAnswers = {folder.filePath(QStringLiteral("chart.png"))};
        }
        QCoro::waitFor(view->saveImage());
        QCOMPARE(f.fileDialogs.saveRequests.size(), 1);
        QCOMPARE(view->saveError().value_or(QString()), error);
        QCOMPARE(shows(view->errorLabel()), !error.isEmpty());
        if (!error.isEmpty()) {
            QCOMPARE(view->errorLabel()->fullText(), error);
            QCOMPARE(view->errorLabel()->palette().color(QPalette::WindowText), f.theme.store.palette().danger);
        }
        (void)QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Nothing to export: an error, and no dialog.
    void saveWithoutAnImage()
    {
        ImageFixture f;
        MarkdownImageView *view = f.showSettled(QStringLiteral("data:image/png;base64,"));
        QCOMPARE(view->exportData(), std::nullopt);
        QCoro::waitFor(view->saveImage());
        QCOMPARE(view->saveError(), std::optional(QStringLiteral("Could not export image")));
        QVERIFY(f.fileDialogs.saveRequests.isEmpty());
    }

    // Colours follow the theme: noir, then sand.
    void followsTheTheme()
    {
        ImageFixture f;
        MarkdownImageView *view = f.showSettled(base64Url(QStringLiteral("image/png"), encoded(picture(), "png")));
        f.fileDialogs.saveAnswers = {QStringLiteral("/nonexistent-folder/a.png")};
        QCoro::waitFor(view->saveImage());
        QVERIFY(f.theme.store.setOption(AppThemeOption::sand));
        QTRY_COMPARE(view->errorLabel()->palette().color(QPalette::WindowText), f.theme.store.palette().danger);
        QTRY_COMPARE(view->copyButton()->palette().color(QPalette::ButtonText), f.theme.store.palette().textMuted);

        MarkdownImageView *remote = f.show(QStringLiteral("https://example.com/a.png"));
        QTRY_VERIFY(remote->isAwaitingRequest());
        QVERIFY(f.theme.store.setOption(AppThemeOption::light));
        QTRY_COMPARE(remote->requestRow()->label()->palette().color(QPalette::WindowText),
                     f.theme.store.palette().textMuted);
        QTRY_COMPARE(remote->requestRow()->button()->palette().color(QPalette::ButtonText),
                     f.theme.store.palette().accent);
    }
};

QTEST_MAIN(TestMarkdownImage)
#include "tst_markdownimage.moc"
