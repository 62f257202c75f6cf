// The diagram views in a real embedded browser, offscreen: what the pages
// report, when they load again, where they may go, and the views around them.
#include "models/rules/SessionCacheFile.h"
#include "support/LoopbackHttpServer.h"
#include "support/gui/AppFixture.h"
#include "support/ThemeFixture.h"
#include "support/Watchdog.h"
#include "support/gui/FakeClipboard.h"
#include "views/chat/diagrams/ASCIIArtView.h"
#include "views/chat/diagrams/DiagramBudget.h"
#include "views/chat/diagrams/DiagramChrome.h"
#include "views/chat/diagrams/DiagramHeights.h"
#include "views/chat/diagrams/DiagramLiveViews.h"
#include "views/chat/diagrams/DiagramWebView.h"
#include "views/chat/diagrams/MermaidDiagramView.h"
#include "views/chat/diagrams/MermaidLoadGate.h"
#include "views/chat/diagrams/SVGDiagramView.h"
#include "views/chat/diagrams/DiagramWebRoot.h"
#include "views/chat/diagrams/WebEngineSetup.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/TranscriptFixture.h"

#include <QLabel>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qelt;
using namespace qelt::test;

Q_DECLARE_METATYPE(qelt::DiagramWebView::Kind)

namespace {

// A cold start of the browser on a busy machine takes its time.
constexpr int kLoadTimeoutMs = 60000;

const bool webEnginePrepared = (prepareWebEngine(), true);

// The page in the browser the module made for `view`.
QWebEnginePage *page(const DiagramWebView &view)
{
    auto *browser = qobject_cast<QWebEngineView *>(view.browser());
    return browser ? browser->page() : nullptr;
}

QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    if (!page)
        return QStringLiteral("<no browser>");
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant &value) { *result = value; });
    if (!QTest::qWaitFor([&] { return result->has_value(); }, kLoadTimeoutMs))
        return QStringLiteral("<no answer>");
    return **result;
}

void post(QWebEnginePage *page, const QString &body)
{
    QVERIFY(page);
    page->runJavaScript(QStringLiteral("window.qeltDiagram.postMessage(%1);").arg(body));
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

} // namespace

class TestDiagramViews : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temp;
    QTemporaryDir m_emptyWebRoot;
    QString m_temporaryFolder;
    // The page the message rows post into, kept across the rows.
    std::unique_ptr<DiagramWebView> m_messages;

private slots:
    void initTestCase()
    {
        QVERIFY(webEnginePrepared);
        QVERIFY(m_temp.isValid());
        QVERIFY(m_emptyWebRoot.isValid());
        // The staging folders land here, where the test can count them.
        m_temporaryFolder = m_temp.path() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(m_temporaryFolder));
        qputenv("TMPDIR", m_temporaryFolder.toUtf8());
    }

    void init()
    {
        qunsetenv("QELT_WEB_ROOT");
    }

    void cleanupTestCase()
    {
        m_messages.reset();
    }

    // A web root without the library: the failed script, then the missing
    // library; the view shows the last.
    void missingLibraryReportsBothErrors()
    {
        qputenv("QELT_WEB_ROOT", m_emptyWebRoot.path().toUtf8());
        ThemeFixture theme;
        MermaidDiagramView view(theme.store, QStringLiteral("graph TD\nA-->B"));
        QSignalSpy errors(view.webView(), &DiagramWebView::errorTextChanged);
        view.resize(600, 400);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(view.webView()->errorText(), QStringLiteral("Mermaid library did not load."),
                                  kLoadTimeoutMs);
        QCOMPARE(errors.size(), 2);
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Could not load Mermaid library (network required)."));
        QCOMPARE(view.errorLabel()->text(), QStringLiteral("Mermaid library did not load."));
        QVERIFY(view.errorLabel()->isVisible());
        QCOMPARE(view.errorLabel()->pos(), QPoint(8, 8));
        QCOMPARE(view.webView()->reportedHeight(), 80.0);
        QCOMPARE(view.diagramArea()->height(), 120);
    }

    void messages_data()
    {
        QTest::addColumn<QStringList>("bodies");
        QTest::addColumn<double>("height");
        QTest::addColumn<QString>("error");
        // Each row starts where the one before ended, the first on the
        // page's own failure.
        const QString failure = QStringLiteral("Mermaid library did not load.");
        QTest::newRow("low height raised") << QStringList{QStringLiteral("{height: 20}")} << 80.0 << failure;
        QTest::newRow("high height lowered") << QStringList{QStringLiteral("{height: 5000}")} << 900.0 << failure;
        QTest::newRow("integer kept") << QStringList{QStringLiteral("{height: 300}")} << 300.0 << failure;
        QTest::newRow("error alone keeps the height")
            << QStringList{QStringLiteral("{error: 'boom'}")} << 300.0 << QStringLiteral("boom");
        QTest::newRow("empty error ignored")
            << QStringList{QStringLiteral("{error: ''}"), QStringLiteral("{height: 290}")} << 290.0 << QStringLiteral("boom");
        QTest::newRow("bodies that are no dictionary ignored")
            << QStringList{QStringLiteral("42"), QStringLiteral("'height'"), QStringLiteral("[500]"),
                           QStringLiteral("null"), QStringLiteral("{error: 'after lists'}")}
            << 290.0 << QStringLiteral("after lists");
        QTest::newRow("NaN height ignored")
            << QStringList{QStringLiteral("{height: NaN}"), QStringLiteral("{error: 'after NaN'}")} << 290.0
            << QStringLiteral("after NaN");
        QTest::newRow("string height ignored")
            << QStringList{QStringLiteral("{height: '500'}"), QStringLiteral("{error: 'after string'}")} << 290.0
            << QStringLiteral("after string");
        QTest::newRow("error that is no string ignored")
            << QStringList{QStringLiteral("{error: 7}"), QStringLiteral("{height: 280}")} << 280.0
            << QStringLiteral("after string");
    }
    void messages()
    {
        QFETCH(QStringList, bodies);
        QFETCH(double, height);
        QFETCH(QString, error);
        if (!m_messages) {
            // A page that goes quiet after its two failure reports.
            qputenv("QELT_WEB_ROOT", m_emptyWebRoot.path().toUtf8());
            m_messages = std::make_unique<DiagramWebView>(160);
            m_messages->resize(400, 300);
            m_messages->setPage(DiagramWebView::Kind::mermaid, QStringLiteral("graph TD"), true);
            m_messages->show();
            QTRY_COMPARE_WITH_TIMEOUT(m_messages->errorText(), QStringLiteral("Mermaid library did not load."),
                                      kLoadTimeoutMs);
        }
        for (const QString &body : bodies)
            post(page(*m_messages), body);
        QTRY_COMPARE_WITH_TIMEOUT(m_messages->errorText(), error, kLoadTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_messages->reportedHeight(), height, kLoadTimeoutMs);
        QCOMPARE(m_messages->errorText(), error);
    }

    // Loads only on a new key; the other colours reload and clear the error;
    // one staging folder at a time and none once the view is gone.
    void reloadsOnlyOnNewPage()
    {
        m_messages.reset();
        auto view = std::make_unique<DiagramWebView>(160);
        QSignalSpy loads(view.get(), &DiagramWebView::pageLoadStarted);
        view->resize(400, 300);
        view->setPage(DiagramWebView::Kind::svg, drawing(120), true);
        view->show();
        QTRY_COMPARE_WITH_TIMEOUT(view->reportedHeight(), 152.0, kLoadTimeoutMs);
        QCOMPARE(loads.size(), 1);
        const QString first = view->stagingFolder();
        QCOMPARE(stagingFolders(m_temporaryFolder), QStringList{QFileInfo(first).fileName()});
        QVERIFY(QFileInfo(first).fileName().contains(QRegularExpression(
            QStringLiteral("^qelt-diagram-%1-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                .arg(QCoreApplication::applicationPid()))));

        view->setPage(DiagramWebView::Kind::svg, drawing(120), true);
        QCOMPARE(loads.size(), 1);
        QCOMPARE(view->stagingFolder(), first);

        post(page(*view), QStringLiteral("{error: 'stale'}"));
        QTRY_COMPARE_WITH_TIMEOUT(view->errorText(), QStringLiteral("stale"), kLoadTimeoutMs);
        view->setPage(DiagramWebView::Kind::svg, drawing(120), false);
        QCOMPARE(loads.size(), 2);
        QCOMPARE(view->errorText(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(page(*view),
                                           QStringLiteral("getComputedStyle(document.body).backgroundColor")),
                                  QVariant(QStringLiteral("rgb(255, 255, 255)")), kLoadTimeoutMs);
        QVERIFY(view->stagingFolder() != first);
        QCOMPARE(stagingFolders(m_temporaryFolder), QStringList{QFileInfo(view->stagingFolder()).fileName()});

        view.reset();
        QCOMPARE(stagingFolders(m_temporaryFolder), QStringList{});
    }

    // Markup that slipped through the parser's clean-up can neither run
    // script nor take the view elsewhere.
    void markupStaysInert_data()
    {
        QTest::addColumn<QString>("inside");
        QTest::addColumn<bool>("click");
        const QString target = QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/elsewhere.html")).toString();
        QTest::newRow("iframe srcdoc script")
            << QStringLiteral("<foreignObject width=\"200\" height=\"100\"><iframe srcdoc=\"&lt;script&gt;"
                              "parent.qeltDiagram.postMessage({height: 777, error: 'from the frame'})"
                              "&lt;/script&gt;\"></iframe></foreignObject>")
            << false;
        QTest::newRow("meta refresh") << QStringLiteral("<foreignObject width=\"200\" height=\"100\">"
                                                        "<meta http-equiv=\"refresh\" content=\"0; url=%1\">"
                                                        "</foreignObject>")
                                             .arg(target)
                                      << false;
        QTest::newRow("link clicked")
            << QStringLiteral("<foreignObject width=\"200\" height=\"120\"><a href=\"%1\" style=\"display: block; "
                              "width: 200px; height: 120px\">go</a></foreignObject>")
                   .arg(target)
            << true;
    }
    void markupStaysInert()
    {
        QFETCH(QString, inside);
        QFETCH(bool, click);
        QFile elsewhere(QDir::tempPath() + QStringLiteral("/elsewhere.html"));
        QVERIFY(elsewhere.open(QIODevice::WriteOnly));
        elsewhere.write("<html><body>elsewhere</body></html>");
        elsewhere.close();

        DiagramWebView view(160);
        view.resize(400, 300);
        view.setPage(DiagramWebView::Kind::svg, drawing(120, inside), true);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(view.reportedHeight(), 152.0, kLoadTimeoutMs);
        const QString own =
            QStringLiteral("qelt-web:") + QFileInfo(view.stagingFolder()).canonicalFilePath() + QStringLiteral("/diagram.html");
        if (click)
            evaluate(page(view), QStringLiteral("document.querySelector('a').click()"));
        // Give a refresh, a click or the frame's script time to act.
        QTest::qWait(1500);
        QCOMPARE(evaluate(page(view), QStringLiteral("location.href")).toString(), own);
        QCOMPARE(view.errorText(), QString());
        QCOMPARE(view.reportedHeight(), 152.0);
    }

    // A page whose source reaches for another host or a local file, by
    // picture, style sheet, script or frame, still draws its diagram, and
    // neither the loopback server nor the FIFO hears from it: the page comes
    // through the browser's own scheme, with no file or remote access.
    void hostilePagesReachNothing_data()
    {
        QTest::addColumn<DiagramWebView::Kind>("kind");
        QTest::newRow("svg") << DiagramWebView::Kind::svg;
        QTest::newRow("mermaid") << DiagramWebView::Kind::mermaid;
    }
    void hostilePagesReachNothing()
    {
        QFETCH(DiagramWebView::Kind, kind);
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
            kind == DiagramWebView::Kind::svg
                ? drawing(120, QStringLiteral("<image width=\"10\" height=\"10\" href=\"%1/image.png\"/>"
                                              "<image width=\"10\" height=\"10\" href=\"%2\"/>"
                                              "<foreignObject width=\"200\" height=\"100\">%3</foreignObject>")
                                   .arg(remote, fifoUrl, reaches))
                : QStringLiteral("graph TD\n  A[\"%1\"] --> B[\"<img src='%2'>\"]")
                      .arg(QString(reaches).replace(u'"', u'\''), fifoUrl);

        DiagramWebView view(160);
        view.resize(500, 400);
        view.setPage(kind, source, false);
        view.show();
        if (kind == DiagramWebView::Kind::svg) {
            QTRY_COMPARE_WITH_TIMEOUT(view.reportedHeight(), 152.0, kLoadTimeoutMs);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(
                evaluate(page(view), QStringLiteral("document.querySelectorAll('#wrap svg').length")).toInt(), 1,
                kLoadTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(view.reportedHeight() != 160.0, kLoadTimeoutMs);
        }
        QCOMPARE(view.errorText(), QString());
        QVERIFY(evaluate(page(view), QStringLiteral("location.href")).toString().startsWith(QStringLiteral("qelt-web:")));
        QWebEngineSettings *settings = page(view)->settings();
        QVERIFY(!settings->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));
        QVERIFY(!settings->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
        // Every load the page started has ended (pictures and frames count).
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(page(view), QStringLiteral("document.readyState")).toString(),
                                  QStringLiteral("complete"), kLoadTimeoutMs);
        // Even a script that does run (this test's own) reaches neither; it
        // counts its attempts as they end.
        evaluate(page(view), QStringLiteral("window.ended = 0; var done = function () { window.ended++; };"
                                            "fetch('%1/late').then(done, done);"
                                            "fetch('%2').then(done, done);"
                                            "var i = new Image(); i.onload = i.onerror = done; i.src = '%1/late.png';"
                                            "var j = new Image(); j.onload = j.onerror = done; j.src = '%2'; 0")
                                 .arg(remote, fifoUrl));
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(page(view), QStringLiteral("window.ended")).toInt(), 4, kLoadTimeoutMs);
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
        DiagramWebView view(160);
        // Far taller than the diagram: the report is the content's height.
        view.resize(600, 700);
        view.setPage(DiagramWebView::Kind::mermaid, source, true);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(view.reportedHeight() != 160.0, kLoadTimeoutMs);
        if (error.isEmpty()) {
            QCOMPARE(evaluate(page(view), QStringLiteral("SOURCE")).toString(), source);
            QTRY_COMPARE_WITH_TIMEOUT(
                evaluate(page(view), QStringLiteral("document.querySelectorAll('#wrap svg').length")).toInt(),
                1, kLoadTimeoutMs);
            QCOMPARE(view.errorText(), QString());
            QVERIFY2(view.reportedHeight() < 400, qPrintable(QString::number(view.reportedHeight())));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(view.errorText().startsWith(error), kLoadTimeoutMs);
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
    // thirteen levels; 100,000 attributes on one element) never reaches the
    // browser: no page is staged and the view says why.
    void tooComplexDrawingIsNotStaged_data()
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
    void tooComplexDrawingIsNotStaged()
    {
        QFETCH(QString, source);
        const Watchdog watchdog(std::chrono::seconds(kLoadTimeoutMs / 1000), "the complex drawing");
        const QStringList before = stagingFolders(m_temporaryFolder);
        ThemeFixture theme;
        SVGDiagramView view(theme.store, source);
        QSignalSpy loads(view.webView(), &DiagramWebView::pageLoadStarted);
        view.resize(500, 400);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(view.webView()->errorText(), DiagramWebView::kTooComplexText, kLoadTimeoutMs);
        QTRY_COMPARE(view.errorLabel()->text(), DiagramWebView::kTooComplexText);
        QCOMPARE(loads.size(), 0);
        QCOMPARE(view.webView()->stagingFolder(), QString());
        QCOMPARE(stagingFolders(m_temporaryFolder), before);
    }

    // A drawing replaced while its work is still being read: the verdict on
    // the old one never lands on the new page.
    void replacedDrawingGetsNoStaleVerdict()
    {
        QString attributes;
        for (int i = 0; i < 100000; ++i)
            attributes += QStringLiteral(" a%1=\"0\"").arg(i);
        DiagramWebView view(160);
        view.resize(400, 300);
        view.setPage(DiagramWebView::Kind::svg, drawing(100, QStringLiteral("<rect%1/>").arg(attributes)), true);
        view.show();
        view.setPage(DiagramWebView::Kind::svg, drawing(120), true);
        QTRY_COMPARE_WITH_TIMEOUT(view.reportedHeight(), 152.0, kLoadTimeoutMs);
        QCOMPARE(view.errorText(), QString());
    }

    // A renderer that dies reads as such, not as a missing network; the
    // next diagram draws in a new one, and so does the same view's next page.
    void rendererCrashReadsAsOne()
    {
        DiagramWebView view(160);
        view.resize(400, 300);
        view.setPage(DiagramWebView::Kind::svg, drawing(120), true);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(view.reportedHeight(), 152.0, kLoadTimeoutMs);
        const qint64 renderer = page(view)->renderProcessPid();
        QVERIFY(renderer > 0);
        QCOMPARE(::kill(pid_t(renderer), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(view.errorText(), DiagramWebView::kRendererStoppedText, kLoadTimeoutMs);

        DiagramWebView next(160);
        next.resize(400, 300);
        next.setPage(DiagramWebView::Kind::svg, drawing(100), true);
        next.show();
        QTRY_COMPARE_WITH_TIMEOUT(next.reportedHeight(), 132.0, kLoadTimeoutMs);
        QCOMPARE(next.errorText(), QString());
        QVERIFY(page(next)->renderProcessPid() != renderer);

        view.setPage(DiagramWebView::Kind::svg, drawing(200), true);
        QTRY_COMPARE_WITH_TIMEOUT(view.reportedHeight(), 232.0, kLoadTimeoutMs);
        QCOMPARE(view.errorText(), QString());
    }

    // A page that never reports its drawing (here its library never returns)
    // is stopped once its time is up and says why; the next diagram draws in
    // a new renderer, and the same page is never loaded again.
    void silentPageStoppedInItsTime()
    {
        QTemporaryDir hangingRoot;
        QVERIFY(hangingRoot.isValid());
        const QString library = hangingRoot.filePath(QString::fromLatin1(kMermaidLibraryPath));
        QVERIFY(QDir().mkpath(QFileInfo(library).path()));
        QFile file(library);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("for (;;) {}\n");
        file.close();
        qputenv("QELT_WEB_ROOT", hangingRoot.path().toUtf8());
        DiagramBudget::shared().setPageTime(std::chrono::seconds(2));
        const auto restore = qScopeGuard([] { DiagramBudget::shared().setPageTime(DiagramBudget::kPageTime); });

        ThemeFixture theme;
        const QString source = QStringLiteral("graph TD\n  Never --> Reports");
        MermaidDiagramView hung(theme.store, source);
        QSignalSpy loads(hung.webView(), &DiagramWebView::pageLoadStarted);
        hung.resize(600, 400);
        hung.show();
        QTRY_COMPARE_WITH_TIMEOUT(loads.size(), 1, kLoadTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(hung.webView()->errorText(), DiagramWebView::kTooComplexText, kLoadTimeoutMs);
        QCOMPARE(hung.errorLabel()->text(), DiagramWebView::kTooComplexText);
        QVERIFY(!hung.webView()->browser());

        qunsetenv("QELT_WEB_ROOT");
        SVGDiagramView next(theme.store, drawing(100));
        next.resize(500, 400);
        next.show();
        QTRY_COMPARE_WITH_TIMEOUT(next.webView()->reportedHeight(), 132.0, kLoadTimeoutMs);
        QCOMPARE(next.webView()->errorText(), QString());

        MermaidDiagramView again(theme.store, source);
        QSignalSpy againLoads(again.webView(), &DiagramWebView::pageLoadStarted);
        again.resize(600, 400);
        again.show();
        QTRY_COMPARE(again.webView()->errorText(), DiagramWebView::kTooComplexText);
        QCOMPARE(againLoads.size(), 0);
        QCOMPARE(loads.size(), 1);
    }

    // A renderer past its memory bound is stopped: the page started last
    // says it is too complex, and the other page comes back in a new one.
    void rendererPastItsMemoryStopped()
    {
        DiagramWebView first(160);
        first.resize(400, 300);
        first.setPage(DiagramWebView::Kind::svg, drawing(120), true);
        first.show();
        QTRY_COMPARE_WITH_TIMEOUT(first.reportedHeight(), 152.0, kLoadTimeoutMs);
        const qint64 renderer = page(first)->renderProcessPid();
        QVERIFY(renderer > 0);

        QSignalSpy firstLoads(&first, &DiagramWebView::pageLoadStarted);
        DiagramWebView second(160);
        // The bound goes back up the moment a page is stopped, before any
        // page starts again.
        connect(&second, &DiagramWebView::errorTextChanged, this,
                [] { DiagramBudget::shared().setRendererMemory(DiagramBudget::kRendererMemory); });
        DiagramBudget::shared().setRendererMemory(1);
        second.resize(400, 300);
        second.setPage(DiagramWebView::Kind::svg, drawing(140), true);
        second.show();
        QTRY_COMPARE_WITH_TIMEOUT(second.errorText(), DiagramWebView::kTooComplexText, kLoadTimeoutMs);
        QVERIFY(!second.browser());

        QTRY_COMPARE_WITH_TIMEOUT(firstLoads.size(), 1, kLoadTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(page(first) && page(first)->renderProcessPid() > 0, kLoadTimeoutMs);
        QVERIFY(page(first)->renderProcessPid() != renderer);
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(page(first), QStringLiteral("document.querySelectorAll('svg').length")).toInt(),
                                  1, kLoadTimeoutMs);
        QCOMPARE(first.errorText(), QString());
        QCOMPARE(first.reportedHeight(), 152.0);
    }

    // A page that reports its drawing is painted again at once.
    void reportRepaints()
    {
        DiagramWebView view(160);
        view.resize(400, 300);
        view.setPage(DiagramWebView::Kind::svg, drawing(120), true);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(view.reportedHeight(), 152.0, kLoadTimeoutMs);
        struct PaintCount : QObject
        {
            int paints = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint)
                    ++paints;
                return false;
            }
        } count;
        const QList<QWidget *> surfaces = view.browser()->findChildren<QWidget *>();
        QVERIFY(!surfaces.isEmpty());
        for (QWidget *surface : surfaces)
            surface->installEventFilter(&count);
        QTest::qWait(200);
        const int before = count.paints;
        // The same height: nothing is laid out again, so nothing else paints.
        post(page(view), QStringLiteral("{height: 152}"));
        QTRY_VERIFY_WITH_TIMEOUT(count.paints > before, kLoadTimeoutMs);
    }

    // A reply of 300 diagrams in a scroll area: only those near the visible
    // part have a browser, never more than the bound; scrolled to the end,
    // the first let theirs go and keep their height.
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
        const auto liveBrowsers = [&area] { return int(area.findChildren<QWebEngineView *>().size()); };

        QTRY_VERIFY_WITH_TIMEOUT(views.first()->webView()->browser(), kLoadTimeoutMs);
        QTRY_COMPARE(DiagramLiveViews::shared().liveCount(), DiagramLiveViews::kMaxLive);
        QCOMPARE(liveBrowsers(), DiagramLiveViews::kMaxLive);
        QVERIFY(!views.last()->webView()->browser());
        QTRY_VERIFY_WITH_TIMEOUT(views.first()->webView()->reportedHeight() != 160.0, kLoadTimeoutMs);
        const int firstHeight = views.first()->diagramArea()->height();

        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        QTRY_VERIFY(views.last()->webView()->browser());
        QTRY_VERIFY(!views.first()->webView()->browser());
        QVERIFY(DiagramLiveViews::shared().liveCount() <= DiagramLiveViews::kMaxLive);
        QVERIFY(liveBrowsers() <= DiagramLiveViews::kMaxLive);
        QCOMPARE(views.first()->diagramArea()->height(), firstHeight);
    }

    // The same reply in the transcript, which opens at its end: the
    // diagrams there have browsers, those screens above it have none.
    void transcriptMakesBrowsersOnlyNearTheScreen()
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
        QTRY_VERIFY_WITH_TIMEOUT(views.last()->webView()->browser(), kLoadTimeoutMs);
        QVERIFY(!views.first()->webView()->browser());
        QVERIFY(f.list->findChildren<QWebEngineView *>().size() <= DiagramLiveViews::kMaxLive);
        QVERIFY(DiagramLiveViews::shared().liveCount() <= DiagramLiveViews::kMaxLive);
    }

    // A session that shows a diagram: the window is drawn before any browser
    // is made (which starts the engine); the diagram's browser comes after.
    void firstPaintBeforeTheEngine()
    {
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
            qsizetype browsersThen = -1;
            bool engineAllowedThen = true;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::Expose && browsersThen < 0 && watched == window->windowHandle() &&
                    window->windowHandle()->isExposed()) {
                    browsersThen = window->findChildren<QWebEngineView *>().size();
                    engineAllowedThen = DiagramLiveViews::shared().engineStartAllowed();
                }
                return false;
            }
        } firstExpose;
        firstExpose.window = &app.window();
        qApp->installEventFilter(&firstExpose);
        app.app->showMainWindow();
        QTRY_VERIFY(firstExpose.browsersThen >= 0);
        qApp->removeEventFilter(&firstExpose);
        QVERIFY(app.window().findChild<MermaidDiagramView *>());
        QCOMPARE(firstExpose.browsersThen, 0);
        // Held until the frame is drawn (an X server exposes the window some
        // turns of the event loop after it is shown).
        QVERIFY(!firstExpose.engineAllowedThen);
        QTRY_VERIFY_WITH_TIMEOUT(!app.window().findChildren<QWebEngineView *>().isEmpty(), kLoadTimeoutMs);
        QVERIFY(DiagramLiveViews::shared().engineStartAllowed());
    }

    // A small drawing in a tall view reports its own height, and can shrink.
    void svgReportsContentHeight()
    {
        DiagramWebView view(160);
        view.resize(600, 700);
        view.setPage(DiagramWebView::Kind::svg, drawing(300), true);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(view.reportedHeight(), 332.0, kLoadTimeoutMs);
        view.setPage(DiagramWebView::Kind::svg, drawing(100), true);
        QTRY_COMPARE_WITH_TIMEOUT(view.reportedHeight(), 132.0, kLoadTimeoutMs);
    }

    // Without a writable temporary folder a page comes from memory, unless
    // it is too large for that.
    void unwritableTemporaryFolder_data()
    {
        QTest::addColumn<int>("drawingHeight");
        QTest::addColumn<int>("padding");
        QTest::addColumn<double>("height");
        QTest::addColumn<QString>("error");
        QTest::newRow("small page from memory") << 100 << 0 << 132.0 << QString();
        QTest::newRow("page over 2 MB") << 100 << 2100 * 1024 << DiagramWebView::kFailedLoadHeight
                                        << DiagramWebView::kFailedLoadText;
    }
    void unwritableTemporaryFolder()
    {
        QFETCH(int, drawingHeight);
        QFETCH(int, padding);
        QFETCH(double, height);
        QFETCH(QString, error);
        ThemeFixture theme;
        QFile blocker(m_temp.path() + QStringLiteral("/a-file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A folder inside a plain file cannot be made, not even by root.
        qputenv("TMPDIR", (blocker.fileName() + QStringLiteral("/tmp")).toUtf8());
        const QStringList rootBefore = stagingFolders(QStringLiteral("/"));
        const auto restore = qScopeGuard([this] { qputenv("TMPDIR", m_temporaryFolder.toUtf8()); });

        SVGDiagramView view(theme.store,
                            drawing(drawingHeight, QStringLiteral("<desc>%1</desc>").arg(QString(padding, u'x'))));
        view.resize(500, 400);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(view.webView()->reportedHeight(), height, kLoadTimeoutMs);
        QCOMPARE(view.webView()->errorText(), error);
        QCOMPARE(view.errorLabel()->isVisible(), !error.isEmpty());
        QCOMPARE(view.webView()->stagingFolder(), QString());
        QCOMPARE(stagingFolders(QStringLiteral("/")), rootBefore);
    }

    // The process's first Mermaid page fails before it reaches the browser
    // (no folder to stage it in, too long to go from memory): the pages
    // waiting behind it go on. CTest also runs this alone, as the first page
    // of its process.
    void failedFirstMermaidPageOpensTheGate()
    {
        QFile blocker(m_temp.path() + QStringLiteral("/gate-blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("TMPDIR", (blocker.fileName() + QStringLiteral("/tmp")).toUtf8());
        const auto restore = qScopeGuard([this] { qputenv("TMPDIR", m_temporaryFolder.toUtf8()); });
        DiagramWebView view(160);
        view.resize(500, 400);
        // Each line break travels as three bytes in a data: address.
        view.setPage(DiagramWebView::Kind::mermaid, QStringLiteral("graph TD") + QString(800000, u'\n'), false);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(view.errorText(), DiagramWebView::kFailedLoadText, kLoadTimeoutMs);
        QVERIFY(MermaidLoadGate::shared().isOpen());
    }

    // The page from memory still finds the library under the web root.
    void mermaidFromMemory()
    {
        qputenv("TMPDIR", (m_temp.path() + QStringLiteral("/missing/tmp")).toUtf8());
        const auto restore = qScopeGuard([this] { qputenv("TMPDIR", m_temporaryFolder.toUtf8()); });
        DiagramWebView view(160);
        view.resize(500, 400);
        view.setPage(DiagramWebView::Kind::mermaid, QStringLiteral("graph TD\n  A --> B"), false);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(
            evaluate(page(view), QStringLiteral("document.querySelectorAll('#wrap svg').length")).toInt(), 1,
            kLoadTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(view.reportedHeight() != 160.0, kLoadTimeoutMs);
        QCOMPARE(view.errorText(), QString());
        QCOMPARE(view.stagingFolder(), QString());
    }

    // The library comes through the web root's scheme, which serves the
    // root's files and nothing outside it.
    void webRootServesOnlyItsFiles_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("file in the root") << QStringLiteral("%root/inside.js") << QStringLiteral("loaded");
        QTest::newRow("file beside the root") << QStringLiteral("%outside") << QStringLiteral("failed");
        QTest::newRow("dot-dot out of the root") << QStringLiteral("%root/../outside.js") << QStringLiteral("failed");
        QTest::newRow("link out of the root") << QStringLiteral("%root/link.js") << QStringLiteral("failed");
        QTest::newRow("folder") << QStringLiteral("%root/npm") << QStringLiteral("failed");
        QTest::newRow("missing file") << QStringLiteral("%root/missing.js") << QStringLiteral("failed");
    }
    void webRootServesOnlyItsFiles()
    {
        QFETCH(QString, address);
        QFETCH(QString, outcome);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString root = folder.path() + QStringLiteral("/web");
        const QString library = root + QStringLiteral("/npm/mermaid@11/dist/mermaid.min.js");
        QVERIFY(QDir().mkpath(QFileInfo(library).path()));
        const auto write = [](const QString &path, const QByteArray &text) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
        };
        // A stand-in library that draws one fixed rectangle.
        QVERIFY(write(library, "window.mermaid = { initialize: function () {}, render: function () {"
                               " return Promise.resolve({ svg: '<svg xmlns=\"http://www.w3.org/2000/svg\" "
                               "width=\"100\" height=\"40\"></svg>' }); } };"));
        QVERIFY(write(root + QStringLiteral("/inside.js"), "window.inside = true;"));
        QVERIFY(write(folder.path() + QStringLiteral("/outside.js"), "window.outside = true;"));
        QVERIFY(QFile::link(folder.path() + QStringLiteral("/outside.js"), root + QStringLiteral("/link.js")));
        qputenv("QELT_WEB_ROOT", root.toUtf8());

        DiagramWebView view(160);
        view.resize(400, 300);
        view.setPage(DiagramWebView::Kind::mermaid, QStringLiteral("graph TD"), true);
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(
            evaluate(page(view), QStringLiteral("document.querySelectorAll('#wrap svg').length")).toInt(), 1,
            kLoadTimeoutMs);
        QCOMPARE(view.errorText(), QString());
        const QString source = evaluate(page(view), QStringLiteral("document.getElementById('mermaid-library').src")).toString();
        QVERIFY2(source.startsWith(QStringLiteral("qelt-web:")) && source.endsWith(QStringLiteral("/npm/mermaid@11/dist/mermaid.min.js")),
                 qPrintable(source));
        const QString rootAddress = source.chopped(int(qstrlen("/npm/mermaid@11/dist/mermaid.min.js")));
        const QString outsideAddress = QStringLiteral("qelt-web:") + QFileInfo(folder.path()).canonicalFilePath() +
                                       QStringLiteral("/outside.js");
        address.replace(QStringLiteral("%root"), rootAddress).replace(QStringLiteral("%outside"), outsideAddress);

        page(view)->runJavaScript(QStringLiteral(
            "(function () {"
            "  var script = document.createElement('script');"
            "  script.nonce = document.getElementById('mermaid-library').nonce;"
            "  script.src = '%1';"
            "  script.onload = function () { window.probe = 'loaded'; };"
            "  script.onerror = function () { window.probe = 'failed'; };"
            "  document.head.appendChild(script);"
            "})();").arg(address));
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(page(view), QStringLiteral("String(window.probe)")).toString(), outcome,
                                  kLoadTimeoutMs);
        QCOMPARE(evaluate(page(view), QStringLiteral("window.outside === true")).toBool(), false);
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
            QTRY_COMPARE_WITH_TIMEOUT(
                evaluate(page(*view->webView()), QStringLiteral("document.querySelectorAll('#wrap svg').length")).toInt(),
                1, kLoadTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(view->webView()->reportedHeight() != 160.0, kLoadTimeoutMs);
            QCOMPARE(view->webView()->errorText(), QString());
        }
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
        if (kind == u"mermaid") {
            auto *mermaid = new MermaidDiagramView(theme.store, source);
            mermaid->setClipboard(clipboard);
            view.reset(mermaid);
        } else if (kind == u"svg") {
            auto *svg = new SVGDiagramView(theme.store, source);
            svg->setClipboard(clipboard);
            view.reset(svg);
        } else {
            auto *ascii = new ASCIIArtView(theme.store, source);
            ascii->setClipboard(clipboard);
            view.reset(ascii);
        }
        QCOMPARE(view->findChild<QLabel *>(QStringLiteral("diagram.title"))->text(), title);
        auto *button = view->findChild<QToolButton *>(QStringLiteral("diagram.copy"));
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
