// The reply text: its streaming lines and the lines of a finished reply,
// blank lines as gaps, a streamed reply growing at its end only.
#include "support/ThemeFixture.h"
#include "models/content/MessageContentParser.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/FormattedReply.h"
#include "views/chat/transcript/FormattedTextBlock.h"
#include "views/chat/transcript/ReplyTextView.h"
#include "views/chat/transcript/StreamingTextBlock.h"
#include "views/chat/transcript/TranscriptText.h"
#include "views/chat/transcript/UserPromptRow.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QClipboard>
#include <QLayout>
#include <QScrollArea>
#include <QThread>
#include <QTimer>
#include <QTextBlock>
#include <QUuid>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace qelt;
using namespace qelt::test;

namespace {

// Blank rows have no text widget; they show as empty entries.
const QString gap;

// A hash-like run: letters and digits give no place to break between.
QString hexRun(qsizetype size)
{
    QString run;
    run.reserve(size);
    for (qsizetype i = 0; i < size; ++i)
        run.append(QLatin1Char("0123456789abcdef"[(i * 7 + i / 5) % 16]));
    return run;
}

// Base64 as a picture's payload holds it: every character of its alphabet,
// "/" and "+" included, after a first stretch of letters.
QString realBase64(qsizetype bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes; ++i)
        raw[i] = char((i * 7919 + i / 3) % 256);
    return QStringLiteral("QUJD").repeated(10) + QString::fromLatin1(raw.toBase64());
}

// Each block of a document as text, user state and spacing.
QStringList blockShapes(const QTextDocument &doc)
{
    QStringList shapes;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        shapes.append(block.text() + u'|' + QString::number(block.userState()) + u'|'
                      + QString::number(block.blockFormat().topMargin()) + u'|'
                      + QString::number(block.blockFormat().lineHeight()));
    }
    return shapes;
}

// Lines 3 px apart, a blank line an 8-px block.
void verifyLineSpacing(const QTextDocument &doc)
{
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        QCOMPARE(format.topMargin(), block == doc.begin() ? 0.0 : double(AssistantMarkdownContent::kLineSpacing));
        if (AssistantMarkdownContent::isBlankLine(block.text())) {
            QCOMPARE(format.lineHeightType(), int(QTextBlockFormat::FixedHeight));
            QCOMPARE(format.lineHeight(), double(AssistantMarkdownContent::kBlankLineHeight));
        } else {
            QVERIFY(format.lineHeightType() != QTextBlockFormat::FixedHeight);
        }
    }
}

// A streamed reply as the transcript shows it: formatted on later turns
// out of sight, laid out in slices, in a window on screen.
struct StreamedInWindow
{
    StreamedInWindow(ThemeFixture &theme, const QString &content)
        : view(new AssistantMarkdownContent(theme.store, content, &ThemePalette::assistantText, true, &window))
    {
        view->setPacedLayout(true);
        view->setFormatOnLaterTurns(true);
        view->setShowWhenFormatted(true);
        auto *column = new QVBoxLayout(&window);
        column->addWidget(view);
        window.resize(600, 400);
        window.show();
    }
    QWidget window;
    AssistantMarkdownContent *view;
};

} // namespace

class TestAssistantContent : public QObject
{
    Q_OBJECT

private slots:
    void linesByMode_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<QStringList>("rows");

        QTest::newRow("empty streaming") << QString() << true << QStringList{};
        QTest::newRow("empty formatted") << QString() << false << QStringList{};
        QTest::newRow("markdown stays raw") << QStringLiteral("**bold** and $x^2$") << true
                                            << QStringList{QStringLiteral("**bold** and $x^2$")};
        QTest::newRow("two line feeds give one gap")
            << QStringLiteral("one\n\ntwo") << true << QStringList{QStringLiteral("one"), gap, QStringLiteral("two")};
        QTest::newRow("spaces, tabs and other separators are a gap")
            << QStringLiteral("a\n \t\u00A0\u2003\nb") << true << QStringList{QStringLiteral("a"), gap, QStringLiteral("b")};
        QTest::newRow("streaming CRLF keeps the line, draws no CR")
            << QStringLiteral("a\r\nb") << true << QStringList{QStringLiteral("a"), QStringLiteral("b")};
        QTest::newRow("formatted CRLF and lone CR are line feeds")
            << QStringLiteral("a\r\nb\rc\r\n\r\nd") << false
            << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), gap, QStringLiteral("d")};
        QTest::newRow("streaming trailing line feed ends in a gap")
            << QStringLiteral("done\n") << true << QStringList{QStringLiteral("done"), gap};
        QTest::newRow("formatted text is trimmed") << QStringLiteral("\n done\n\n") << false
                                                   << QStringList{QStringLiteral("done")};
    }

    void linesByMode()
    {
        QFETCH(QString, content);
        QFETCH(bool, streaming);
        QFETCH(QStringList, rows);
        ThemeFixture theme;
        AssistantMarkdownContent view(theme.store, content, &ThemePalette::assistantText, streaming);
        QCOMPARE(view.shownLines(), rows);
        if (!streaming) {
            // One text block holds every line of the one text segment.
            const auto blocks = view.findChildren<FormattedTextBlock *>();
            QCOMPARE(blocks.size(), rows.isEmpty() ? 0 : 1);
            QVERIFY(view.findChildren<StreamingTextBlock *>().isEmpty());
            if (!blocks.isEmpty())
                verifyLineSpacing(*blocks.first()->document());
            return;
        }
        // One plain, selectable document holds every line.
        const auto texts = view.findChildren<StreamingTextBlock *>();
        QCOMPARE(texts.size(), rows.isEmpty() ? 0 : 1);
        QCOMPARE(view.rows().size(), texts.size());
        if (texts.isEmpty())
            return;
        StreamingTextBlock *text = texts.first();
        QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(!(text->textInteractionFlags() & Qt::LinksAccessibleByMouse));
        QCOMPARE(text->palette().color(QPalette::Text), theme.store.palette().assistantText);
        QVERIFY(!text->document()->toHtml().contains(QStringLiteral("<b>")));
        verifyLineSpacing(*text->document());
    }

    // Each update adds what arrived at the end of the one document: earlier
    // lines are neither removed nor set again.
    void streamedTextOnlyAppends()
    {
        ThemeFixture theme;
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *view = new AssistantMarkdownContent(theme.store, QStringLiteral("first line\nsec"),
                                                  &ThemePalette::assistantText, true, &window);
        column->addWidget(view);
        window.resize(600, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *text = view->findChild<StreamingTextBlock *>();
        QVERIFY(text);

        struct Change
        {
            int position, removed, added;
        };
        QList<Change> changes;
        connect(text->document(), &QTextDocument::contentsChange, text,
                [&](int position, int removed, int added) { changes.append({position, removed, added}); });
        QString content = QStringLiteral("first line\nsec");
        QStringList expected{QStringLiteral("first line"), QStringLiteral("sec")};
        for (int i = 0; i < 300; ++i) {
            const int lastLine = text->document()->lastBlock().position();
            const QString more = i % 3 == 0 ? QStringLiteral("ond **%1**\n\n").arg(i) : QStringLiteral(" word %1").arg(i);
            content += more;
            changes.clear();
            view->setContent(content, true);
            QVERIFY(!changes.isEmpty());
            // A blank line that gets text changes its format, no text before it.
            for (const Change &change : std::as_const(changes)) {
                QVERIFY(change.added >= change.removed);
                QVERIFY2(change.position >= lastLine, qPrintable(QStringLiteral("%1 < %2").arg(change.position).arg(lastLine)));
            }
            QCOMPARE(view->findChild<StreamingTextBlock *>(), text);
        }
        QStringList lines = content.split(u'\n');
        QCOMPARE(view->shownLines(), lines);
        verifyLineSpacing(*text->document());

        // A text that is no continuation is shown anew.
        view->setContent(QStringLiteral("another\ntext"), true);
        QCOMPARE(view->shownLines(), (QStringList{QStringLiteral("another"), QStringLiteral("text")}));

        // Finished: the streamed document gives way to one formatted text block.
        view->setContent(QStringLiteral("only"), false);
        QVERIFY(!view->isStreaming());
        QCOMPARE(view->shownLines(), QStringList{QStringLiteral("only")});
        QVERIFY(view->findChildren<StreamingTextBlock *>().isEmpty());
        QCOMPARE(view->findChildren<FormattedTextBlock *>().size(), 1);
    }

    // The whole reply can be selected, copied and read by a screen reader at
    // once, its far end too, whether or not it has been scrolled to.
    void wholeTextToCopyAndRead_data()
    {
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<bool>("paced");
        QTest::newRow("streaming") << true << false;
        QTest::newRow("formatted") << false << false;
        QTest::newRow("formatted, laid out a slice at a time") << false << true;
    }
    void wholeTextToCopyAndRead()
    {
        QFETCH(bool, streaming);
        QFETCH(bool, paced);
        ThemeFixture theme;
        QStringList lines;
        for (int i = 0; i < 2000; ++i)
            lines.append(i % 9 == 8 ? QString() : QStringLiteral("line %1 of a long reply, with words to wrap").arg(i));
        const QString content = lines.join(u'\n');
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *view = new AssistantMarkdownContent(theme.store, content, &ThemePalette::assistantText, streaming, &window);
        view->setPacedLayout(paced);
        column->addWidget(view);
        column->addStretch();
        window.resize(600, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *text = qobject_cast<QTextEdit *>(view->rows().value(0));
        QVERIFY(text);
        // Not laid out to its end yet, when laid out a slice at a time.
        if (paced)
            QVERIFY(!qobject_cast<ReplyTextView *>(text)->isLaidOut());

        QGuiApplication::clipboard()->clear();
        text->setFocus();
        text->selectAll();
        QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), content);

        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(text);
        QVERIFY(accessible);
        QAccessibleTextInterface *readable = accessible->textInterface();
        QVERIFY(readable);
        const QString last = lines.constLast();
        const int count = readable->characterCount();
        QCOMPARE(readable->text(count - int(last.size()), count), last);
    }

    // A window made narrower with a 2,000-line reply on screen lays the text
    // out at the new width once, never again at the old one.
    void resizeLaysOutOnce_data()
    {
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<bool>("paced");
        QTest::newRow("streaming") << true << false;
        QTest::newRow("formatted") << false << false;
        QTest::newRow("formatted, laid out a slice at a time") << false << true;
    }
    void resizeLaysOutOnce()
    {
        QFETCH(bool, streaming);
        QFETCH(bool, paced);
        ThemeFixture theme;
        QString content;
        for (int i = 0; i < 2000; ++i)
            content += QStringLiteral("line %1 of a long reply, with **words** enough to wrap at a narrow width\n").arg(i);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto *view = new AssistantMarkdownContent(theme.store, content.trimmed(), &ThemePalette::assistantText,
                                                  streaming, &window);
        view->setPacedLayout(paced);
        column->addWidget(view);
        window.resize(700, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *text = qobject_cast<ReplyTextView *>(view->rows().value(0));
        QVERIFY(text);
        QTRY_COMPARE(text->document()->textWidth(), qreal(text->viewport()->width()));
        QTRY_VERIFY(text->isLaidOut());
        const qreal oldWidth = text->document()->textWidth();

        QList<qreal> widths;
        connect(text->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, text,
                [&](const QSizeF &size) { widths.append(size.width()); });
        window.resize(450, 200);
        QTRY_COMPARE(text->width(), 450);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(text->document()->textWidth(), qreal(text->viewport()->width()));
        QTRY_VERIFY(text->isLaidOut());
        QVERIFY(!widths.isEmpty());
        QVERIFY2(!widths.contains(oldWidth), qPrintable(QString::number(widths.count(oldWidth))));
    }

    // A long reply that finishes streaming is formatted over a few turns out
    // of sight: until all its parts are made the streamed text stays, then
    // they take its place together, as the same rows made at once.
    void finishedReplyReplacesTheStreamedTextWhole()
    {
        ThemeFixture theme;
        QString content;
        for (int i = 0; content.size() < 200 * 1024; ++i) {
            content += QStringLiteral("line %1 with **bold** words that go on for a while\n").arg(i);
            if (i % 150 == 149)
                content += QStringLiteral("\n![picture %1](https://example.com/p%1.png)\n\n").arg(i);
        }
        AssistantMarkdownContent atOnce(theme.store, content, &ThemePalette::assistantText, false);

        StreamedInWindow shown(theme, content);
        AssistantMarkdownContent *view = shown.view;
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        QWidget *streamed = view->rows().value(0);
        QVERIFY(qobject_cast<StreamingTextBlock *>(streamed));

        view->setContent(content, false);
        QVERIFY(view->isFormatPending());
        int turns = 0;
        while (view->isFormatPending()) {
            QCOMPARE(view->rows(), QList<QWidget *>{streamed});
            QVERIFY(streamed->isVisible());
            QTest::qWait(1);
            ++turns;
            QVERIFY(turns < 100000);
        }
        QVERIFY(turns > 1);
        QCOMPARE(view->rows().size(), atOnce.rows().size());
        QVERIFY(view->findChildren<StreamingTextBlock *>().isEmpty());
        QCOMPARE(view->shownLines(), atOnce.shownLines());
        for (QWidget *row : view->rows()) {
            QCOMPARE(row->parentWidget(), view);
            QVERIFY(row->isVisible());
        }
    }

    // A long reply that finishes streaming is parsed on another thread, the
    // streamed text staying meanwhile; its rows are then built a slice a
    // turn, out of sight, and come out as a parse on this thread makes them.
    void finishedReplyIsParsedOffThreadAndBuiltASliceATurn()
    {
        ThemeFixture theme;
        const QString unique = QUuid::createUuid().toString();
        QString content;
        for (int i = 0; content.size() < 1024 * 1024; ++i) {
            content += QStringLiteral("line %1 of %2 with **bold**, `code` and $x^{%1}$ words\n").arg(i).arg(unique);
            if (i % 2000 == 1999)
                content += QStringLiteral("\n![picture %1](https://example.com/p%1.png)\n\n\\[ \\frac{a}{b} \\\\[4pt] c \\]\n").arg(i);
        }
        StreamedInWindow shown(theme, content);
        AssistantMarkdownContent *view = shown.view;
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        QWidget *streamed = view->rows().value(0);
        QVERIFY(qobject_cast<StreamingTextBlock *>(streamed));

        const qsizetype parsesBefore = FormattedReply::parseCount();
        view->setContent(content, false);
        // Nothing is parsed or built in the turn that finishes the reply.
        QVERIFY(view->isFormatPending());
        QVERIFY(view->findChildren<FormattedTextBlock *>().isEmpty());
        QCOMPARE(FormattedReply::parseCount(), parsesBefore);
        // The lines put in each turn, in every text block being made.
        const auto linesIn = [&] {
            qsizetype lines = 0;
            for (const FormattedTextBlock *text : view->findChildren<FormattedTextBlock *>())
                lines += text->document()->blockCount();
            return lines;
        };
        QList<qsizetype> grownPerTurn;
        qsizetype before = 0;
        int turns = 0;
        while (view->isFormatPending()) {
            QCOMPARE(view->rows(), QList<QWidget *>{streamed});
            QCoreApplication::processEvents();
            const qsizetype now = linesIn();
            if (now != before)
                grownPerTurn.append(now - before);
            before = now;
            QVERIFY(++turns < 1000000);
        }
        QCOMPARE(FormattedReply::parseCount(), parsesBefore + 1);
        QVERIFY(FormattedReply::lastParseThread() != QThread::currentThread());
        const qsizetype total = linesIn();
        QVERIFY2(grownPerTurn.size() > 2, qPrintable(QString::number(grownPerTurn.size())));
        QVERIFY(*std::max_element(grownPerTurn.cbegin(), grownPerTurn.cend()) < total / 2);

        // The same rows as a parse on this thread, piece by piece.
        (void)FormattedReply::of(QStringLiteral("a short reply ") + unique);
        QCOMPARE(FormattedReply::lastParseThread(), QThread::currentThread());
        const QList<MessageSegment> segments = MessageContentParser::segments(content);
        QCOMPARE(view->rows().size(), segments.size());
        int texts = 0;
        for (qsizetype i = 0; i < segments.size(); ++i) {
            auto *text = qobject_cast<FormattedTextBlock *>(view->rows().at(i));
            QCOMPARE(text != nullptr, segments.at(i).kind == MessageSegment::Kind::text);
            if (!text)
                continue;
            ++texts;
            FormattedTextBlock reference(theme.store, &ThemePalette::assistantText);
            reference.setLines(FormattedReply::textLines(segments.at(i).text));
            QCOMPARE(text->document()->toHtml(), reference.document()->toHtml());
        }
        QVERIFY(texts > 2);
    }

    // A reply view taken for another message (a bubble reused as the list
    // scrolls, or a chat switch), or made for one, shows that message at
    // once, never the one before and never nothing: in every turn until its
    // formatted parts take their place, the window draws text. Meanwhile a
    // long message shows its start, as much for 1 MiB as for 32 KiB, so the
    // turn that takes it on does the same work for any length.
    void anotherMessageNeverShowsNothing()
    {
        ThemeFixture theme;
        const auto longText = [](const QString &word, qsizetype size) {
            QString text;
            for (int i = 0; text.size() < size; ++i)
                text += QStringLiteral("%1 line %2 with **bold** words\n").arg(word).arg(i);
            return text.trimmed();
        };
        QScrollArea window;
        window.setWidgetResizable(true);
        auto *view = new AssistantMarkdownContent(theme.store, QString(), &ThemePalette::assistantText, false);
        view->setPacedLayout(true);
        view->setFormatOnLaterTurns(true);
        view->setShowWhenFormatted(true);
        window.setWidget(view);
        window.resize(600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Text drawn: pixels of other colours than the most common one.
        const auto drawsText = [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const QImage shot = window.viewport()->grab().toImage();
            QHash<QRgb, int> colours;
            for (int y = 0; y < shot.height(); y += 2) {
                for (int x = 0; x < shot.width(); ++x)
                    ++colours[shot.pixel(x, y)];
            }
            int most = 0, all = 0;
            for (const int count : std::as_const(colours)) {
                most = std::max(most, count);
                all += count;
            }
            return all - most > 50;
        };
        const auto standIn = [&]() -> StreamingTextBlock * {
            return view->rows().size() == 1 ? qobject_cast<StreamingTextBlock *>(view->rows().constFirst()) : nullptr;
        };
        // Every turn until formatted draws text; a long message shows one
        // row, its start as written, a bounded piece of it.
        const auto verifyEveryTurn = [&](const QString &text, int stopAfter, bool sameLines) {
            const QString start = view->textMeanwhile(text);
            QVERIFY(text.startsWith(start));
            QVERIFY(start.size() <= ReplyTextView::kPaceAbove);
            int turns = 0;
            while (view->isFormatPending() && turns != stopAfter) {
                QVERIFY2(drawsText(), qPrintable(QStringLiteral("turn %1").arg(turns)));
                StreamingTextBlock *shown = standIn();
                QVERIFY(shown);
                QVERIFY(shown->isVisible());
                QCOMPARE(shown->text(), start);
                QVERIFY(shown->document()->characterCount() <= ReplyTextView::kPaceAbove + 1);
                QCOMPARE(view->shownLines(), AssistantMarkdownContent::lines(start, true));
                QCoreApplication::processEvents();
                QVERIFY(++turns < 100000);
            }
            QVERIFY(drawsText());
            if (turns == stopAfter)
                return;
            QVERIFY(!standIn());
            const QStringList shown = view->shownLines();
            if (sameLines)
                QCOMPARE(shown.size(), text.count(u'\n') + 1);
            QVERIFY(!shown.constFirst().contains(QStringLiteral("**")));
        };
        const auto repeated = [](const QString &line, qsizetype size) {
            QString text;
            while (text.size() < size)
                text += line;
            return text.trimmed();
        };
        struct Step
        {
            QString text;
            int stopAfter; // turns before the next message comes, -1 for none
            QString firstWord;
            bool sameLines = true; // formatted, as many lines as written
        };
        const QList<Step> steps = {
            {longText(QStringLiteral("first"), 1024 * 1024), -1, QStringLiteral("first")},
            {longText(QStringLiteral("second"), 32 * 1024), -1, QStringLiteral("second")},
            {longText(QStringLiteral("third"), 2 * 1024), -1, QStringLiteral("third")},
            // Taken for another while its own is still being made.
            {longText(QStringLiteral("fourth"), 256 * 1024), 2, QStringLiteral("fourth")},
            {longText(QStringLiteral("fifth"), 1024 * 1024), 0, QStringLiteral("fifth")},
            {longText(QStringLiteral("sixth"), 100 * 1024), -1, QStringLiteral("sixth")},
            // Made before: its parse is at hand.
            {longText(QStringLiteral("first"), 1024 * 1024), -1, QStringLiteral("first")},
            // Scripts without spaces, math only, and lines far longer than
            // the start shown meanwhile.
            {repeated(QStringLiteral("漢字かな交じりの文章が続きます。").repeated(8) + u'\n', 512 * 1024), -1,
             QStringLiteral("漢字")},
            {repeated(QStringLiteral("\\[ \\frac{a_1}{b^2} \\\\[4pt] x \\]\n$y$ and $$z$$\n"), 256 * 1024), -1, QString(),
             false},
            {repeated(QStringLiteral("word "), 300 * 1024), -1, QStringLiteral("word")},
        };
        int themeTurn = 0;
        for (const Step &step : steps) {
            view->setMessage(QUuid::createUuid(), step.text, false);
            QVERIFY(drawsText());
            // A theme change on the way, at another turn each time.
            QTimer::singleShot(themeTurn++ % 4, view, [&] {
                QVERIFY(theme.store.setOption(theme.store.option() == AppThemeOption::light ? AppThemeOption::noir
                                                                                           : AppThemeOption::light)
                            .ok());
            });
            verifyEveryTurn(step.text, step.stopAfter, step.sameLines);
            if (step.stopAfter < 0)
                QVERIFY(view->shownLines().constFirst().startsWith(step.firstWord));
        }
    }

    // Lines put in a few at a time end as the same document the whole lines
    // make at once; meanwhile nothing of it is laid out or drawn, and a
    // theme change on the way builds nothing again.
    void linesPutInOverTurnsMakeTheSameText_data()
    {
        QTest::addColumn<bool>("themeOnTheWay");
        QTest::newRow("turn by turn") << false;
        QTest::newRow("a theme change on the way") << true;
    }
    void linesPutInOverTurnsMakeTheSameText()
    {
        QFETCH(bool, themeOnTheWay);
        ThemeFixture theme;
        QString content;
        for (int i = 0; i < 3000; ++i)
            content += i % 7 == 6 ? QStringLiteral("\n") : QStringLiteral("line %1 with **bold** and `code` words\n").arg(i);
        const QList<FormattedReply::Line> lines = FormattedReply::textLines(content);
        FormattedTextBlock whole(theme.store, &ThemePalette::assistantText);
        whole.setLines(lines);

        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *text = new FormattedTextBlock(theme.store, &ThemePalette::assistantText, &window);
        text->setPacedLayout(true);
        column->addWidget(text);
        window.resize(500, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        text->startLines(lines);
        QVERIFY(!text->buildMore(0));
        const qsizetype some = text->shownLines().size();
        QVERIFY(some > 0 && some < lines.size());
        QVERIFY(!text->isLaidOut());
        QCOMPARE(text->document()->firstBlock().layout()->lineCount(), 0);
        // A new theme on the way recolours what is in and colours what comes.
        if (themeOnTheWay)
            QVERIFY(theme.store.setOption(AppThemeOption::light).ok());
        while (!text->buildMore(0)) {}
        QVERIFY(text->buildMore(0));
        QCOMPARE(text->palette().color(QPalette::Text), theme.store.palette().assistantText);
        QCOMPARE(text->shownLines(), whole.shownLines());
        QCOMPARE(text->document()->toPlainText(), whole.document()->toPlainText());
        QTRY_VERIFY(text->isLaidOut());
        QVERIFY(text->document()->lastBlock().layout()->lineCount() > 0);
    }

    // A long text laid out a slice at a time shows at once: neither its
    // first show nor drawing its far end lays out all of it; it is all laid
    // out a little later, as tall as its text, having given an estimate of
    // that height until then.
    void longTextShowsBeforeItIsLaidOut()
    {
        ThemeFixture theme;
        QString content;
        for (int i = 0; i < 12000; ++i)
            content += QStringLiteral("line %1 of a long reply, with **words** enough to wrap at a narrow width\n").arg(i);
        QWidget window;
        auto *view = new AssistantMarkdownContent(theme.store, content.trimmed(), &ThemePalette::assistantText, false,
                                                  &window);
        view->setPacedLayout(true);
        window.resize(500, 300);
        view->resize(500, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *text = qobject_cast<ReplyTextView *>(view->rows().value(0));
        QVERIFY(text);
        const QTextBlock last = text->document()->lastBlock();
        QVERIFY(!text->isLaidOut());
        QCOMPARE(last.layout()->lineCount(), 0);
        const int estimate = text->heightForWidth(text->width());
        const int lineHeight = text->fontMetrics().lineSpacing();
        QVERIFY2(estimate > 12000 * lineHeight, qPrintable(QString::number(estimate)));

        // Its far end drawn before it is laid out: nothing there yet.
        text->resize(text->width(), estimate);
        QImage canvas(text->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        text->viewport()->render(&canvas, QPoint(), QRegion(0, estimate - 200, text->width(), 200));
        QCOMPARE(last.layout()->lineCount(), 0);

        QTRY_VERIFY(text->isLaidOut());
        QVERIFY(last.layout()->lineCount() > 0);
        const int laidOut = int(std::ceil(text->document()->size().height()));
        QCOMPARE(text->heightForWidth(text->width()), laidOut);
        // The estimate was within a fifth of the height.
        QVERIFY2(std::abs(estimate - laidOut) < laidOut / 5, qPrintable(QStringLiteral("%1 vs %2").arg(estimate).arg(laidOut)));
    }

    // Rows dropped while a reply is on screen leave its layout with them:
    // the layout holds exactly the view's rows and groups, and lays out.
    void droppedRowsLeaveTheLayout_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("streamingBefore");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("streamingAfter");
        QString longText;
        for (int i = 0; i < 400; ++i)
            longText += QStringLiteral("line %1\n").arg(i);
        QTest::newRow("streamed, shorter") << QStringLiteral("a\nb\nc\nd") << true << QStringLiteral("a") << true;
        QTest::newRow("streamed, changed at the start")
            << longText << true << QStringLiteral("changed\n") + longText << true;
        QTest::newRow("streamed, long, then short") << longText << true << QStringLiteral("line 0") << true;
        QTest::newRow("streamed, then empty") << longText << true << QString() << true;
        QTest::newRow("formatted, fewer parts")
            << QStringLiteral("one\n\n```\ncode\n```\n\ntwo\n\n```\nmore\n```\n\nthree") << false
            << QStringLiteral("one") << false;
    }
    void droppedRowsLeaveTheLayout()
    {
        QFETCH(QString, before);
        QFETCH(bool, streamingBefore);
        QFETCH(QString, after);
        QFETCH(bool, streamingAfter);
        ThemeFixture theme;
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *view = new AssistantMarkdownContent(theme.store, {}, &ThemePalette::assistantText, streamingBefore,
                                                  &window);
        column->addWidget(view);
        window.resize(600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        view->setContent(before, streamingBefore);
        QCoreApplication::sendPostedEvents();
        view->setContent(after, streamingAfter);
        QCOMPARE(view->layout()->count(), view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size());
        view->layout()->activate();
        if (!after.isEmpty())
            QTRY_VERIFY(view->rows().constLast()->isVisible());
    }

    // Parts put into a reply on screen are laid out together, once, not
    // each with a pass over all the parts before it: the first part is
    // placed a few times, not once per part.
    void partsPutOnScreenAreLaidOutOnce_data()
    {
        QTest::addColumn<bool>("streaming");
        QTest::newRow("formatted parts") << false;
    }
    void partsPutOnScreenAreLaidOutOnce()
    {
        QFETCH(bool, streaming);
        ThemeFixture theme;
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *view = new AssistantMarkdownContent(theme.store, QStringLiteral("first"), &ThemePalette::assistantText,
                                                  streaming, &window);
        column->addWidget(view);
        window.resize(600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget *first = view->rows().constFirst();

        struct Placements : QObject
        {
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
                    ++count;
                return false;
            }
            int count = 0;
        } placements;
        first->installEventFilter(&placements);
        QString text = QStringLiteral("first\n");
        for (int i = 0; i < 120; ++i)
            text += streaming ? QStringLiteral("line %1\n").arg(i)
                              : QStringLiteral("\nparagraph %1\n\n![picture %1](https://example.com/p%1.png)\n").arg(i);
        view->setContent(text, streaming);
        QTRY_VERIFY(view->rows().constLast()->isVisible());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(view->rows().constFirst(), first);
        QVERIFY2(view->rows().size() > 100, qPrintable(QString::number(view->rows().size())));
        QVERIFY2(placements.count <= 4, qPrintable(QString::number(placements.count)));
    }

    void themeChangeRecoloursTheLines()
    {
        ThemeFixture theme;
        AssistantMarkdownContent view(theme.store, QStringLiteral("text"), &ThemePalette::assistantText, true);
        auto *line = view.findChild<StreamingTextBlock *>();
        for (AppThemeOption option : {AppThemeOption::light, AppThemeOption::noir}) {
            QVERIFY(theme.store.setOption(option).ok());
            QCOMPARE(line->palette().color(QPalette::Text), theme.store.palette().assistantText);
        }
    }

    // While streaming, a line with a run of thousands of characters with
    // nowhere to wrap (a picture as a data URL, a base64 blob) shows its start
    // and "…" until the line ends; the lines after it show in full. A long
    // line with places to wrap, spaces or not, shows every character.
    void longRunCollapsesWhileStreaming_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("chunk");
        const QString base64 = hexRun(440 * 1024);
        const QString picture = QStringLiteral("![chart](data:image/png;base64,") + base64 + u')';
        // The last place to wrap before the run is after "image/".
        const QString collapsed = picture.left(picture.indexOf(u'/') + 1 + StreamingTextBlock::kCollapsedRun) + QStringLiteral("…");
        QTest::newRow("a data-URL picture, in 2 KB pieces") << picture << collapsed << 2048;
        QTest::newRow("a data-URL picture at once") << picture << collapsed << 0;
        const QString real = realBase64(300 * 1024);
        const QString realPicture = QStringLiteral("![chart](data:image/png;base64,") + real + u')';
        const QString realCollapsed =
            realPicture.left(realPicture.indexOf(u'/') + 1 + StreamingTextBlock::kCollapsedRun) + QStringLiteral("…");
        QTest::newRow("a picture of base64 with slashes, in 2 KB pieces") << realPicture << realCollapsed << 2048;
        QTest::newRow("a picture of base64 with slashes, in 7-character pieces")
            << realPicture.left(40 * 1024) << realCollapsed << 7;
        QTest::newRow("a picture of base64 with slashes at once") << realPicture << realCollapsed << 0;
        QTest::newRow("base64 with slashes after words")
            << QStringLiteral("the key: ") + real.left(5000)
            << QStringLiteral("the key: ") + real.left(StreamingTextBlock::kCollapsedRun) + QStringLiteral("…") << 700;
        const QString paths = QStringLiteral("see a/b and c/d or e+f ").repeated(300);
        QTest::newRow("slashes between words") << paths << paths << 1000;
        QTest::newRow("a run after words")
            << QStringLiteral("the key: ") + base64.left(5000)
            << QStringLiteral("the key: ") + base64.left(StreamingTextBlock::kCollapsedRun) + QStringLiteral("…") << 700;
        QTest::newRow("a megabyte with a surrogate pair at the cut")
            << QString(StreamingTextBlock::kCollapsedRun - 1, u'x') + QStringLiteral("𝐀") + QString(1024 * 1024, u'y')
            << QString(StreamingTextBlock::kCollapsedRun - 1, u'x') + QStringLiteral("…") << 0;
        const QString words = QStringLiteral("word word ").repeated(1000);
        QTest::newRow("long but broken by spaces") << words << words << 3000;
        const QString sentence = QStringLiteral("A line of words, with a comma; and (parentheses) too. ");
        const QString megabyte = sentence.repeated(1024 * 1024 / sentence.size());
        QTest::newRow("a megabyte of words in 16 KB pieces") << megabyte << megabyte << 16 * 1024;
        QString chinese;
        for (int i = 0; chinese.size() < 6000; ++i)
            chinese += QChar(0x4E00 + (i * 37) % 0x5000) + QString(i % 40 == 39 ? QStringLiteral("。") : QString());
        QTest::newRow("Chinese without spaces") << chinese << chinese << 500;
        const QString japanese = QStringLiteral("これは日本語の文章です。カタカナもあります、漢字も。").repeated(300);
        QTest::newRow("Japanese without spaces") << japanese << japanese << 1000;
        const QString thai = QStringLiteral("ภาษาไทยไม่มีช่องว่าง").repeated(50);
        QTest::newRow("Thai under the limit") << thai << thai << 100;
        // Scripts whose words only a dictionary finds: nothing may collapse.
        const std::pair<const char *, QString> unspaced[] = {
            {"Thai over the limit", thai.repeated(4)},
            {"Lao", QStringLiteral("ພາສາລາວບໍ່ມີຍະຫວ່າງລະຫວ່າງຄຳ").repeated(150)},
            {"Khmer", QStringLiteral("ភាសាខ្មែរគ្មានដកឃ្លារវាងពាក្យ").repeated(150)},
            {"Myanmar", QStringLiteral("မြန်မာဘာသာစကားတွင်နေရာလွတ်မရှိပါ").repeated(150)},
            {"Tai Tham", QStringLiteral("ᨽᩣᩈᩣᨲᩱᨵᨾ᩠ᨾ").repeated(400)},
        };
        for (const auto &[name, text] : unspaced)
            QTest::newRow(name) << text << text << 700;
        QTest::newRow("exactly the limit") << QString(StreamingTextBlock::kCollapseAfter, u'x')
                                           << QString(StreamingTextBlock::kCollapseAfter, u'x') << 0;
    }
    void longRunCollapsesWhileStreaming()
    {
        QFETCH(QString, line);
        QFETCH(QString, shown);
        QFETCH(int, chunk);
        ThemeFixture theme;
        AssistantMarkdownContent view(theme.store, QStringLiteral("Here it is:\n"), &ThemePalette::assistantText, true);
        view.resize(600, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QString content = QStringLiteral("Here it is:\n");
        for (qsizetype at = 0; at < line.size(); at += chunk > 0 ? chunk : line.size()) {
            content += line.mid(at, chunk > 0 ? chunk : line.size());
            view.setContent(content, true);
        }
        QCOMPARE(view.shownLines(), (QStringList{QStringLiteral("Here it is:"), shown}));
        // A long line is laid out in parts: no block is much longer than a part.
        auto *streamed = view.findChild<StreamingTextBlock *>();
        const QTextDocument *doc = streamed->document();
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
            QVERIFY(block.length() <= StreamingTextBlock::kPartAfter + StreamingTextBlock::kCollapseAfter + 2);
        // Copied whole, or from inside its first part to its end, the line
        // reads as it was shown: its parts join without a break.
        const QString whole = QStringLiteral("Here it is:\n") + shown;
        for (const int from : {0, 17}) {
            QTextCursor selection(doc->begin());
            selection.setPosition(from);
            selection.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            streamed->setTextCursor(selection);
            QGuiApplication::clipboard()->clear();
            streamed->copy();
            QCOMPARE(QGuiApplication::clipboard()->text(), whole.mid(from));
        }
        content += QStringLiteral("\nAfter the picture.");
        view.setContent(content, true);
        QCOMPARE(view.shownLines(), (QStringList{QStringLiteral("Here it is:"), shown, QStringLiteral("After the picture.")}));
        if (shown != line)
            QVERIFY(view.heightForWidth(600) < 400);
    }

    // A streamed text changed rather than grown (its cost footer put on, its
    // last line redone, cut short) is shown as if it had come that way, and
    // the lines before the change are left as they are laid out.
    void changedTextRedoesOnlyFromTheChange_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("keepsLines");
        const QString words = QStringLiteral("many words in a long line ").repeated(400);
        const QString footer = QStringLiteral("[openai/gpt-4.1 · tokens used 10 / 20: cost = $0.0123]");
        QTest::newRow("the last line redone") << QStringLiteral("a\nb\nlast line") << QStringLiteral("a\nb\nlast word")
                                              << true;
        QTest::newRow("white space trimmed, then a footer")
            << QStringLiteral("a\n\nb\nc  \n\n") << QStringLiteral("a\n\nb\nc\n\n") + footer << true;
        QTest::newRow("cut short") << QStringLiteral("a\nb\nc\nd") << QStringLiteral("a\nb") << true;
        QTest::newRow("cut to a blank line") << QStringLiteral("a\nb\nc") << QStringLiteral("a\n\n") << true;
        QTest::newRow("after a long line in parts") << QStringLiteral("intro\n") + words + QStringLiteral("\nend one")
                                                    << QStringLiteral("intro\n") + words + QStringLiteral("\nend two")
                                                    << true;
        const QString run = realBase64(6000);
        QTest::newRow("after a collapsed line") << QStringLiteral("x\n") + run + QStringLiteral("\ntail")
                                                << QStringLiteral("x\n") + run + QStringLiteral("\ntail, changed") << true;
        QTest::newRow("a collapsed line cut inside its run")
            << QStringLiteral("x\n") + run + QStringLiteral("\ntail") << QStringLiteral("x\n") + run.left(2500) << true;
        QTest::newRow("the first line changed") << QStringLiteral("first\nsecond") << QStringLiteral("First\nsecond")
                                                << false;
        QTest::newRow("carriage returns") << QStringLiteral("a\r\nb\r\nc") << QStringLiteral("a\r\nb\r\nd") << true;
    }
    void changedTextRedoesOnlyFromTheChange()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, keepsLines);
        ThemeFixture theme;
        // The lines before the one the change is in, shown alone: where that
        // line starts in the document.
        qsizetype differ = 0;
        while (differ < before.size() && differ < after.size() && before.at(differ) == after.at(differ))
            ++differ;
        const QString kept = before.left(differ > 0 ? before.lastIndexOf(u'\n', differ - 1) + 1 : 0);
        AssistantMarkdownContent view(theme.store, before, &ThemePalette::assistantText, true);
        AssistantMarkdownContent fresh(theme.store, after, &ThemePalette::assistantText, true);
        AssistantMarkdownContent linesBefore(theme.store, kept, &ThemePalette::assistantText, true);
        for (AssistantMarkdownContent *shown : {&view, &fresh, &linesBefore}) {
            shown->resize(600, 100);
            shown->show();
            QVERIFY(QTest::qWaitForWindowExposed(shown));
        }
        QTextDocument *doc = view.findChild<StreamingTextBlock *>()->document();
        const QTextDocument *expected = fresh.findChild<StreamingTextBlock *>()->document();
        const int firstChange =
            kept.isEmpty() ? 0 : linesBefore.findChild<StreamingTextBlock *>()->document()->characterCount() - 1;
        QCOMPARE(firstChange > 0, keepsLines);

        QSignalSpy changes(doc, &QTextDocument::contentsChange);
        view.setContent(after, true);
        QCOMPARE(blockShapes(*doc), blockShapes(*expected));
        QCOMPARE(view.shownLines(), fresh.shownLines());
        QVERIFY(!changes.isEmpty());
        for (const QList<QVariant> &change : std::as_const(changes))
            QVERIFY2(change.at(0).toInt() >= firstChange,
                     qPrintable(QString::number(change.at(0).toInt()) + u'<' + QString::number(firstChange)));
        // It goes on growing as a reply does.
        view.setContent(after + QStringLiteral("\nmore"), true);
        fresh.setContent(after + QStringLiteral("\nmore"), true);
        QCOMPARE(blockShapes(*doc), blockShapes(*expected));
    }

    // A finished line with a long run with nowhere to wrap stays in the one
    // document of its segment and wraps inside the run, within the width; a
    // drag over the segment selects all of it, and copying gives back the
    // characters of the reply's lines.
    void longRunStaysOneRow_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("alone between two words") << QString() << QString();
        QTest::newRow("with lines around") << QStringLiteral("Here is the key:\n")
                                           << QStringLiteral("\n\nKeep it *safe*, a zero\u200Bwidth space kept.");
        QTest::newRow("two runs") << QStringLiteral("first ") + hexRun(3000) + QStringLiteral("\n")
                                  << QStringLiteral("\n") + hexRun(2500);
    }
    void longRunStaysOneRow()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        ThemeFixture theme;
        const QString line = QStringLiteral("key ") + hexRun(5000) + QStringLiteral(" end");
        AssistantMarkdownContent view(theme.store, before + line + after, &ThemePalette::assistantText, false);
        view.resize(400, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const QStringList shown = view.shownLines();
        QCOMPARE(shown.count(line), 1);
        QCOMPARE(shown.size(), 1 + before.count(u'\n') + after.count(u'\n'));
        QCOMPARE(view.rows().size(), 1);
        auto *block = qobject_cast<FormattedTextBlock *>(view.rows().constFirst());
        QVERIFY(block);
        QCOMPARE(block->shownLines(), shown);
        // Wrapped inside the run, within the width.
        QTextBlock runBlock = block->document()->begin();
        while (runBlock.isValid() && runBlock.length() < line.size())
            runBlock = runBlock.next();
        QVERIFY(runBlock.isValid());
        QTRY_VERIFY(runBlock.layout()->lineCount() > 20);
        QVERIFY(block->document()->idealWidth() <= 400);

        // A drag from the first character to the last selects the segment.
        QGuiApplication::clipboard()->clear();
        block->setFocus();
        const QTextDocument *doc = block->document();
        QTextCursor end(block->document());
        end.movePosition(QTextCursor::End);
        const QPoint from = block->cursorRect(QTextCursor(block->document())).center() - QPoint(2, 0);
        const QPoint to = block->cursorRect(end).center() + QPoint(2, 0);
        QTest::mousePress(block->viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(block->viewport(), (from + to) / 2);
        QTest::mouseMove(block->viewport(), to);
        QTest::mouseRelease(block->viewport(), Qt::LeftButton, {}, to);
        QCOMPARE(block->textCursor().selectionStart(), 0);
        QCOMPARE(block->textCursor().selectionEnd(), doc->characterCount() - 1);
        QTest::keyClick(block, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), shown.join(u'\n'));

        // A part of the run copies as it reads too.
        QTextCursor part(block->document());
        part.setPosition(runBlock.position() + 10);
        part.setPosition(runBlock.position() + 210, QTextCursor::KeepAnchor);
        block->setTextCursor(part);
        QTest::keyClick(block, Qt::Key_C, Qt::ControlModifier);
        const QString copied = QGuiApplication::clipboard()->text();
        QVERIFY(line.contains(copied));
        QVERIFY(copied.size() >= 190);
    }

    // A prompt with a long run is one block too; a click on it still asks
    // for reuse, a selection copies exactly the prompt.
    void longRunInAPromptIsOneBlock()
    {
        ThemeFixture theme;
        UserPromptRow row(theme.store);
        const QString prompt = QStringLiteral("check ") + hexRun(5000) + QStringLiteral(" please");
        row.setText(prompt);
        row.resize(400, 100);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        FormattedTextBlock *block = row.runText();
        QVERIFY(block);
        QVERIFY(!row.text()->isVisible());
        QCOMPARE(row.shownText(), prompt);
        QTRY_VERIFY(block->document()->firstBlock().layout()->lineCount() > 20);

        QSignalSpy reuse(&row, &UserPromptRow::reuseRequested);
        QTest::mouseClick(block->viewport(), Qt::LeftButton, {}, QPoint(20, 8));
        QTRY_COMPARE(reuse.size(), 1);

        QGuiApplication::clipboard()->clear();
        block->setFocus();
        block->selectAll();
        QTest::keyClick(block, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), prompt);

        // A short prompt goes back to the plain label.
        row.setText(QStringLiteral("short"));
        QVERIFY(!row.runText());
        QVERIFY(row.text()->isVisible());
        QCOMPARE(row.shownText(), QStringLiteral("short"));
    }
};

QTEST_MAIN(TestAssistantContent)
#include "tst_assistantcontent.moc"
