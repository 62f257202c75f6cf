// The reply text: its streaming lines and the lines of a finished reply,
// blank lines as gaps, rows kept in place while a reply grows.
#include "support/ThemeFixture.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/FormattedTextBlock.h"
#include "views/chat/transcript/FormattedTextColumn.h"
#include "views/chat/transcript/TranscriptText.h"
#include "views/chat/transcript/UnbrokenRuns.h"
#include "views/chat/transcript/UserPromptRow.h"

#include <QClipboard>
#include <QLayout>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QtTest>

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

// The text block of a finished reply that shows `line`.
FormattedTextBlock *blockShowing(const AssistantMarkdownContent &view, const QString &line)
{
    for (FormattedTextBlock *block : view.findChildren<FormattedTextBlock *>()) {
        if (block->shownLines().contains(line))
            return block;
    }
    return nullptr;
}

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
            QCOMPARE(view.findChildren<FormattedTextBlock *>().size(), rows.isEmpty() ? 0 : 1);
            QVERIFY(view.findChildren<TranscriptText *>().isEmpty());
            return;
        }
        QCOMPARE(view.layout()->spacing(), AssistantMarkdownContent::kLineSpacing);
        const auto texts = view.findChildren<TranscriptText *>();
        QCOMPARE(texts.size(), rows.size() - rows.count(gap));
        for (TranscriptText *text : texts) {
            QCOMPARE(text->textFormat(), Qt::PlainText);
            QVERIFY(text->wordWrap());
            QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
            QCOMPARE(text->palette().color(QPalette::WindowText), theme.store.palette().assistantText);
        }
        // The gaps are 8 px high.
        for (QWidget *child : view.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (!qobject_cast<TranscriptText *>(child))
                QCOMPARE(child->maximumHeight(), AssistantMarkdownContent::kBlankLineHeight);
        }
    }

    void growingTextKeepsEarlierRows()
    {
        ThemeFixture theme;
        AssistantMarkdownContent view(theme.store, QStringLiteral("first line\nsec"), &ThemePalette::assistantText, true);
        auto *first = view.findChildren<TranscriptText *>().at(0);
        auto *second = view.findChildren<TranscriptText *>().at(1);
        view.setContent(QStringLiteral("first line\nsecond\n\nthird"), true);
        QCOMPARE(view.shownLines(),
                 (QStringList{QStringLiteral("first line"), QStringLiteral("second"), gap, QStringLiteral("third")}));
        const auto texts = view.findChildren<TranscriptText *>();
        QCOMPARE(texts.size(), 3);
        QVERIFY(texts.contains(first));
        QVERIFY(texts.contains(second));

        // Finished: the streamed rows give way to one formatted text block.
        view.setContent(QStringLiteral("only"), false);
        QVERIFY(!view.isStreaming());
        QCOMPARE(view.shownLines(), QStringList{QStringLiteral("only")});
        QVERIFY(view.findChildren<TranscriptText *>().isEmpty());
        QCOMPARE(view.findChildren<FormattedTextBlock *>().size(), 1);
    }

    // A long streamed text: older rows stand in sealed groups, so an update
    // lays out the rows near the end; every line is still shown, in order,
    // and a change before the end lays the rows out anew.
    void longStreamedTextSealsOlderRows()
    {
        ThemeFixture theme;
        QWidget window;
        auto *view = new AssistantMarkdownContent(theme.store, {}, &ThemePalette::assistantText, true, &window);
        window.resize(600, 100);
        window.show();
        QStringList lines;
        for (int i = 0; i < 1000; ++i)
            lines.append(i % 7 == 6 ? QString() : QStringLiteral("line %1 of a long streamed reply").arg(i));
        QString text;
        for (int i = 0; i < lines.size(); ++i) {
            text += lines.at(i) + u'\n';
            if (i % 50 == 49)
                view->setContent(text, true);
        }
        view->setContent(text, true);
        QStringList expected = lines;
        expected.append(QString()); // the last line feed
        QCOMPARE(view->shownLines(), expected);
        QVERIFY(view->sealedGroupCount() > 0);
        QVERIFY(view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size()
                <= 2 * AssistantMarkdownContent::kSealedRows + 1 + view->sealedGroupCount());

        // Laid out: every row shown, top to bottom, inside the view's height.
        const int height = view->heightForWidth(600);
        view->resize(600, height);
        QTRY_VERIFY(view->rows().constLast()->isVisible());
        int lastBottom = -1;
        for (QWidget *row : view->rows()) {
            QVERIFY(row->isVisible());
            const QRect place(row->mapTo(view, QPoint()), row->size());
            QVERIFY2(place.top() > lastBottom, qPrintable(QString::number(place.top())));
            lastBottom = place.bottom();
        }
        QVERIFY(lastBottom < height);

        // A change at the start: laid out anew, whole.
        view->setContent(QStringLiteral("another\n") + text, true);
        QCOMPARE(view->shownLines(), QStringList{QStringLiteral("another")} + expected);
        QVERIFY(view->sealedGroupCount() > 0);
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
        QTest::newRow("streamed, sealed, shorter") << longText << true << QStringLiteral("line 0") << true;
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
        QTRY_VERIFY(view->rows().constLast()->isVisible());
    }

    // Parts put into a reply on screen are laid out together, once, not
    // each with a pass over all the parts before it: the first part is
    // placed a few times, not once per part.
    void partsPutOnScreenAreLaidOutOnce_data()
    {
        QTest::addColumn<bool>("streaming");
        QTest::newRow("streamed lines") << true;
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
        auto *line = view.findChild<TranscriptText *>();
        for (AppThemeOption option : {AppThemeOption::light, AppThemeOption::noir}) {
            QVERIFY(theme.store.setOption(option).ok());
            QCOMPARE(line->palette().color(QPalette::WindowText), theme.store.palette().assistantText);
        }
    }

    void overlongRunsAreCut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("sizes");
        const QString words = QStringLiteral("word word ").repeated(1000);
        QTest::newRow("short") << QStringLiteral("abc") << QList<int>{3};
        QTest::newRow("long but broken by spaces") << words << QList<int>{int(words.size())};
        QTest::newRow("one long run") << QString(4500, u'x') << QList<int>{2000, 2000, 500};
        QTest::newRow("a run after words") << QStringLiteral("ab ") + QString(3000, u'x') << QList<int>{2003, 1000};
        QTest::newRow("exactly the limit") << QString(2000, u'x') << QList<int>{2000};
    }

    void overlongRunsAreCut()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, sizes);
        const QStringList pieces = splitUnbrokenRuns(text, 2000);
        QList<int> got;
        for (const QString &piece : pieces)
            got.append(int(piece.size()));
        QCOMPARE(got, sizes);
        QCOMPARE(pieces.join(QString()), text);
    }

    // A finished line with a long run is one row that wraps anywhere inside
    // the run; the lines around it keep wrapping between words.
    void longRunStaysOneRow_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("alone between two words") << QString() << QString();
        QTest::newRow("with lines around") << QStringLiteral("Here is the key:\n")
                                           << QStringLiteral("\n\nKeep it *safe*.");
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
        FormattedTextBlock *block = blockShowing(view, line);
        QVERIFY(block);
        QCOMPARE(block->shownLines(), QStringList{line});
        QCOMPARE(block->wordWrapMode(), QTextOption::WrapAnywhere);
        for (FormattedTextBlock *other : view.findChildren<FormattedTextBlock *>()) {
            if (other != block)
                QCOMPARE(other->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        }
        // Wrapped inside the run, within the width.
        QTRY_VERIFY(block->document()->firstBlock().layout()->lineCount() > 20);
        QVERIFY(block->document()->idealWidth() <= 400);
        if (!before.isEmpty()) {
            auto *column = qobject_cast<FormattedTextColumn *>(view.rows().value(0));
            QVERIFY(column);
            QCOMPARE(column->blocks().size(), 3);
        }

        // Selecting the row and copying gives the characters of the reply.
        QGuiApplication::clipboard()->clear();
        block->setFocus();
        block->selectAll();
        QTest::keyClick(block, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), line);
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
        QCOMPARE(block->wordWrapMode(), QTextOption::WrapAnywhere);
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

    void megabyteSingleLineShowsInPieces()
    {
        ThemeFixture theme;
        // A surrogate pair straddles the first cut.
        const QString huge = QString(AssistantMarkdownContent::kMaxRowChars - 1, u'x') + QStringLiteral("😀") +
                             QString(1024 * 1024, u'y');
        // Streaming: each update lays out the last piece only.
        AssistantMarkdownContent view(theme.store, huge, &ThemePalette::assistantText, true);
        const QStringList rows = view.shownLines();
        QCOMPARE(rows.join(QString()), huge);
        QVERIFY(rows.size() > 500);
        for (const QString &row : rows) {
            QVERIFY(row.size() <= AssistantMarkdownContent::kMaxRowChars + 1); // + the pair's second half
            QVERIFY(!row.back().isHighSurrogate());
        }
        view.resize(600, 100);
        QVERIFY(view.heightForWidth(600) > 1000);
    }
};

QTEST_MAIN(TestAssistantContent)
#include "tst_assistantcontent.moc"
