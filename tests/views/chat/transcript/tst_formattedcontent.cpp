// A finished reply: segments 10 px apart, text segments as formatted blocks
// (inline Markdown, readable math, links that open only on the web), parsed
// once per content string.
#include "services/SvgLinkResolver.h"
#include "support/LoopbackHttpServer.h"
#include "support/gui/FakeClipboard.h"
#include "support/gui/FakeFileDialogs.h"
#include "support/ThemeFixture.h"
#include "views/chat/ReplyMedia.h"
#include "views/chat/diagrams/ASCIIArtView.h"
#include "views/chat/diagrams/DiagramPictureView.h"
#include "views/chat/diagrams/MermaidDiagramView.h"
#include "views/chat/diagrams/SVGDiagramView.h"
#include "views/chat/images/LoadOnRequestRow.h"
#include "views/chat/images/MarkdownImageView.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/FormattedReply.h"
#include "views/chat/transcript/FormattedTextBlock.h"
#include "views/chat/transcript/SegmentViews.h"
#include "views/chat/transcript/StreamingTextBlock.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/LinkOpener.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QLabel>
#include <QLayout>
#include <QOpenGLContext>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextFragment>
#include <QTimer>
#include <QToolButton>
#include <QTest>

using namespace qelt;
using namespace qelt::test;

namespace {

struct Fragment
{
    QString text;
    QTextCharFormat format;
};

QList<Fragment> fragments(const FormattedTextBlock &block)
{
    QList<Fragment> out;
    for (QTextBlock b = block.document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it)
            out.append({it.fragment().text(), it.fragment().charFormat()});
    }
    return out;
}

Fragment fragmentWith(const FormattedTextBlock &block, const QString &text)
{
    for (const Fragment &f : fragments(block)) {
        if (f.text == text)
            return f;
    }
    return {};
}

// Records what the link opener is handed, for one test.
struct OpenedLinks
{
    OpenedLinks()
    {
        LinkOpener::setOpener([this](const QUrl &url) { urls.append(url); });
    }
    ~OpenedLinks() { LinkOpener::setOpener({}); }
    QList<QUrl> urls;
};

// A view laid out at a real width in a shown window.
struct Shown
{
    Shown(ThemeFixture &theme, const QString &content)
        : view(new AssistantMarkdownContent(theme.store, content, &ThemePalette::assistantText, false, &window))
    {
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(view);
        column->addStretch(1);
        window.resize(600, 800);
        window.show();
    }
    QWidget window;
    AssistantMarkdownContent *view;
};

// A reply in a scrolling window, as tall as its text, as the transcript shows it.
struct Scrolled
{
    Scrolled(ThemeFixture &theme, const QString &content)
        : view(new AssistantMarkdownContent(theme.store, content, &ThemePalette::assistantText, false))
    {
        auto *area = new QScrollArea(&window);
        area->setWidgetResizable(true);
        area->setWidget(view);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(area);
        window.resize(600, 800);
        window.show();
    }
    QWidget window;
    AssistantMarkdownContent *view;
};

// The pixels drawn where `text` shows (its first line) in `colour`, give or
// take the rounding of blended edges: the block drawn as it draws on screen.
int pixelsIn(FormattedTextBlock &block, const QString &text, const QColor &colour)
{
    const QTextCursor found = block.document()->find(text);
    if (found.isNull())
        return -1;
    QTextCursor start(block.document());
    start.setPosition(found.selectionStart());
    QTextCursor end = start;
    end.setPosition(start.position() + 1);
    const QRect first = block.cursorRect(start);
    QRect area(first.left(), first.top(), std::max(1, block.cursorRect(end).left() - first.left()) * int(text.size()),
               first.height());
    area = area.intersected(block.viewport()->rect());
    const QImage image = block.viewport()->grab(area).toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = QColor::fromRgba(image.pixel(x, y));
            count += pixel.alpha() > 160 && std::abs(pixel.red() - colour.red()) <= 12
                     && std::abs(pixel.green() - colour.green()) <= 12 && std::abs(pixel.blue() - colour.blue()) <= 12;
        }
    }
    return count;
}

// Where the first character of `text` is drawn in the block's viewport.
QPoint pointOf(FormattedTextBlock &block, const QString &text)
{
    QTextCursor cursor = block.document()->find(text);
    cursor.setPosition(cursor.selectionStart() + 1);
    return block.cursorRect(cursor).center();
}

} // namespace

class TestFormattedContent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The web engine never runs here.
        QVERIFY(!QOpenGLContext::globalShareContext());
    }

    void inlineMarkdownInOneLine()
    {
        ThemeFixture theme;
        AssistantMarkdownContent view(theme.store,
                                      QStringLiteral("Say **bold**, *it*, `co*de` and [docs](https://x.org/a)"),
                                      &ThemePalette::assistantText, false);
        auto *block = view.findChild<FormattedTextBlock *>();
        QVERIFY(block);
        QCOMPARE(view.shownLines(), QStringList{QStringLiteral("Say bold, it, co*de and docs")});
        const ThemePalette &palette = theme.store.palette();

        // Text other than links takes its colour from the palette.
        const Fragment plain = fragmentWith(*block, QStringLiteral("Say "));
        QVERIFY(!plain.format.hasProperty(QTextFormat::ForegroundBrush));
        QCOMPARE(block->palette().color(QPalette::Text), palette.assistantText);
        QVERIFY(!plain.format.isAnchor());
        QCOMPARE(plain.format.fontWeight(), QFont::Normal);
        QCOMPARE(fragmentWith(*block, QStringLiteral("bold")).format.fontWeight(), QFont::Bold);
        QVERIFY(fragmentWith(*block, QStringLiteral("it")).format.fontItalic());
        const Fragment code = fragmentWith(*block, QStringLiteral("co*de"));
        QVERIFY(code.format.fontFixedPitch());
        QVERIFY(QFontInfo(code.format.font()).fixedPitch());
        const Fragment link = fragmentWith(*block, QStringLiteral("docs"));
        QVERIFY(link.format.isAnchor());
        QCOMPARE(link.format.anchorHref(), QStringLiteral("https://x.org/a"));
        QCOMPARE(link.format.foreground().color(), palette.accent);
        QVERIFY(palette.accent != palette.assistantText);

        QVERIFY(block->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(block->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        QVERIFY(block->textInteractionFlags() & Qt::LinksAccessibleByKeyboard);
        QVERIFY(block->isReadOnly());
        QCOMPARE(block->lineWrapMode(), QTextEdit::WidgetWidth);
        QVERIFY(!block->accessibleName().isEmpty());

        // A new theme colours the text at once, and draws the link in its own
        // accent once the reply is on screen.
        view.resize(500, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QColor firstAccent = palette.accent;
        QVERIFY(pixelsIn(*block, QStringLiteral("docs"), firstAccent) > 0);
        QVERIFY(theme.store.setOption(AppThemeOption::sand).ok());
        QCOMPARE(block->palette().color(QPalette::Text), theme.store.palette().assistantText);
        QVERIFY(theme.store.palette().accent != firstAccent);
        QVERIFY(pixelsIn(*block, QStringLiteral("docs"), theme.store.palette().accent) > 0);
        QCOMPARE(pixelsIn(*block, QStringLiteral("docs"), firstAccent), 0);
        QVERIFY(pixelsIn(*block, QStringLiteral("Say"), theme.store.palette().assistantText) > 0);
        QCOMPARE(pixelsIn(*block, QStringLiteral("Say"), theme.store.palette().accent), 0);
        QVERIFY(!fragmentWith(*block, QStringLiteral("Say ")).format.hasProperty(QTextFormat::ForegroundBrush));
    }

    // A new theme recolours a long reply where it stands: its text through
    // the palette, its links drawn in the new accent where they show, and
    // not a character of the document changed, so none of it is laid out
    // again; a reply out of sight (a spare bubble, a hidden card) does
    // nothing until it shows. Links drawn over let go when the text is laid
    // out again at a new width, which then goes on a slice at a time.
    void themeChangeRecoloursWithoutLayingOutAgain()
    {
        ThemeFixture theme;
        constexpr int kLinks = 3000;
        QString content;
        for (int i = 0; i < kLinks; ++i)
            content += QStringLiteral("line %1 with a [link %1](https://example.com/%1) and **more** words\n").arg(i);
        Scrolled shown(theme, content);
        Scrolled hidden(theme, content);
        hidden.window.hide();
        shown.view->setPacedLayout(true);
        auto *block = shown.view->findChild<FormattedTextBlock *>();
        auto *hiddenBlock = hidden.view->findChild<FormattedTextBlock *>();
        QVERIFY(block && hiddenBlock);
        QVERIFY(block->document()->characterCount() > ReplyTextView::kPaceAbove);
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        QTRY_VERIFY(block->isLaidOut());

        int changes = 0;
        for (QTextDocument *document : {block->document(), hiddenBlock->document()})
            connect(document, &QTextDocument::contentsChange, this, [&] { ++changes; });
        const QString near = QStringLiteral("link 3");
        const QString far = QStringLiteral("link %1").arg(kLinks - 5);
        for (AppThemeOption option : {AppThemeOption::light, AppThemeOption::noir, AppThemeOption::light}) {
            const QColor before = theme.store.palette().accent;
            QVERIFY(theme.store.setOption(option).ok());
            const QColor accent = theme.store.palette().accent;
            QVERIFY(accent != before);
            QCOMPARE(block->palette().color(QPalette::Text), theme.store.palette().assistantText);
            for (const QString &link : {near, far}) {
                QVERIFY2(pixelsIn(*block, link, accent) > 0, qPrintable(link));
                QCOMPARE(pixelsIn(*block, link, before), 0);
            }
            // Only the links about those drawn are drawn over.
            QVERIFY(block->extraSelections().size() < kLinks / 10);
        }
        QCOMPARE(changes, 0);
        QVERIFY(block->isLaidOut());
        QCOMPARE(hiddenBlock->palette().color(QPalette::Text), theme.store.palette().assistantText);
        hidden.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&hidden.window));
        // Shown, it is parsed and built as any reply: on a busy machine that takes a while.
        QTRY_VERIFY_WITH_TIMEOUT(pixelsIn(*hiddenBlock, far, theme.store.palette().accent) > 0, 30000);
        QCOMPARE(changes, 0);

        QVERIFY(!block->extraSelections().isEmpty());
        shown.window.resize(450, 800);
        QCoreApplication::sendPostedEvents();
        QTRY_VERIFY(block->width() < 450);
        QVERIFY(block->extraSelections().isEmpty());
        QTRY_VERIFY(pixelsIn(*block, near, theme.store.palette().accent) > 0);
        QTRY_VERIFY(block->isLaidOut());
        QVERIFY(pixelsIn(*block, far, theme.store.palette().accent) > 0);
        QCOMPARE(changes, 0);
    }

    void replyTextIsNeverMarkup()
    {
        ThemeFixture theme;
        const QString line = QStringLiteral("<b>not bold</b> <img src=\"file:///etc/passwd\"> &lt; <a href='y'>x</a>");
        AssistantMarkdownContent view(theme.store, line, &ThemePalette::assistantText, false);
        auto *block = view.findChild<FormattedTextBlock *>();
        QCOMPARE(block->shownLines(), QStringList{QStringLiteral("<b>not bold</b> <img src=\"file:///etc/passwd\"> < <a href='y'>x</a>")});
        for (const Fragment &f : fragments(*block)) {
            QVERIFY(!f.format.isImageFormat());
            QCOMPARE(f.format.fontWeight(), QFont::Normal);
        }
    }

    void linesBlankGapsAndSpacing()
    {
        ThemeFixture theme;
        Shown shown(theme, QStringLiteral("first\n\nsecond\n \t\nthird"));
        auto *block = shown.view->findChild<FormattedTextBlock *>();
        QCOMPARE(shown.view->shownLines(), (QStringList{QStringLiteral("first"), QString(), QStringLiteral("second"),
                                                        QString(), QStringLiteral("third")}));
        QTextDocument *doc = block->document();
        QCOMPARE(doc->blockCount(), 5);
        // Each line's top sits 3 px below the previous line's bottom; blank lines are 8 px.
        // Each line starts 3 px below the end of the one before; a blank line is 8 px high.
        for (int i = 1; i < doc->blockCount(); ++i) {
            const QTextBlock previous = doc->findBlockByNumber(i - 1);
            const qreal previousHeight = previous.text().isEmpty() ? AssistantMarkdownContent::kBlankLineHeight
                                                                   : previous.layout()->boundingRect().height();
            QCOMPARE(doc->findBlockByNumber(i).layout()->position().y() - previous.layout()->position().y(),
                     previousHeight + AssistantMarkdownContent::kLineSpacing);
            QVERIFY(previousHeight > AssistantMarkdownContent::kBlankLineHeight || previous.text().isEmpty());
        }
        // Laid out, the block is exactly as tall as its text.
        QTRY_COMPARE(block->height(), block->heightForWidth(block->width()));
        QCOMPARE(block->height(), int(std::ceil(doc->size().height())));
    }

    void wheelOverTextIsLeftToTheTranscript()
    {
        ThemeFixture theme;
        Shown shown(theme, QStringLiteral("line **x**\n").repeated(40));
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        auto *block = shown.view->findChild<FormattedTextBlock *>();
        // Even while squeezed below its text's height it does not scroll itself.
        block->setFixedHeight(40);
        QTRY_VERIFY(block->verticalScrollBar()->maximum() > 0);
        QWheelEvent wheel(QPointF(20, 20), block->viewport()->mapToGlobal(QPointF(20, 20)), {}, QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(block->viewport(), &wheel);
        // Ignored, so the window system's wheel goes on to the transcript.
        QVERIFY(!wheel.isAccepted());
        QCOMPARE(block->verticalScrollBar()->value(), 0);
    }

    void segmentsTenPixelsApart()
    {
        ThemeFixture theme;
        Shown shown(theme, QStringLiteral("Intro text\n\n```mermaid\ngraph TD\nA-->B\n```\n\nOutro **text**"));
        const QList<QWidget *> rows = shown.view->rows();
        QCOMPARE(rows.size(), 3);
        QVERIFY(qobject_cast<FormattedTextBlock *>(rows.at(0)));
        auto *diagram = qobject_cast<MermaidDiagramView *>(rows.at(1));
        QVERIFY(diagram);
        QCOMPARE(diagram->sourceText()->text(), QStringLiteral("graph TD\nA-->B"));
        QVERIFY(diagram->webView());
        // Its page is drawn in a helper: no GL context here.
        QVERIFY(!QOpenGLContext::globalShareContext());
        QVERIFY(qobject_cast<FormattedTextBlock *>(rows.at(2)));
        QCOMPARE(shown.view->layout()->spacing(), AssistantMarkdownContent::kSegmentSpacing);
        QTRY_VERIFY(rows.at(2)->height() > 0);
        // The blank lines around the block add nothing.
        for (int i = 1; i < 3; ++i)
            QCOMPARE(rows.at(i)->geometry().top() - rows.at(i - 1)->geometry().bottom() - 1,
                     AssistantMarkdownContent::kSegmentSpacing);
        QCOMPARE(shown.view->shownLines(), (QStringList{QStringLiteral("Intro text"), QStringLiteral("Outro text")}));
    }

    // Each segment kind gets its own view; an image needs the reply media to
    // be read and shows only its caption without them.
    void segmentViewsByKind()
    {
        ThemeFixture theme;
        QTemporaryDir images;
        FakeClipboard clipboard;
        FakeFileDialogs dialogs;
        ReplyMedia media([&images] { return images.path(); }, clipboard, dialogs);
        const QString text = QStringLiteral("![a chart](https://x.org/c.png)\n<svg><rect/></svg>\n```ascii\n+--+\n```");
        const QUuid id = QUuid::createUuid();
        AssistantMarkdownContent view(theme.store, {}, &ThemePalette::assistantText, false);
        view.setMessageID(id);
        view.setContent(text, false);
        QList<QWidget *> rows = view.rows();
        QCOMPARE(rows.size(), 3);
        auto *caption = qobject_cast<SegmentPlaceholder *>(rows.at(0));
        QVERIFY(caption);
        QCOMPARE(caption->shownText(), QStringLiteral("a chart"));
        QVERIFY(!caption->accessibleName().isEmpty());
        QVERIFY(qobject_cast<SVGDiagramView *>(rows.at(1)));
        auto *art = qobject_cast<ASCIIArtView *>(rows.at(2));
        QVERIFY(art);
        QCOMPARE(art->artText()->text(), QStringLiteral("+--+"));
        QCOMPARE(view.messageID(), id);

        // The same reply again keeps the views; another message builds them anew.
        view.setContent(view.content() + QStringLiteral("\nmore"), false);
        QCOMPARE(view.rows().mid(0, 3), rows);
        const QPointer<QWidget> first = rows.at(0);
        view.setMessageID(QUuid::createUuid());
        QVERIFY(!first);
        QCOMPARE(view.rows().size(), 4);

        // With the reply media the image is read and drawn.
        view.setReplyMedia(&media);
        auto *image = qobject_cast<MarkdownImageView *>(view.rows().value(0));
        QVERIFY(image);
        QCOMPARE(image->urlString(), QStringLiteral("https://x.org/c.png"));
        QCOMPARE(image->alt(), QStringLiteral("a chart"));
    }

    void lineEndingsGiveTheSameRows()
    {
        ThemeFixture theme;
        const QString lf = QStringLiteral("one **a**\n\ntwo\nthree\n```mermaid\ngraph TD\n```\nfour");
        AssistantMarkdownContent unix(theme.store, lf, &ThemePalette::assistantText, false);
        AssistantMarkdownContent crlf(theme.store, QString(lf).replace(u'\n', QStringLiteral("\r\n")),
                                      &ThemePalette::assistantText, false);
        QCOMPARE(unix.rows().size(), 3);
        QCOMPARE(crlf.shownLines(), unix.shownLines());
        QCOMPARE(crlf.rows().size(), unix.rows().size());
        QCOMPARE(crlf.findChild<FormattedTextBlock *>()->lines(), unix.findChild<FormattedTextBlock *>()->lines());
        // Lone carriage returns end lines too (a fence needs a line feed).
        AssistantMarkdownContent mixed(theme.store, QStringLiteral("one **a**\r\rtwo\r\nthree"), &ThemePalette::assistantText,
                                       false);
        QCOMPARE(mixed.findChild<FormattedTextBlock *>()->lines(),
                 unix.findChild<FormattedTextBlock *>()->lines().mid(0, 4));
    }

    void mathOnlyWhenFormatted()
    {
        ThemeFixture theme;
        const QString text = QStringLiteral("Energy $E = mc^2$ and \\[\\frac{a}{b}\\]");
        AssistantMarkdownContent view(theme.store, text, &ThemePalette::assistantText, true);
        QCOMPARE(view.shownLines(), QStringList{text});
        view.setContent(text, false);
        QCOMPARE(view.shownLines(), QStringList{QStringLiteral("Energy E = mc² and (a/b)")});
        // What is stored stays as written.
        QCOMPARE(view.content(), text);
    }

    void finishingReplacesTheRows()
    {
        ThemeFixture theme;
        AssistantMarkdownContent view(theme.store, QStringLiteral("**a**\nb"), &ThemePalette::assistantText, true);
        QCOMPARE(view.findChildren<StreamingTextBlock *>().size(), 1);
        QCOMPARE(view.shownLines(), (QStringList{QStringLiteral("**a**"), QStringLiteral("b")}));
        view.setContent(QStringLiteral("**a**\nb"), false);
        QVERIFY(view.findChildren<StreamingTextBlock *>().isEmpty());
        QCOMPARE(view.shownLines(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(view.layout()->spacing(), AssistantMarkdownContent::kSegmentSpacing);
        // Back to streaming (a reply generated again) shows raw lines again.
        view.setContent(QStringLiteral("**c**"), true);
        QVERIFY(view.findChildren<FormattedTextBlock *>().isEmpty());
        QCOMPARE(view.shownLines(), QStringList{QStringLiteral("**c**")});
        QCOMPARE(view.layout()->spacing(), AssistantMarkdownContent::kLineSpacing);
    }

    void parsedOncePerContent()
    {
        ThemeFixture theme;
        const QString text = QStringLiteral("cached **once** ") + QUuid::createUuid().toString();
        const qsizetype before = FormattedReply::parseCount();
        Shown first(theme, text);
        QCOMPARE(FormattedReply::parseCount(), before + 1);
        AssistantMarkdownContent second(theme.store, text, &ThemePalette::assistantText, false);
        first.window.resize(300, 900);
        QTRY_COMPARE(first.view->width(), 300);
        second.setContent(text, true);
        second.setContent(text, false);
        QCOMPARE(FormattedReply::parseCount(), before + 1);
        second.setContent(text + u'!', false);
        QCOMPARE(FormattedReply::parseCount(), before + 2);
    }

    // A ".svg" image link shows as an image until its text has been read,
    // then the reply reads it again as a drawing; a link that fails stays an
    // image, and without reply media nothing is read at all. A link of the
    // generated-images folder is read at once, a remote one on request.
    void svgLinksTurnIntoDrawingsOnceRead()
    {
        ThemeFixture theme;
        test::LoopbackHttpServer server;
        test::LoopbackHttpServer::Route svg;
        svg.body = QByteArray("<svg onload='x'/>");
        server.setRoute(QStringLiteral("/logo.svg"), svg);
        QTemporaryDir images;
        QFile drawn(images.filePath(QStringLiteral("drawn.svg")));
        QVERIFY(drawn.open(QIODevice::WriteOnly) && drawn.write("<svg/>") > 0);
        drawn.close();
        FakeClipboard clipboard;
        FakeFileDialogs dialogs;
        ReplyMedia media([&images] { return images.path(); }, clipboard, dialogs);
        const QString text = QStringLiteral("![drawn](%1)\n\n![gone](%2)")
                                 .arg(QUrl::fromLocalFile(drawn.fileName()).toString(QUrl::FullyEncoded),
                                      server.url(QStringLiteral("/gone.svg")).toString());

        AssistantMarkdownContent bare(theme.store, text, &ThemePalette::assistantText, false);
        QVERIFY(qobject_cast<SegmentPlaceholder *>(bare.rows().value(0)));

        AssistantMarkdownContent view(theme.store, {}, &ThemePalette::assistantText, false);
        view.setReplyMedia(&media);
        view.setContent(text, false);
        QVERIFY(qobject_cast<MarkdownImageView *>(view.rows().value(0)));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<SVGDiagramView *>(view.rows().value(0)), 20000);
        QCOMPARE(view.rows().size(), 2);
        auto *gone = qobject_cast<MarkdownImageView *>(view.rows().value(1));
        QVERIFY(gone);
        QVERIFY(media.svgLinks().isAwaitingRequest(server.url(QStringLiteral("/gone.svg"))));
        gone->loadOnRequest();
        QTRY_VERIFY(!media.svgLinks().isPending(server.url(QStringLiteral("/gone.svg"))));
        QVERIFY(qobject_cast<MarkdownImageView *>(view.rows().value(1)));
        QCOMPARE(server.hits(QStringLiteral("/gone.svg")), 1);
        QCOMPARE(bare.rows().size(), 2);
        QVERIFY(qobject_cast<SegmentPlaceholder *>(bare.rows().value(0)));
    }

    // A reply's remote image and remote drawing, shown: nothing reaches the
    // server until the person presses the row's button; then one request
    // each, the picture shown and the drawing drawn; the reply built again
    // asks nothing more.
    void remoteContentLoadsOnRequest()
    {
        ThemeFixture theme;
        test::LoopbackHttpServer server;
        test::LoopbackHttpServer::Route png;
        QImage picture(40, 20, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QBuffer buffer(&png.body);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "png"));
        server.setRoute(QStringLiteral("/chart.png"), png);
        test::LoopbackHttpServer::Route svg;
        svg.body = QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'/>");
        server.setRoute(QStringLiteral("/logo.svg"), svg);
        QTemporaryDir images;
        FakeClipboard clipboard;
        FakeFileDialogs dialogs;
        ReplyMedia media([&images] { return images.path(); }, clipboard, dialogs);
        const QString text = QStringLiteral("Here:\n\n![chart](%1)\n\n![logo](%2)")
                                 .arg(server.url(QStringLiteral("/chart.png")).toString(),
                                      server.url(QStringLiteral("/logo.svg")).toString());

        auto shown = std::make_unique<Shown>(theme, QString());
        shown->view->setReplyMedia(&media);
        shown->view->setContent(text, false);
        QVERIFY(QTest::qWaitForWindowExposed(&shown->window));
        QTest::qWait(100); // a window only to see that no request goes out
        QCOMPARE(server.hits(QStringLiteral("/chart.png")), 0);
        QCOMPARE(server.hits(QStringLiteral("/logo.svg")), 0);
        auto *image = qobject_cast<MarkdownImageView *>(shown->view->rows().value(1));
        auto *drawing = qobject_cast<MarkdownImageView *>(shown->view->rows().value(2));
        QVERIFY(image && drawing);
        QVERIFY(image->isAwaitingRequest() && drawing->isAwaitingRequest());
        QCOMPARE(image->requestRow()->label()->fullText(), QStringLiteral("Image from 127.0.0.1"));
        QCOMPARE(drawing->requestRow()->label()->fullText(), QStringLiteral("Drawing from 127.0.0.1"));

        QTest::mouseClick(image->requestRow()->button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(image->hasImage(), 20000);
        QCOMPARE(server.hits(QStringLiteral("/chart.png")), 1);
        QCOMPARE(server.hits(QStringLiteral("/logo.svg")), 0);
        QTest::mouseClick(drawing->requestRow()->button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<SVGDiagramView *>(shown->view->rows().value(2)), 20000);
        QCOMPARE(server.hits(QStringLiteral("/logo.svg")), 1);

        // The bubble built anew.
        shown = std::make_unique<Shown>(theme, QString());
        shown->view->setReplyMedia(&media);
        shown->view->setContent(text, false);
        QVERIFY(qobject_cast<SVGDiagramView *>(shown->view->rows().value(2)));
        auto *rebuilt = qobject_cast<MarkdownImageView *>(shown->view->rows().value(1));
        QVERIFY(rebuilt);
        QTRY_VERIFY_WITH_TIMEOUT(rebuilt->hasImage(), 20000);
        QVERIFY(!rebuilt->isAwaitingRequest());
        QTest::qWait(100); // a window only to see that no request goes out
        QCOMPARE(server.hits(QStringLiteral("/chart.png")), 1);
        QCOMPARE(server.hits(QStringLiteral("/logo.svg")), 1);
    }

    void linkClicksOpenOnlyWebAndMail_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << QStringLiteral("https://example.com/a?b=c") << true;
        QTest::newRow("http") << QStringLiteral("http://example.com") << true;
        QTest::newRow("mailto") << QStringLiteral("mailto:someone@example.com") << true;
        QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://example.com") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("custom scheme") << QStringLiteral("vscode://open?x") << false;
        QTest::newRow("relative") << QStringLiteral("docs/page.html") << false;
        QTest::newRow("http without host") << QStringLiteral("http:///path") << false;
    }

    void linkClicksOpenOnlyWebAndMail()
    {
        QFETCH(QString, target);
        QFETCH(bool, opens);
        ThemeFixture theme;
        OpenedLinks opened;
        Shown shown(theme, QStringLiteral("Read [the page](") + target + QStringLiteral(") please"));
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        auto *block = shown.view->findChild<FormattedTextBlock *>();
        QCOMPARE(fragmentWith(*block, QStringLiteral("the page")).format.anchorHref(), target);
        QTest::mouseClick(block->viewport(), Qt::LeftButton, {}, pointOf(*block, QStringLiteral("the page")));
        QCOMPARE(opened.urls, opens ? QList<QUrl>{QUrl(target)} : QList<QUrl>{});
        QCOMPARE(LinkOpener::isOpenable(QUrl(target)), opens);
        // Plain text around it opens nothing.
        QTest::mouseClick(block->viewport(), Qt::LeftButton, {}, pointOf(*block, QStringLiteral("Read")));
        QCOMPARE(opened.urls.size(), opens ? 1 : 0);
    }

    void hostileReplies()
    {
        ThemeFixture theme;
        // A megabyte of backticks, unterminated delimiters and a 5 MB inline image.
        const QString ticks(1024 * 1024, u'`');
        AssistantMarkdownContent view(theme.store, ticks, &ThemePalette::assistantText, false);
        QCOMPARE(view.shownLines().join(QString()), ticks);
        const QString image = QStringLiteral("![big](data:image/png;base64,") + QString(5 * 1024 * 1024, u'Q') + u')';
        view.setContent(QStringLiteral("**open $x \\[ y ```\n") + image, false);
        QCOMPARE(view.rows().size(), 2);
        QCOMPARE(view.shownLines(), QStringList{QStringLiteral("**open $x [ y ```")});
        QCOMPARE(qobject_cast<SegmentPlaceholder *>(view.rows().at(1))->segment().alt, QStringLiteral("big"));
    }
};

QTEST_MAIN(TestFormattedContent)
#include "tst_formattedcontent.moc"
