// The diagram views with their pages drawn by the real helper program,
// offscreen: what the pages report, when they are drawn again, what they
// may reach, what their budget stops, and the views around them.
#include "models/rules/SessionCacheFile.h"
#include "support/BusyCores.h"
#include "support/LoopbackHttpServer.h"
#include "support/PictureRows.h"
#include "support/gui/AppFixture.h"
#include "support/ThemeFixture.h"
#include "support/Watchdog.h"
#include "support/gui/FakeClipboard.h"
#include "views/chat/diagrams/ASCIIArtView.h"
#include "views/chat/diagrams/DiagramChrome.h"
#include "views/chat/diagrams/DiagramHeights.h"
#include "views/chat/diagrams/DiagramLiveViews.h"
#include "views/chat/diagrams/DiagramRenderer.h"
#include "views/chat/diagrams/DiagramPictureView.h"
#include "views/chat/diagrams/MermaidDiagramView.h"
#include "views/chat/diagrams/SVGDiagramView.h"
#include "webdiagram/DiagramWebRoot.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/TranscriptFixture.h"

#include <QLabel>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QToolButton>
#include <QElapsedTimer>
#include <QHash>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

#include <memory>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qelt;
using namespace qelt::test;

Q_DECLARE_METATYPE(qelt::DiagramPictureView::Kind)

namespace {

// A cold start of the helper's engine on a busy machine takes its time.
constexpr int kLoadTimeoutMs = 60000;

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

QStringList stagingFolders(const QString &root)
{
    return QDir(root).entryList({QStringLiteral("qelt-diagram-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// An SVG drawing `height` pixels tall.
QString drawing(int height, const QString &inside = {})
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"%1\">"
                          "<rect width=\"200\" height=\"%1\" fill=\"#4a8\"/>%2</svg>")
        .arg(height)
        .arg(inside);
}

// The drawing's green shows in the picture at `point` (logical pixels).
bool greenAt(const QImage &picture, QPointF point)
{
    if (picture.isNull())
        return false;
    const QPoint at = (point * picture.devicePixelRatio()).toPoint();
    return picture.rect().contains(at) && QColor(picture.pixel(at)) == QColor(0x44, 0xaa, 0x88);
}

// A web root whose library never returns: its page never reports.
void writeHangingRoot(const QTemporaryDir &root)
{
    const QString library = root.filePath(QString::fromLatin1(kMermaidLibraryPath));
    QVERIFY(QDir().mkpath(QFileInfo(library).path()));
    QFile file(library);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("for (;;) {}\n");
}

// `pid` and every process below it.
QList<qint64> processTree(qint64 pid)
{
    QHash<qint64, QList<qint64>> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 id = entry.toLongLong(&numeric);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!numeric || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        children[fields.value(1).toLongLong()].append(id);
    }
    QList<qint64> tree{pid};
    for (qsizetype i = 0; i < tree.size(); ++i)
        tree += children.value(tree.at(i));
    return tree;
}

// One of the engine's renderers, however it was started (by the helper
// itself, or forked by a zygote). The engine may rewrite its command line
// as one line.
bool isRenderer(qint64 pid)
{
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!commandLine.open(QIODevice::ReadOnly))
        return false;
    return commandLine.readAll().replace('\0', ' ').split(' ').contains("--type=renderer");
}

// Gone, or a zombie nobody has reaped yet.
bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// The live processes of the process group `group`.
QList<qint64> groupMembers(qint64 group)
{
    QList<qint64> members;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 id = entry.toLongLong(&numeric);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!numeric || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.value(2).toLongLong() == group && fields.value(0) != "Z")
            members.append(id);
    }
    return members;
}

// The pipes `pid` holds open ("pipe:[inode]").
QSet<QString> pipesOf(qint64 pid)
{
    QSet<QString> pipes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray link = QFile::encodeName(fds.filePath(fd));
        char target[256] = {};
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && QByteArray(target, int(n)).startsWith("pipe:"))
            pipes.insert(QString::fromLatin1(target, int(n)));
    }
    return pipes;
}

QString linkOf(qint64 pid, int fd)
{
    const QByteArray link = QFile::encodeName(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd));
    char target[256] = {};
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    return n > 0 ? QString::fromLatin1(target, int(n)) : QString();
}

// A web root whose library answers nothing and does nothing: its pages never report.
void writeQuietRoot(const QTemporaryDir &root)
{
    const QString library = root.filePath(QString::fromLatin1(kMermaidLibraryPath));
    QVERIFY(QDir().mkpath(QFileInfo(library).path()));
    QFile file(library);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("window.mermaid = { initialize: function () {}, render: function () { return new Promise(function () {}); } };\n");
}

} // namespace

class TestDiagramViews : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temp;
    QTemporaryDir m_emptyWebRoot;
    QString m_temporaryFolder;

    // The helpers read their environment once, at their start.
    static void restartHelpers() { DiagramRenderer::shared().stopAll(); }
    // Helpers started from now on load a library that never returns.
    static void useHangingRoot(const QTemporaryDir &root)
    {
        writeHangingRoot(root);
        qputenv("QELT_WEB_ROOT", root.path().toUtf8());
        restartHelpers();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        QVERIFY(m_emptyWebRoot.isValid());
        // The helpers' staging folders land here, where the test can count them.
        m_temporaryFolder = m_temp.path() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(m_temporaryFolder));
        qputenv("TMPDIR", m_temporaryFolder.toUtf8());
    }

    void init()
    {
        // Each test sees its pages drawn, not kept from an earlier one.
        DiagramRenderer::shared().forgetPictures();
        // A test that failed midway may have left its small bounds behind:
        // the helpers take them at their start.
        if (DiagramRenderer::shared().limits().rendererMemory != DiagramRenderer::Limits{}.rendererMemory) {
            DiagramRenderer::shared().setLimits({});
            restartHelpers();
        }
        if (qEnvironmentVariableIsSet("QELT_WEB_ROOT")) {
            qunsetenv("QELT_WEB_ROOT");
            restartHelpers();
        }
    }

    // The app never loads the web engine, and nothing on its stderr speaks
    // of OpenGL contexts when the first diagram draws.
    void firstDiagramLeavesTheAppWithoutTheEngine()
    {
        static QStringList messages;
        messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            messages.append(text);
        });
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        DiagramPictureView view(160);
        view.resize(400, 300);
        view.setPage(DiagramPictureView::Kind::svg, drawing(120), true);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(!view.picture().isNull(), kLoadTimeoutMs);
        for (const QString &message : std::as_const(messages))
            QVERIFY2(!message.contains(QStringLiteral("OpenGL")) && !message.contains(QStringLiteral("AA_Share")),
                     qPrintable(message));
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(!mapped.contains("libQt6WebEngine"));
        QVERIFY(!DiagramRenderer::shared().helperProcessIds().isEmpty());
        QVERIFY(!DiagramRenderer::shared().helperProcessIds().contains(QCoreApplication::applicationPid()));
    }

    // A web root without the library: the page's last error reaches the view.
    void missingLibraryReportsItsError()
    {
        qputenv("QELT_WEB_ROOT", m_emptyWebRoot.path().toUtf8());
        restartHelpers();
        ThemeFixture theme;
        MermaidDiagramView view(theme.store, QStringLiteral("graph TD\nA-->B"));
        view.resize(600, 400);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(view.webView()->errorText(), QStringLiteral("Mermaid library did not load."),
                                  kLoadTimeoutMs);
        QCOMPARE(view.errorLabel()->text(), QStringLiteral("Mermaid library did not load."));
        QVERIFY(view.errorLabel()->isVisible());
        QCOMPARE(view.errorLabel()->pos(), QPoint(8, 8));
        QCOMPARE(view.webView()->reportedHeight(), 80.0);
        QCOMPARE(view.diagramArea()->height(), 120);
        // The page itself shows its error block, drawn.
        QVERIFY(!view.webView()->picture().isNull());
    }

    // The page's reported height, through the helper, raised to 80 and
    // lowered to 900; the picture is the page at that height.
    void heights_data()
    {
        QTest::addColumn<int>("drawingHeight");
        QTest::addColumn<double>("height");
        QTest::newRow("low height raised") << 20 << 80.0;
        QTest::newRow("kept") << 300 << 332.0;
        QTest::newRow("high height lowered") << 5000 << 900.0;
    }
    void heights()
    {
        QFETCH(int, drawingHeight);
        QFETCH(double, height);
        DiagramPictureView view(160);
        view.resize(400, 700);
        view.setPage(DiagramPictureView::Kind::svg, drawing(drawingHeight), true);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(!view.picture().isNull(), kLoadTimeoutMs);
        QCOMPARE(view.reportedHeight(), height);
        QCOMPARE(view.errorText(), QString());
        const QImage picture = view.picture();
        QCOMPARE(picture.deviceIndependentSize().toSize(), QSize(400, int(height)));
        QVERIFY(greenAt(picture, QPointF(200, 8 + std::min(drawingHeight, 60) / 2.0)));
    }

    // Drawn only for a new page; the other colours draw again and clear the
    // error.
    void drawsOnlyOnNewPage()
    {
        auto view = std::make_unique<DiagramPictureView>(160);
        QSignalSpy loads(view.get(), &DiagramPictureView::pageLoadStarted);
        QSignalSpy pictures(view.get(), &DiagramPictureView::pictureChanged);
        view->resize(400, 300);
        view->setPage(DiagramPictureView::Kind::svg, drawing(120), true);
        view->show();
        QTRY_COMPARE_WITH_TIMEOUT(pictures.size(), 1, kLoadTimeoutMs);
        QCOMPARE(view->reportedHeight(), 152.0);
        QCOMPARE(loads.size(), 1);
        QCOMPARE(QColor(view->picture().pixel(2, 2)), QColor(0x1a, 0x1a, 0x1a));

        view->setPage(DiagramPictureView::Kind::svg, drawing(120), true);
        QCOMPARE(loads.size(), 1);

        view->setPage(DiagramPictureView::Kind::mermaid, QStringLiteral("not a diagram"), true);
        QTRY_VERIFY_WITH_TIMEOUT(view->errorText().startsWith(QStringLiteral("Mermaid render failed: ")), kLoadTimeoutMs);
        view->setPage(DiagramPictureView::Kind::svg, drawing(120), false);
        QCOMPARE(view->errorText(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(pictures.size(), 3, kLoadTimeoutMs);
        QCOMPARE(QColor(view->picture().pixel(2, 2)), QColor(Qt::white));
        QCOMPARE(loads.size(), 3);
        // A wider view is drawn again at its width.
        view->resize(500, 300);
        QTRY_COMPARE_WITH_TIMEOUT(pictures.size(), 4, kLoadTimeoutMs);
        QCOMPARE(view->picture().deviceIndependentSize().width(), 500.0);
    }

    // Markup that slipped through the parser's clean-up can neither run
    // script nor take the page elsewhere, and a link in a drawing goes
    // nowhere when clicked: the view shows a picture.
    void markupStaysInert_data()
    {
        QTest::addColumn<QString>("inside");
        QTest::addColumn<bool>("click");
        QTest::newRow("iframe srcdoc script")
            << QStringLiteral("<foreignObject width=\"200\" height=\"100\"><iframe srcdoc=\"&lt;script&gt;"
                              "parent.qeltDiagram.postMessage({height: 777, error: 'from the frame'})"
                              "&lt;/script&gt;\"></iframe></foreignObject>")
            << false;
        QTest::newRow("meta refresh") << QStringLiteral("<foreignObject width=\"200\" height=\"100\">"
                                                        "<meta http-equiv=\"refresh\" content=\"0; url=%1\">"
                                                        "</foreignObject>")
                                      << false;
        QTest::newRow("link clicked")
            << QStringLiteral("<foreignObject width=\"200\" height=\"120\"><a href=\"%1\" style=\"display: block; "
                              "width: 200px; height: 120px\">go</a></foreignObject>")
            << true;
    }
    void markupStaysInert()
    {
        QFETCH(QString, inside);
        QFETCH(bool, click);
        LoopbackHttpServer server;
        DiagramPictureView view(160);
        QSignalSpy loads(&view, &DiagramPictureView::pageLoadStarted);
        view.resize(400, 300);
        view.setPage(DiagramPictureView::Kind::svg, drawing(120, inside.arg(server.url(QStringLiteral("/elsewhere")).toString())),
                     true);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(!view.picture().isNull(), kLoadTimeoutMs);
        QCOMPARE(view.reportedHeight(), 152.0);
        QCOMPARE(view.errorText(), QString());
        if (click) {
            QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 60));
            QTest::qWait(500);
        }
        QCOMPARE(loads.size(), 1);
        QCOMPARE(view.reportedHeight(), 152.0);
        QCOMPARE(server.connections(), 0);
    }

    // A page whose source reaches for another host or a local file, by
    // picture, style sheet, script or frame, still draws its diagram, and
    // neither the loopback server nor the FIFO hears from it.
    void hostilePagesReachNothing_data()
    {
        QTest::addColumn<DiagramPictureView::Kind>("kind");
        QTest::newRow("svg") << DiagramPictureView::Kind::svg;
        QTest::newRow("mermaid") << DiagramPictureView::Kind::mermaid;
    }
    void hostilePagesReachNothing()
    {
        QFETCH(DiagramPictureView::Kind, kind);
        const Watchdog watchdog(std::chrono::seconds(4 * kLoadTimeoutMs / 1000), "the hostile page");
        LoopbackHttpServer server;
        QTemporaryDir folder;
        const QString fifo = folder.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString fifoUrl = QUrl::fromLocalFile(fifo).toString();
        const QString remote = server.url(QStringLiteral("/x")).toString();
        const QString reaches =
            QStringLiteral("<img src=\"%1/img.png\"><img src=\"%2\"><iframe src=\"%2\"></iframe>"
                           "<div style=\"background: url(%1/div.png); width: 10px; height: 10px\"></div>"
                           "<style>@import url(%1/import.css); body { background-image: url(%1/body.png) }</style>"
                           "<script>fetch('%1/fetch'); fetch('%2'); new Image().src = '%1/script.png';</script>")
                .arg(remote, fifoUrl);
        const QString source =
            kind == DiagramPictureView::Kind::svg
                ? drawing(120, QStringLiteral("<image width=\"10\" height=\"10\" href=\"%1/image.png\"/>"
                                              "<image width=\"10\" height=\"10\" href=\"%2\"/>"
                                              "<foreignObject width=\"200\" height=\"100\">%3</foreignObject>")
                                   .arg(remote, fifoUrl, reaches))
                : QStringLiteral("graph TD\n  A[\"%1\"] --> B[\"<img src='%2'>\"]")
                      .arg(QString(reaches).replace(u'"', u'\''), fifoUrl);

        DiagramPictureView view(160);
        view.resize(500, 400);
        view.setPage(kind, source, false);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(!view.picture().isNull(), kLoadTimeoutMs);
        if (kind == DiagramPictureView::Kind::svg)
            QCOMPARE(view.reportedHeight(), 152.0);
        QCOMPARE(view.errorText(), QString());
        QCOMPARE(server.connections(), 0);
        QVERIFY(fifoUnread(fifo));
    }

    void mermaidRenders_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("error");
        QTest::newRow("closing script tag in a label")
            << QStringLiteral("graph TD\n  A --> B[\"a </script><!--<script> b\"]") << QString();
        QTest::newRow("not Mermaid") << QStringLiteral("this is not a diagram") << QStringLiteral("Mermaid render failed: ");
    }
    void mermaidRenders()
    {
        QFETCH(QString, source);
        QFETCH(QString, error);
        DiagramPictureView view(160);
        view.resize(600, 700);
        view.setPage(DiagramPictureView::Kind::mermaid, source, true);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(!view.picture().isNull(), kLoadTimeoutMs);
        if (error.isEmpty()) {
            QCOMPARE(view.errorText(), QString());
            // The content's height, not the window's.
            QVERIFY2(view.reportedHeight() > 80 && view.reportedHeight() < 400,
                     qPrintable(QString::number(view.reportedHeight())));
        } else {
            QVERIFY(view.errorText().startsWith(error));
            QVERIFY(view.errorText().size() > error.size());
            QCOMPARE(view.reportedHeight(), 80.0);
        }
    }

    // Mermaid's error repeats the source; the label shows it as text, so an
    // <img> in it reads nothing: not a FIFO (which would hang the window),
    // not a picture (whose access time stays put).
    void errorTextIsPlain_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("FIFO") << QStringLiteral("pipe");
        QTest::newRow("PNG") << QStringLiteral("private.png");
    }
    void errorTextIsPlain()
    {
        QFETCH(QString, name);
        const Watchdog watchdog(std::chrono::seconds(2 * kLoadTimeoutMs / 1000), "the error label");
        QTemporaryDir folder;
        const QString path = folder.filePath(name);
        const QByteArray encodedPath = QFile::encodeName(path);
        if (name == u"pipe") {
            QCOMPARE(::mkfifo(encodedPath.constData(), 0600), 0);
        } else {
            QImage picture(4, 4, QImage::Format_RGB32);
            picture.fill(Qt::red);
            QVERIFY(picture.save(path, "png"));
            // Two days back: any read moves it, relatime or not.
            const timespec times[2] = {{::time(nullptr) - 2 * 86400, 0}, {0, UTIME_OMIT}};
            QCOMPARE(::utimensat(AT_FDCWD, encodedPath.constData(), times, 0), 0);
        }
        struct stat before = {};
        QCOMPARE(::stat(encodedPath.constData(), &before), 0);

        ThemeFixture theme;
        MermaidDiagramView view(theme.store, QStringLiteral("<img src=\"%1\">").arg(path));
        view.resize(600, 400);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(view.errorLabel()->text().contains(path), kLoadTimeoutMs);
        QCOMPARE(view.errorLabel()->textFormat(), Qt::PlainText);
        QVERIFY(view.errorLabel()->isVisible());
        // Drawn once, where a rich text would load its pictures.
        (void)view.grab();
        struct stat after = {};
        QCOMPARE(::stat(encodedPath.constData(), &after), 0);
        QCOMPARE(after.st_atim.tv_sec, before.st_atim.tv_sec);
        if (name == u"pipe")
            QVERIFY(fifoUnread(path));
    }

    // A drawing past the work bounds (a <use> tree of ten copies a level,
    // thirteen levels; 100,000 attributes on one element) never reaches a
    // helper, and the view says why.
    void tooComplexDrawingIsNotDrawn_data()
    {
        QTest::addColumn<QString>("source");
        QString tree = QStringLiteral("<defs><rect id=\"l0\" width=\"1\" height=\"1\"/>");
        for (int level = 1; level <= 13; ++level) {
            tree += QStringLiteral("<g id=\"l%1\">").arg(level);
            for (int i = 0; i < 10; ++i)
                tree += QStringLiteral("<use xlink:href=\"#l%1\"/>").arg(level - 1);
            tree += QStringLiteral("</g>");
        }
        tree += QStringLiteral("</defs><use xlink:href=\"#l13\"/>");
        QTest::newRow("<use> fan-out") << QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\">%1</svg>").arg(tree);
        QString attributes;
        for (int i = 0; i < 100000; ++i)
            attributes += QStringLiteral(" a%1=\"0\"").arg(i);
        QTest::newRow("100,000 attributes") << drawing(100, QStringLiteral("<rect%1/>").arg(attributes));
    }
    void tooComplexDrawingIsNotDrawn()
    {
        QFETCH(QString, source);
        const Watchdog watchdog(std::chrono::seconds(kLoadTimeoutMs / 1000), "the complex drawing");
        ThemeFixture theme;
        SVGDiagramView view(theme.store, source);
        QSignalSpy loads(view.webView(), &DiagramPictureView::pageLoadStarted);
        view.resize(500, 400);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(view.webView()->errorText(), DiagramPictureView::kTooComplexText, kLoadTimeoutMs);
        QTRY_COMPARE(view.errorLabel()->text(), DiagramPictureView::kTooComplexText);
        QCOMPARE(loads.size(), 0);
    }

    // A drawing replaced while its work is still being read: the verdict on
    // the old one never lands on the new page.
    void replacedDrawingGetsNoStaleVerdict()
    {
        QString attributes;
        for (int i = 0; i < 100000; ++i)
            attributes += QStringLiteral(" a%1=\"0\"").arg(i);
        DiagramPictureView view(160);
        view.resize(400, 300);
        view.setPage(DiagramPictureView::Kind::svg, drawing(100, QStringLiteral("<rect%1/>").arg(attributes)), true);
        view.show();
        view.setPage(DiagramPictureView::Kind::svg, drawing(120), true);
        QTRY_COMPARE_WITH_TIMEOUT(view.reportedHeight(), 152.0, kLoadTimeoutMs);
        QCOMPARE(view.errorText(), QString());
    }

    // A helper killed while it draws a page fails that page only, as a
    // stopped renderer; the next diagram draws in a new helper, and the page
    // itself is not refused. Its whole process group ends with it and its
    // page folders go.
    void helperKilledMidRenderFailsOnlyItsPage()
    {
        QTemporaryDir hangingRoot;
        QVERIFY(hangingRoot.isValid());
        useHangingRoot(hangingRoot);
        DiagramRenderer &renderer = DiagramRenderer::shared();
        const QString source = QStringLiteral("graph TD\n  Killed --> Mid");
        DiagramPictureView hung(160);
        hung.resize(400, 300);
        hung.setPage(DiagramPictureView::Kind::mermaid, source, true);
        hung.show();
        QTRY_COMPARE_WITH_TIMEOUT(renderer.drawing(), 1, kLoadTimeoutMs);
        const qint64 helper = renderer.helperProcessIds().first();
        const QString itsFolders = QStringLiteral("qelt-diagram-%1-*").arg(helper);
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(m_temporaryFolder).entryList({itsFolders}, QDir::Dirs).isEmpty(), kLoadTimeoutMs);
        // The helper leads a group holding every process below it (its
        // renderer starts as the page loads).
        QTRY_VERIFY_WITH_TIMEOUT(groupMembers(helper).size() > 1, kLoadTimeoutMs);
        for (const qint64 process : processTree(helper))
            QVERIFY(groupMembers(helper).contains(process) || processEnded(process));
        QCOMPARE(::kill(pid_t(helper), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(hung.errorText(), DiagramPictureView::kRendererStoppedText, kLoadTimeoutMs);
        // Its whole group ends with it, and its page folders go.
        QTRY_VERIFY(groupMembers(helper).isEmpty());
        QTRY_VERIFY(QDir(m_temporaryFolder).entryList({itsFolders}, QDir::Dirs).isEmpty());
        QCOMPARE(hung.reportedHeight(), DiagramPictureView::kFailedLoadHeight);
        QVERIFY(!renderer.refused(true, source));

        DiagramPictureView next(160);
        next.resize(400, 300);
        next.setPage(DiagramPictureView::Kind::svg, drawing(100), true);
        next.show();
        QTRY_VERIFY_WITH_TIMEOUT(!next.picture().isNull(), kLoadTimeoutMs);
        QCOMPARE(next.reportedHeight(), 132.0);
        QCOMPARE(next.errorText(), QString());
        QVERIFY(!renderer.helperProcessIds().contains(helper));
    }

    // Flowcharts drawn while every core is busy: each picture holds the
    // whole drawing down to its reported height, never the slice seen at
    // the measuring height with background below, and no mark of the frame
    // check is left in it.
    void flowchartsWholeOnBusyCores()
    {
        BusyCores busy(4);
        std::vector<std::unique_ptr<DiagramPictureView>> views;
        for (int i = 0; i < 12; ++i) {
            auto view = std::make_unique<DiagramPictureView>(160);
            view->resize(420 + 10 * i, 160);
            view->setPage(DiagramPictureView::Kind::mermaid,
                          QStringLiteral("flowchart TD\n  A%1[Start %1] --> B%1[Read]\n  B%1 --> C%1{Check}\n"
                                         "  C%1 -->|yes| D%1[Write]\n  C%1 -->|no| B%1\n  D%1 --> E%1[End %1]")
                              .arg(i),
                          true);
            view->show();
            views.push_back(std::move(view));
        }
        const QColor background(0x1a, 0x1a, 0x1a);
        for (const auto &view : views) {
            QTRY_VERIFY_WITH_TIMEOUT(!view->picture().isNull(), kLoadTimeoutMs);
            const QImage picture = view->picture();
            const double height = view->reportedHeight();
            QVERIFY2(height > 250, qPrintable(QString::number(height)));
            QCOMPARE(picture.deviceIndependentSize().toSize(), QSize(view->width(), int(height)));
            // The drawing ends above the page's padding and the diagram's margin.
            const double last = lastDrawnRow(picture, background);
            QVERIFY2(last >= height - 40, qPrintable(QStringLiteral("%1 of %2").arg(last).arg(height)));
            QCOMPARE(QColor(picture.pixel(picture.width() - 2, picture.height() - 2)), background);
        }
    }

    // Drawings that leave an element open whose text runs to its end tag (a
    // style sheet, a comment, a text area) still report and are drawn, and
    // an ordinary drawing behind four of them draws as well.
    void openElementsDoNotSwallowThePage()
    {
        const QStringList tails{QStringLiteral("<style>"), QStringLiteral("<!--"), QStringLiteral("<textarea>"),
                                QStringLiteral("<style>svg { fill: red }")};
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        QList<DiagramPictureView *> views;
        for (int i = 0; i <= tails.size(); ++i) {
            auto *view = new DiagramPictureView(160);
            view->setMinimumHeight(160);
            view->setPage(DiagramPictureView::Kind::svg, drawing(100 + i) + tails.value(i), true);
            column->addWidget(view);
            views.append(view);
        }
        window.resize(400, 1000);
        window.show();
        for (int i = 0; i < views.size(); ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(!views.at(i)->picture().isNull(), kLoadTimeoutMs);
            // A text area left open is itself drawn below the drawing.
            QVERIFY2(views.at(i)->reportedHeight() >= 132.0 + i, qPrintable(QString::number(views.at(i)->reportedHeight())));
            QCOMPARE(views.at(i)->errorText(), QString());
            QVERIFY(greenAt(views.at(i)->picture(), QPointF(views.at(i)->width() / 2.0, 50)));
        }
    }

    // A drawing that stands alone styles its own root and page: in the page
    // those rules meet only the drawing, which is drawn whole at its height.
    void drawingStylesStayInTheDrawing_data()
    {
        QTest::addColumn<QString>("style");
        QTest::newRow("root half clear") << QStringLiteral(":root { opacity: 0.5 }");
        QTest::newRow("page in grey") << QStringLiteral("html { filter: grayscale(1) }");
        QTest::newRow("page scroll bars") << QStringLiteral("html { overflow: scroll !important }");
        QTest::newRow("body hidden") << QStringLiteral("body { display: none }");
        QTest::newRow("page turned over") << QStringLiteral("html { transform: rotate(180deg) }");
    }
    void drawingStylesStayInTheDrawing()
    {
        QFETCH(QString, style);
        DiagramPictureView view(160);
        view.resize(400, 300);
        view.setPage(DiagramPictureView::Kind::svg, drawing(100, QStringLiteral("<style>%1</style>").arg(style)), true);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(!view.picture().isNull(), kLoadTimeoutMs);
        QCOMPARE(view.reportedHeight(), 132.0);
        QCOMPARE(view.errorText(), QString());
        QVERIFY(greenAt(view.picture(), QPointF(200, 50)));
    }

    // A page that never reports and does no work keeps its first height and
    // shows no error; its helper is free again at the page's time and draws
    // the next page.
    void quietPageKeepsItsHeightAndFreesItsHelper()
    {
        QTemporaryDir quietRoot;
        QVERIFY(quietRoot.isValid());
        writeQuietRoot(quietRoot);
        qputenv("QELT_WEB_ROOT", quietRoot.path().toUtf8());
        restartHelpers();
        DiagramRenderer &renderer = DiagramRenderer::shared();
        DiagramRenderer::Limits limits;
        limits.pageTime = std::chrono::seconds(3);
        renderer.setLimits(limits);
        const auto restore = qScopeGuard([&renderer] { renderer.setLimits({}); });

        const QString source = QStringLiteral("graph TD\n  Quiet --> Page");
        DiagramPictureView quiet(160);
        QSignalSpy pictures(&quiet, &DiagramPictureView::pictureChanged);
        quiet.resize(400, 300);
        quiet.setPage(DiagramPictureView::Kind::mermaid, source, true);
        quiet.show();
        QTRY_COMPARE_WITH_TIMEOUT(renderer.drawing(), 1, kLoadTimeoutMs);
        const QList<qint64> helpers = renderer.helperProcessIds();
        QTRY_COMPARE_WITH_TIMEOUT(pictures.size(), 1, kLoadTimeoutMs);
        QCOMPARE(quiet.reportedHeight(), 160.0);
        QCOMPARE(quiet.errorText(), QString());
        QVERIFY(quiet.picture().isNull());
        QVERIFY(!renderer.refused(true, source));
        QCOMPARE(renderer.drawing(), 0);
        QCOMPARE(renderer.helperProcessIds(), helpers);

        DiagramPictureView next(160);
        next.resize(400, 300);
        next.setPage(DiagramPictureView::Kind::svg, drawing(100), true);
        next.show();
        QTRY_VERIFY_WITH_TIMEOUT(!next.picture().isNull(), kLoadTimeoutMs);
        QCOMPARE(next.reportedHeight(), 132.0);
        QCOMPARE(renderer.helperProcessIds(), helpers);
    }

    // The pipes between the app and a helper are the helper's alone: none
    // of the engine's processes under it holds one, and the helper's own
    // standard input and output lead nowhere.
    void engineProcessesHoldNoAnswerPipe()
    {
        DiagramPictureView view(160);
        view.resize(400, 300);
        view.setPage(DiagramPictureView::Kind::svg, drawing(110), true);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(!view.picture().isNull(), kLoadTimeoutMs);
        const QList<qint64> helpers = DiagramRenderer::shared().helperProcessIds();
        QVERIFY(!helpers.isEmpty());
        const QSet<QString> ours = pipesOf(QCoreApplication::applicationPid());
        for (const qint64 helper : helpers) {
            QVERIFY(pipesOf(helper).intersects(ours));
            QCOMPARE(linkOf(helper, 0), QStringLiteral("/dev/null"));
            QCOMPARE(linkOf(helper, 1), QStringLiteral("/dev/null"));
            const QList<qint64> tree = processTree(helper);
            QVERIFY(tree.size() > 1);
            for (const qint64 process : tree.sliced(1))
                QVERIFY2(!pipesOf(process).intersects(ours), qPrintable(QString::number(process)));
        }
    }

    // A page that never reports its drawing (its library never returns) ends
    // with its helper once its time is up and says why; the diagrams queued
    // behind it draw, and the same page is never drawn again.
    void silentPageStoppedInItsTime()
    {
        QTemporaryDir hangingRoot;
        QVERIFY(hangingRoot.isValid());
        useHangingRoot(hangingRoot);
        DiagramRenderer &renderer = DiagramRenderer::shared();
        DiagramRenderer::Limits limits;
        limits.pageTime = std::chrono::seconds(3);
        renderer.setLimits(limits);
        const auto restore = qScopeGuard([&renderer] { renderer.setLimits({}); });

        ThemeFixture theme;
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        const QString source = QStringLiteral("graph TD\n  Never --> Reports");
        auto *hung = new MermaidDiagramView(theme.store, source);
        QSignalSpy loads(hung->webView(), &DiagramPictureView::pageLoadStarted);
        column->addWidget(hung);
        QList<SVGDiagramView *> others;
        for (int i = 0; i < 3; ++i) {
            others.append(new SVGDiagramView(theme.store, drawing(100 + i)));
            column->addWidget(others.last());
        }
        window.resize(600, 1200);
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(hung->webView()->errorText(), DiagramPictureView::kTooComplexText, kLoadTimeoutMs);
        QCOMPARE(hung->errorLabel()->text(), DiagramPictureView::kTooComplexText);
        QVERIFY(renderer.refused(true, source));
        for (int i = 0; i < others.size(); ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(!others.at(i)->webView()->picture().isNull(), kLoadTimeoutMs);
            QCOMPARE(others.at(i)->webView()->reportedHeight(), 132.0 + i);
            QCOMPARE(others.at(i)->webView()->errorText(), QString());
        }

        MermaidDiagramView again(theme.store, source);
        QSignalSpy againLoads(again.webView(), &DiagramPictureView::pageLoadStarted);
        again.resize(600, 400);
        again.show();
        QTRY_COMPARE(again.webView()->errorText(), DiagramPictureView::kTooComplexText);
        QCOMPARE(againLoads.size(), 0);
        QCOMPARE(loads.size(), 1);
    }

    // A page whose renderer passes its memory bound is stopped as too
    // complex, and the next page draws.
    void rendererPastItsMemoryStopped()
    {
        DiagramRenderer &renderer = DiagramRenderer::shared();
        DiagramRenderer::Limits limits;
        limits.rendererMemory = 1;
        renderer.setLimits(limits);
        restartHelpers();
        const QString source = drawing(140, QStringLiteral("<desc>memory</desc>"));
        DiagramPictureView costly(160);
        costly.resize(400, 300);
        costly.setPage(DiagramPictureView::Kind::svg, source, true);
        costly.show();
        QTRY_COMPARE_WITH_TIMEOUT(costly.errorText(), DiagramPictureView::kTooComplexText, kLoadTimeoutMs);
        QVERIFY(costly.picture().isNull());
        QVERIFY(renderer.refused(false, source));
        renderer.setLimits({});
        restartHelpers();

        DiagramPictureView next(160);
        next.resize(400, 300);
        next.setPage(DiagramPictureView::Kind::svg, drawing(120), true);
        next.show();
        QTRY_VERIFY_WITH_TIMEOUT(!next.picture().isNull(), kLoadTimeoutMs);
        QCOMPARE(next.errorText(), QString());
    }

    // The wheel over a drawn diagram scrolls the transcript, as over text.
    void wheelOverDiagramScrollsTheTranscript()
    {
        QString reply = QStringLiteral("```svg\n%1\n```\n\n").arg(drawing(400));
        for (int i = 0; i < 60; ++i)
            reply += QStringLiteral("Line %1 of the text after the drawing.\n\n").arg(i);
        ListFixture f;
        f.seed({message(ChatMessage::Role::user, QStringLiteral("Draw it")),
                message(ChatMessage::Role::assistant, reply)});
        QVERIFY(f.open());
        QTRY_VERIFY_WITH_TIMEOUT(f.list->findChild<DiagramPictureView *>(), kLoadTimeoutMs);
        auto *view = f.list->findChild<DiagramPictureView *>();
        f.bar()->setValue(0);
        QTRY_VERIFY_WITH_TIMEOUT(view->visibleRegion().boundingRect().height() > 100, kLoadTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!view->picture().isNull(), kLoadTimeoutMs);
        f.bar()->setValue(0);
        const int before = f.bar()->value();
        const QPoint inside = view->visibleRegion().boundingRect().center();
        for (int notch = 0; notch < 3; ++notch) {
            QWheelEvent wheel(QPointF(inside), QPointF(view->mapToGlobal(inside)), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            // As from a real mouse: Qt passes only those on to the parents
            // (sendEvent would mark it as sent by the program).
            QSpontaneKeyEvent::setSpontaneous(&wheel);
            qApp->notify(view, &wheel);
        }
        QTRY_VERIFY2(f.bar()->value() - before >= 100, qPrintable(QString::number(f.bar()->value() - before)));
    }

    // Quitting ends the helpers at once, with pages still being drawn.
    void quitEndsHelpersAtOnce()
    {
        QTemporaryDir hangingRoot;
        QVERIFY(hangingRoot.isValid());
        useHangingRoot(hangingRoot);
        DiagramRenderer &renderer = DiagramRenderer::shared();
        DiagramPictureView hung(160);
        hung.resize(400, 300);
        hung.setPage(DiagramPictureView::Kind::mermaid, QStringLiteral("graph TD\n  Quit --> Now"), true);
        hung.show();
        QTRY_COMPARE_WITH_TIMEOUT(renderer.drawing(), 1, kLoadTimeoutMs);
        QList<qint64> processes;
        // The helper, its engine's own processes and the renderer stuck in the page.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                processes.clear();
                for (const qint64 helper : renderer.helperProcessIds())
                    processes += processTree(helper);
                return std::any_of(processes.begin(), processes.end(), isRenderer);
            }(),
            kLoadTimeoutMs);
        QElapsedTimer clock;
        clock.start();
        // What the application's aboutToQuit runs.
        renderer.stopAll();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(renderer.pending(), 0);
        QVERIFY(renderer.helperProcessIds().isEmpty());
        // The engine's own processes end with their helper's group.
        for (const qint64 process : std::as_const(processes))
            QTRY_VERIFY(processEnded(process));
        QTRY_VERIFY(stagingFolders(m_temporaryFolder).isEmpty());
        // Nothing is answered to the page, and nothing new starts for it.
        QTest::qWait(200);
        QCOMPARE(hung.errorText(), QString());
        QVERIFY(renderer.helperProcessIds().isEmpty());
    }

    // A reply of 300 diagrams in a scroll area: only those near the visible
    // part are drawn, never more than the bound pending; scrolled to the
    // end, the first let their pictures go and keep their height.
    void liveViewsOnlyNearTheScreen()
    {
        ThemeFixture theme;
        QString reply;
        for (int i = 0; i < 300; ++i)
            reply += QStringLiteral("```mermaid\ngraph LR\n  A%1 --> B%1\n```\n\n").arg(i);
        QScrollArea area;
        area.setWidgetResizable(true);
        auto *content = new AssistantMarkdownContent(theme.store, reply, &ThemePalette::assistantText, false);
        area.setWidget(content);
        area.resize(700, 2400);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        const QList<MermaidDiagramView *> views = content->findChildren<MermaidDiagramView *>();
        QCOMPARE(views.size(), 300);

        QTRY_COMPARE(DiagramLiveViews::shared().liveCount(), DiagramLiveViews::kMaxLive);
        QVERIFY(DiagramRenderer::shared().pending() <= DiagramLiveViews::kMaxLive);
        QVERIFY(!views.last()->webView()->isLive());
        QTRY_VERIFY_WITH_TIMEOUT(!views.first()->webView()->picture().isNull(), kLoadTimeoutMs);
        QVERIFY(views.first()->webView()->reportedHeight() != 160.0);
        const int firstHeight = views.first()->diagramArea()->height();

        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        QTRY_VERIFY(views.last()->webView()->isLive());
        QTRY_VERIFY(!views.first()->webView()->isLive());
        QVERIFY(views.first()->webView()->picture().isNull());
        QVERIFY(DiagramLiveViews::shared().liveCount() <= DiagramLiveViews::kMaxLive);
        QVERIFY(DiagramRenderer::shared().pending() <= DiagramLiveViews::kMaxLive);
        QCOMPARE(views.first()->diagramArea()->height(), firstHeight);
        QTRY_VERIFY_WITH_TIMEOUT(!views.last()->webView()->picture().isNull(), kLoadTimeoutMs);

        // Back at the top: the picture drawn before shows as the view turns
        // live, and its page is not asked for again.
        QSignalSpy asked(views.first()->webView(), &DiagramPictureView::pageLoadStarted);
        QSignalSpy turnedLive(views.first()->webView(), &DiagramPictureView::pictureChanged);
        area.verticalScrollBar()->setValue(0);
        QTRY_VERIFY(views.first()->webView()->isLive());
        QVERIFY(!views.first()->webView()->picture().isNull());
        QCOMPARE(turnedLive.size(), 1);
        QCOMPARE(asked.size(), 0);
    }

    // A reply of 300 diagrams: a view makes its header row and source group
    // only once it nears the screen, live or not (here no helper may start),
    // and stands as tall before as after, so the scroll range keeps still.
    void partsMadeOnlyNearTheScreen()
    {
        ThemeFixture theme;
        DiagramLiveViews::shared().holdEngineStart();
        const auto allow = qScopeGuard([] { DiagramLiveViews::shared().allowEngineStart(); });
        QString reply;
        for (int i = 0; i < 300; ++i)
            reply += QStringLiteral("```mermaid\ngraph LR\n  P%1 --> Q%1\n```\n\n").arg(i);
        QScrollArea area;
        area.setWidgetResizable(true);
        auto *content = new AssistantMarkdownContent(theme.store, reply, &ThemePalette::assistantText, false);
        area.setWidget(content);
        area.resize(700, 900);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        const QList<MermaidDiagramView *> views = content->findChildren<MermaidDiagramView *>();
        QCOMPARE(views.size(), 300);
        const auto made = [](MermaidDiagramView *view) { return view->findChild<DiagramChrome *>() != nullptr; };

        QTRY_VERIFY(made(views.first()));
        QVERIFY(!made(views.last()));
        QVERIFY(std::count_if(views.begin(), views.end(), made) < 40);
        QCOMPARE(DiagramLiveViews::shared().liveCount(), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int height = views.last()->height();
        QCOMPARE(views.first()->height(), height);
        QCOMPARE(views.first()->webView()->reportedHeight(), MermaidDiagramView::kInitialHeight);
        const int range = area.verticalScrollBar()->maximum();

        area.verticalScrollBar()->setValue(range);
        QTRY_VERIFY(made(views.last()));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(views.last()->height(), height);
        QCOMPARE(area.verticalScrollBar()->maximum(), range);
        QVERIFY(views.last()->chrome()->isVisible());
        QVERIFY(views.last()->sourceToggle()->isVisible());
        QVERIFY(!views.last()->sourceText()->isVisible());
    }

    // The same reply in the transcript, which opens at its end: the
    // diagrams there are drawn, those screens above it are not.
    void transcriptDrawsOnlyNearTheScreen()
    {
        QString reply;
        for (int i = 0; i < 300; ++i)
            reply += QStringLiteral("```mermaid\ngraph LR\n  T%1 --> U%1\n```\n\n").arg(i);
        ListFixture f;
        f.seed({message(ChatMessage::Role::user, QStringLiteral("Draw them")),
                message(ChatMessage::Role::assistant, reply)});
        QVERIFY(f.open());
        QTRY_VERIFY_WITH_TIMEOUT(f.atBottom(), kLoadTimeoutMs);
        QList<MermaidDiagramView *> views;
        QTRY_COMPARE((views = f.list->findChildren<MermaidDiagramView *>()).size(), 300);
        QTRY_VERIFY_WITH_TIMEOUT(!views.last()->webView()->picture().isNull(), kLoadTimeoutMs);
        QVERIFY(!views.first()->webView()->isLive());
        QVERIFY(views.first()->webView()->picture().isNull());
        QVERIFY(DiagramLiveViews::shared().liveCount() <= DiagramLiveViews::kMaxLive);
    }

    // A session that shows a diagram: the window is drawn before any helper
    // starts; the diagram's picture comes after.
    void firstPaintBeforeTheEngine()
    {
        DiagramRenderer::shared().stopAll();
        AppFixture app([](AppStateHarness &harness) {
            ChatSession session = ChatSession::fresh();
            session.title = QStringLiteral("With a diagram");
            session.messages.append(ChatMessage{QUuid::createUuid(), ChatMessage::Role::user, QStringLiteral("Draw it")});
            session.messages.append(ChatMessage{QUuid::createUuid(), ChatMessage::Role::assistant,
                                                QStringLiteral("```mermaid\ngraph TD\n  First --> Paint\n```")});
            QVERIFY(QDir().mkpath(harness.dataFolder()));
            QFile cache(harness.dataFolder() + u'/' + sessioncache::kFileName);
            QVERIFY(cache.open(QIODevice::WriteOnly));
            cache.write(sessioncache::encode(session.id, {session}));
            QVERIFY(harness.settings().setBool(QStringLiteral("qelt.openLastSessionOnStartup"), true));
        });
        struct FirstExpose : QObject
        {
            QWidget *window = nullptr;
            qsizetype helpersThen = -1;
            bool engineAllowedThen = true;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::Expose && helpersThen < 0 && watched == window->windowHandle() &&
                    window->windowHandle()->isExposed()) {
                    helpersThen = DiagramRenderer::shared().helperProcessIds().size();
                    engineAllowedThen = DiagramLiveViews::shared().engineStartAllowed();
                }
                return false;
            }
        } firstExpose;
        firstExpose.window = &app.window();
        qApp->installEventFilter(&firstExpose);
        app.app->showMainWindow();
        QTRY_VERIFY(firstExpose.helpersThen >= 0);
        qApp->removeEventFilter(&firstExpose);
        QVERIFY(app.window().findChild<MermaidDiagramView *>());
        QCOMPARE(firstExpose.helpersThen, 0);
        // Held until the frame is drawn (an X server exposes the window some
        // turns of the event loop after it is shown).
        QVERIFY(!firstExpose.engineAllowedThen);
        QTRY_VERIFY_WITH_TIMEOUT(!app.window().findChild<MermaidDiagramView *>()->webView()->picture().isNull(),
                                 kLoadTimeoutMs);
        QVERIFY(DiagramLiveViews::shared().engineStartAllowed());
    }

    // Without a writable temporary folder a page comes from memory, unless
    // it is too large for that.
    void unwritableTemporaryFolder_data()
    {
        QTest::addColumn<DiagramPictureView::Kind>("kind");
        QTest::addColumn<QString>("source");
        QTest::addColumn<double>("height");
        QTest::addColumn<QString>("error");
        QTest::newRow("small page from memory") << DiagramPictureView::Kind::svg << drawing(100) << 132.0 << QString();
        QTest::newRow("page over 2 MB")
            << DiagramPictureView::Kind::svg << drawing(100, QStringLiteral("<desc>%1</desc>").arg(QString(2100 * 1024, u'x')))
            << DiagramPictureView::kFailedLoadHeight << DiagramPictureView::kFailedLoadText;
        QTest::newRow("mermaid from memory finds its library")
            << DiagramPictureView::Kind::mermaid << QStringLiteral("graph TD\n  A --> B") << 0.0 << QString();
    }
    void unwritableTemporaryFolder()
    {
        QFETCH(DiagramPictureView::Kind, kind);
        QFETCH(QString, source);
        QFETCH(double, height);
        QFETCH(QString, error);
        QFile blocker(m_temp.path() + QStringLiteral("/a-file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A folder inside a plain file cannot be made, not even by root.
        qputenv("TMPDIR", (blocker.fileName() + QStringLiteral("/tmp")).toUtf8());
        restartHelpers();
        const QStringList rootBefore = stagingFolders(QStringLiteral("/"));
        const auto restore = qScopeGuard([this] {
            qputenv("TMPDIR", m_temporaryFolder.toUtf8());
            restartHelpers();
        });

        DiagramPictureView view(160);
        QSignalSpy pictures(&view, &DiagramPictureView::pictureChanged);
        view.resize(500, 400);
        view.setPage(kind, source, false);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(pictures.size(), 1, kLoadTimeoutMs);
        if (height > 0)
            QCOMPARE(view.reportedHeight(), height);
        else
            QVERIFY(view.reportedHeight() != 160.0 && view.reportedHeight() > 80.0);
        QCOMPARE(view.errorText(), error);
        QCOMPARE(view.picture().isNull(), !error.isEmpty());
        QCOMPARE(stagingFolders(QStringLiteral("/")), rootBefore);
    }

    // Pages that start together all draw their diagrams.
    void severalMermaidPagesAtOnce()
    {
        ThemeFixture theme;
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        std::vector<MermaidDiagramView *> views;
        for (int i = 0; i < 4; ++i) {
            views.push_back(new MermaidDiagramView(theme.store, QStringLiteral("graph LR\n  A%1 --> B%1").arg(i)));
            column->addWidget(views.back());
        }
        window.resize(600, 1200);
        window.show();
        for (MermaidDiagramView *view : views) {
            QTRY_VERIFY_WITH_TIMEOUT(!view->webView()->picture().isNull(), kLoadTimeoutMs);
            QVERIFY(view->webView()->reportedHeight() != 160.0);
            QCOMPARE(view->webView()->errorText(), QString());
        }
    }

    // A helper takes its first page as it starts; one that ends before it
    // greets hands that page to the next helper, which draws it.
    void pageOutlivesAHelperThatNeverGreeted()
    {
        const QByteArray program = qgetenv("QELT_DIAGRAM_HELPER");
        QVERIFY(!program.isEmpty());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString marker = dir.filePath(QStringLiteral("started-once"));
        const QString script = dir.filePath(QStringLiteral("helper.sh"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\nif [ ! -e '%1' ]; then : > '%1'; exit 1; fi\nexec '%2' \"$@\"\n")
                       .arg(marker, QString::fromLocal8Bit(program))
                       .toLocal8Bit());
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        DiagramRenderer &renderer = DiagramRenderer::shared();
        restartHelpers();
        qputenv("QELT_DIAGRAM_HELPER", QFile::encodeName(script));
        const auto restore = qScopeGuard([program] {
            qputenv("QELT_DIAGRAM_HELPER", program);
            restartHelpers();
        });
        const quint64 started = renderer.helpersStarted();
        const quint64 asked = renderer.pagesAsked();
        QObject owner;
        std::optional<DiagramRenderResult> answer;
        renderer.request(&owner, {true, QStringLiteral("graph TD\n  Handed --> On"), true, 400, 1},
                         [&answer](const DiagramRenderResult &result) { answer = result; });
        QCOMPARE(renderer.pagesAsked() - asked, 1u);
        QCOMPARE(renderer.readyHelpers(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), kLoadTimeoutMs);
        QCOMPARE(answer->outcome, DiagramRenderResult::Outcome::drawn);
        QVERIFY(!answer->image.isNull());
        QCOMPARE(answer->errorText, QString());
        QVERIFY(QFile::exists(marker));
        QCOMPARE(renderer.helpersStarted() - started, 2u);
        QCOMPARE(renderer.pagesAsked() - asked, 2u);
    }

    // Diagrams drawn one after another by one helper: each picture is its
    // own, whatever came before it (a failure, a diagram that changes the
    // library's settings or leaves its styles, the same node names, the
    // other colours), and the same diagram gives the same picture again.
    void diagramsOneAfterAnotherInOneHelper()
    {
        DiagramRenderer &renderer = DiagramRenderer::shared();
        DiagramRenderer::Limits limits;
        limits.helpers = 1;
        renderer.setLimits(limits);
        const auto restore = qScopeGuard([&renderer] { renderer.setLimits({}); });
        renderer.warm();
        QTRY_COMPARE_WITH_TIMEOUT(renderer.readyHelpers(), 1, kLoadTimeoutMs);
        const QList<qint64> helper = renderer.helperProcessIds();

        QObject owner;
        const auto draw = [&](const QString &source, bool dark) {
            std::optional<DiagramRenderResult> answer;
            renderer.request(&owner, {true, source, dark, 420, 1},
                             [&answer](const DiagramRenderResult &result) { answer = result; });
            const bool answered = QTest::qWaitFor([&] { return answer.has_value(); }, kLoadTimeoutMs);
            return answered ? *answer : DiagramRenderResult{DiagramRenderResult::Outcome::unanswered, 0, {}, {}};
        };
        const QString plain = QStringLiteral("flowchart TD\n  A[One] --> B[Two]\n  B --> C[Three]");
        const QString sameNames = QStringLiteral("flowchart LR\n  A[Other] --> B[Names]");
        const QList<std::pair<QString, QString>> between{
            {QStringLiteral("failure"), QStringLiteral("this is not a diagram")},
            {QStringLiteral("failure inside a known kind"), QStringLiteral("flowchart TD\n  A --> B -->")},
            {QStringLiteral("settings of its own"),
             QStringLiteral("%%{init: {'theme': 'forest', 'flowchart': {'curve': 'step'},"
                            " 'themeVariables': {'primaryColor': '#ff0000'}}}%%\nflowchart TD\n  A[One] --> B[Two]")},
            {QStringLiteral("styles of its own"),
             QStringLiteral("flowchart TD\n  A[One] --> B[Two]\n  classDef hot fill:#f00,stroke:#0f0\n  class A,B hot\n"
                            "  style B fill:#00f")},
            {QStringLiteral("same node names"), sameNames},
            {QStringLiteral("light colours"), plain},
        };
        const DiagramRenderResult first = draw(plain, true);
        QCOMPARE(first.outcome, DiagramRenderResult::Outcome::drawn);
        QVERIFY(!first.image.isNull());
        QCOMPARE(first.errorText, QString());
        const DiagramRenderResult other = draw(sameNames, true);
        QVERIFY(!other.image.isNull());
        QVERIFY(other.image != first.image);
        for (const auto &[name, source] : between) {
            const bool light = name == QStringLiteral("light colours");
            const DiagramRenderResult result = draw(source, !light);
            QCOMPARE(result.outcome, DiagramRenderResult::Outcome::drawn);
            QVERIFY2(!result.image.isNull(), qPrintable(name));
            QCOMPARE(result.errorText.startsWith(QStringLiteral("Mermaid render failed: ")), name.startsWith(QStringLiteral("failure")));
            if (light) {
                // The library's light theme as well as the page's ground:
                // nodes drawn light, only lines and text dark.
                QCOMPARE(QColor(result.image.pixel(2, 2)), QColor(Qt::white));
                qsizetype dark = 0;
                for (int y = 0; y < result.image.height(); ++y) {
                    for (int x = 0; x < result.image.width(); ++x)
                        dark += QColor(result.image.pixel(x, y)).lightness() < 80;
                }
                QVERIFY2(dark * 10 < qsizetype(result.image.width()) * result.image.height(), qPrintable(QString::number(dark)));
            }
            const DiagramRenderResult again = draw(plain, true);
            QCOMPARE(again.outcome, DiagramRenderResult::Outcome::drawn);
            QCOMPARE(again.height, first.height);
            QVERIFY2(again.image == first.image, qPrintable(name));
            QCOMPARE(again.errorText, QString());
            QVERIFY2(draw(sameNames, true).image == other.image, qPrintable(name));
        }
        QCOMPARE(renderer.helperProcessIds(), helper);

        // Its page's renderer ends while the helper waits: the next diagram
        // is drawn all the same, on a page made again.
        const QList<qint64> tree = processTree(helper.value(0));
        QList<qint64> engine;
        for (qint64 pid : tree) {
            if (isRenderer(pid))
                engine.append(pid);
        }
        QVERIFY(!engine.isEmpty());
        for (qint64 pid : std::as_const(engine))
            ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(engine.begin(), engine.end(), processEnded), kLoadTimeoutMs);
        const DiagramRenderResult afterEnd = draw(plain, true);
        QCOMPARE(afterEnd.outcome, DiagramRenderResult::Outcome::drawn);
        QVERIFY(afterEnd.image == first.image);
        QCOMPARE(renderer.helperProcessIds(), helper);
    }

    // A view made again for the same diagram starts at its measured height.
    void heightsRemembered()
    {
        ThemeFixture theme;
        DiagramHeights heights;
        const DiagramKey key{QUuid::createUuid(), 2};
        {
            SVGDiagramView view(theme.store, drawing(200), &heights, key);
            view.resize(500, 400);
            view.show();
            QTRY_COMPARE_WITH_TIMEOUT(view.diagramArea()->height(), 232, kLoadTimeoutMs);
        }
        QCOMPARE(heights.height(key), std::optional<double>(232));
        SVGDiagramView again(theme.store, drawing(200), &heights, key);
        QCOMPARE(again.diagramArea()->height(), 232);
        SVGDiagramView other(theme.store, drawing(200), &heights, DiagramKey{key.messageID, 3});
        QCOMPARE(other.diagramArea()->height(), 160);
    }

    void copySource_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::newRow("mermaid") << QStringLiteral("mermaid") << QStringLiteral("Mermaid");
        QTest::newRow("svg") << QStringLiteral("svg") << QStringLiteral("SVG");
        QTest::newRow("ascii") << QStringLiteral("ascii") << QStringLiteral("ASCII");
    }
    void copySource()
    {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        ThemeFixture theme;
        FakeClipboard clipboard;
        const QString source = QStringLiteral("  first line\n<svg>\u00e4</svg>\n");
        std::unique_ptr<QWidget> view;
        DiagramChrome *chrome = nullptr;
        if (kind == u"mermaid") {
            // Given the clipboard before its header row is made.
            auto *mermaid = new MermaidDiagramView(theme.store, source);
            mermaid->setClipboard(clipboard);
            view.reset(mermaid);
            chrome = mermaid->chrome();
        } else if (kind == u"svg") {
            auto *svg = new SVGDiagramView(theme.store, source);
            svg->setClipboard(clipboard);
            view.reset(svg);
            chrome = svg->chrome();
        } else {
            auto *ascii = new ASCIIArtView(theme.store, source);
            ascii->setClipboard(clipboard);
            view.reset(ascii);
            chrome = ascii->chrome();
        }
        QCOMPARE(chrome->findChild<QLabel *>(QStringLiteral("diagram.title"))->text(), title);
        auto *button = chrome->findChild<QToolButton *>(QStringLiteral("diagram.copy"));
        QCOMPARE(button->text(), QStringLiteral("Copy source"));
        QCOMPARE(button->toolTip(), QStringLiteral("Copy diagram source"));
        button->click();
        QCOMPARE(clipboard.textWrites, QStringList{source});
        QCOMPARE(button->text(), QStringLiteral("Copied"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Copied"));
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("Copy source"), 10000);
    }

    void sourceGroupOpens()
    {
        ThemeFixture theme;
        const QString source = QStringLiteral("graph LR\n  A --> B");
        MermaidDiagramView view(theme.store, source);
        QCOMPARE(view.accessibleName(), QStringLiteral("Mermaid diagram"));
        QVERIFY(!view.sourceText()->isVisibleTo(&view));
        view.sourceToggle()->click();
        QVERIFY(view.sourceText()->isVisibleTo(&view));
        QCOMPARE(view.sourceText()->text(), source);
        QVERIFY(view.sourceText()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(view.sourceText()->font().pixelSize(), 11);
        QVERIFY(view.sourceText()->font().fixedPitch() || QFontInfo(view.sourceText()->font()).fixedPitch());
        view.sourceToggle()->click();
        QVERIFY(!view.sourceText()->isVisibleTo(&view));
    }

    void wideArtScrollsSideways()
    {
        ThemeFixture theme;
        const QString art = QStringLiteral("+%1+\n|%2|\n+%1+").arg(QString(300, u'-'), QString(300, u' '));
        ASCIIArtView view(theme.store, art);
        view.resize(400, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.accessibleName(), QStringLiteral("ASCII diagram"));
        QCOMPARE(view.artText()->text(), art);
        QVERIFY(!view.artText()->wordWrap());
        QVERIFY(view.artText()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(view.artText()->font().pixelSize(), 12);
        QCOMPARE(view.artText()->palette().color(QPalette::WindowText), theme.store.palette().assistantText);
        QTRY_VERIFY(view.scrollArea()->horizontalScrollBar()->maximum() > 0);
        QVERIFY(view.artText()->width() > view.scrollArea()->viewport()->width());
        // All three lines stay in sight above the scroll bar.
        QTRY_VERIFY(view.scrollArea()->viewport()->height() >= view.artText()->height());
        view.scrollArea()->horizontalScrollBar()->setValue(view.scrollArea()->horizontalScrollBar()->maximum());
        QVERIFY(view.artText()->x() < 0);
    }
};

QTEST_MAIN(TestDiagramViews)
#include "tst_diagramviews.moc"
