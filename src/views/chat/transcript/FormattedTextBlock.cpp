#include "views/chat/transcript/FormattedTextBlock.h"

#include "theme/ThemeStore.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/kit/LinkOpener.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QScrollBar>

#include <algorithm>

namespace qelt {

namespace {

// Links coloured for a new theme beyond those drawn, either way, so a
// scroll of a few lines keeps the same ones.
constexpr qsizetype kOverlaySlack = 16;

const QStringList &monospacedFamilies()
{
    static const QStringList families = QFontDatabase::systemFont(QFontDatabase::FixedFont).families();
    return families;
}

// Text other than links has no colour of its own: it takes the palette's,
// so a new theme recolours it without touching the document.
QTextCharFormat runFormat(const AssistantReadableText::TextRun &run, const QColor &accent)
{
    QTextCharFormat format;
    if (!run.link.isEmpty())
        format.setForeground(accent);
    if (run.strong)
        format.setFontWeight(QFont::Bold);
    if (run.emphasis)
        format.setFontItalic(true);
    if (run.strikethrough)
        format.setFontStrikeOut(true);
    if (run.code) {
        format.setFontFamilies(monospacedFamilies());
        format.setFontFixedPitch(true);
    }
    if (!run.link.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(run.link);
    }
    return format;
}

bool isPlain(const AssistantReadableText::TextRun &run)
{
    return run.link.isEmpty() && !run.strong && !run.emphasis && !run.strikethrough && !run.code;
}

// A place to wrap, drawn as nothing, in a run too long to wrap otherwise.
constexpr QChar kBreakMark = QChar(0x200B);
constexpr qsizetype kMarkEvery = 32;

// `text` with a break mark after every kMarkEvery characters without white
// space; `run` carries the count over from the runs before it, and the
// marks' offsets from `at` go to `marks`.
QString withBreakMarks(const QString &text, qsizetype &run, int at, std::vector<int> &marks)
{
    QString out;
    out.reserve(text.size() + text.size() / kMarkEvery + 1);
    for (const QChar c : text) {
        if (c.isSpace()) {
            run = 0;
        } else if (run >= kMarkEvery && !c.isLowSurrogate()) {
            marks.push_back(at + int(out.size()));
            out.append(kBreakMark);
            run = 0;
        }
        if (!c.isSpace())
            ++run;
        out.append(c);
    }
    return out;
}

} // namespace

FormattedTextBlock::FormattedTextBlock(const ThemeStore &theme, const ThemeColor &color, QWidget *parent)
    : ReplyTextView(parent), m_theme(theme), m_color(color)
{
    setObjectName(QStringLiteral("assistantContent.text"));
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) { LinkOpener::open(url); });
    connect(&theme, &ThemeStore::paletteChanged, this, &FormattedTextBlock::themeChanged);
}

void FormattedTextBlock::applyTextColour()
{
    QPalette colours = this->palette();
    colours.setColor(QPalette::Text, m_color.resolve(m_theme.palette()));
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
}

void FormattedTextBlock::themeChanged()
{
    applyTextColour();
    if (m_overlayColour != m_theme.palette().accent)
        dropOverlay();
    // The links in sight take the new accent now, so the repaint this asks
    // for is the one the new palette asks for anyway.
    if (isVisible()) {
        const QRegion shown = drawable(viewport()->visibleRegion());
        if (!shown.isEmpty())
            aboutToDraw(shown.boundingRect());
    }
    viewport()->update();
}

void FormattedTextBlock::aboutToDraw(const QRect &area)
{
    // The links keep the colour they were put in with: a change of format
    // lays out again all the text after it. A new theme's accent is drawn
    // over those in sight instead.
    const QColor accent = m_theme.palette().accent;
    if (m_links.isEmpty() || accent == m_accent) {
        dropOverlay();
        return;
    }
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    const QPoint offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
    int from = layout->hitTest(area.topLeft() + offset, Qt::FuzzyHit);
    int to = layout->hitTest(area.bottomRight() + offset, Qt::FuzzyHit);
    if (from < 0)
        from = 0;
    if (to < 0)
        to = document()->characterCount();
    const auto first = std::partition_point(m_links.cbegin(), m_links.cend(),
                                            [from](const auto &link) { return link.first + link.second <= from; });
    const auto last = std::partition_point(first, m_links.cend(), [to](const auto &link) { return link.first <= to; });
    qsizetype begin = first - m_links.cbegin();
    qsizetype end = last - m_links.cbegin();
    if (begin == end || (m_overlayColour == accent && begin >= m_overlay.first && end <= m_overlay.second))
        return;
    begin = std::max<qsizetype>(0, begin - kOverlaySlack);
    end = std::min(m_links.size(), end + kOverlaySlack);
    QTextCharFormat tint;
    tint.setForeground(accent);
    QList<QTextEdit::ExtraSelection> selections;
    selections.reserve(end - begin);
    // Placed inside an edit block that changes nothing, a cursor skips
    // finding its place on its line, which would shape the line's text.
    QTextCursor edit(document());
    edit.beginEditBlock();
    for (qsizetype i = begin; i < end; ++i) {
        QTextCursor cursor(document());
        cursor.setPosition(m_links.at(i).first);
        cursor.setPosition(m_links.at(i).first + m_links.at(i).second, QTextCursor::KeepAnchor);
        selections.append({cursor, tint});
    }
    edit.endEditBlock();
    setExtraSelections(selections);
    m_overlay = {begin, end};
    m_overlayColour = accent;
}

void FormattedTextBlock::layoutStartsAgain()
{
    dropOverlay();
}

void FormattedTextBlock::dropOverlay()
{
    if (m_overlay.first == m_overlay.second)
        return;
    setExtraSelections({});
    m_overlay = {};
    m_overlayColour = QColor();
}

void FormattedTextBlock::setLines(const QList<FormattedReply::Line> &lines)
{
    if (lines == m_lines && !document()->isEmpty() && m_built == m_lines.size())
        return;
    takeLines(lines);
    rebuild();
}

void FormattedTextBlock::startLines(const QList<FormattedReply::Line> &lines)
{
    takeLines(lines);
    setLayoutHeld(true);
    beginBuild();
}

bool FormattedTextBlock::buildMore(qint64 budgetNs)
{
    if (m_built >= m_lines.size())
        return true;
    appendLines(budgetNs);
    if (m_built < m_lines.size())
        return false;
    endBuild();
    return true;
}

void FormattedTextBlock::takeLines(const QList<FormattedReply::Line> &lines)
{
    m_lines = lines;
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void FormattedTextBlock::rebuild()
{
    setLayoutHeld(false);
    beginBuild();
    appendLines(-1);
    endBuild();
}

void FormattedTextBlock::beginBuild()
{
    applyTextColour();
    dropOverlay();
    m_accent = m_theme.palette().accent;
    m_links.clear();

    QTextDocument *doc = document();
    // A block not on screen yet is laid out once, at the width it is given,
    // not as it is filled at whatever width it has before that.
    if (!isVisible())
        doc->setPageSize(QSizeF(0, 0));
    doc->clear();
    m_marks.clear();
    m_built = 0;
    m_lastIsLine = false;
    m_accessible.clear();
}

void FormattedTextBlock::appendLines(qint64 budgetNs)
{
    QElapsedTimer clock;
    clock.start();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    const QTextCharFormat plain;
    QTextBlockFormat lineFormat;
    lineFormat.setTopMargin(AssistantMarkdownContent::kLineSpacing);
    // Plain lines in a row go in as one text, a line feed a block: the
    // document is built in one insertion, not two per line.
    QString plainRun;
    const auto flush = [&] {
        if (!plainRun.isEmpty())
            cursor.insertText(plainRun, plain);
        plainRun.clear();
    };
    qsizetype i = m_built;
    for (; i < m_lines.size(); ++i) {
        if (budgetNs >= 0 && i > m_built && i % 64 == 0 && clock.nsecsElapsed() > budgetNs)
            break;
        const FormattedReply::Line &line = m_lines.at(i);
        // Wrapping between words searches each row's run to its end before
        // breaking it anywhere: a very long run would cost the square of its
        // length. It gets places to wrap instead, so the segment stays one
        // document that selects and copies whole.
        const bool marked = FormattedReply::breaksAnywhere(line);
        const bool plainLine = !marked && !line.isEmpty() && std::all_of(line.cbegin(), line.cend(), isPlain);
        if (plainLine && i > 0 && m_lastIsLine) {
            plainRun += u'\n';
        } else {
            flush();
            QTextBlockFormat block = i == 0 ? QTextBlockFormat() : lineFormat;
            if (line.isEmpty())
                block.setLineHeight(AssistantMarkdownContent::kBlankLineHeight, QTextBlockFormat::FixedHeight);
            if (i == 0)
                cursor.setBlockFormat(block);
            else
                cursor.insertBlock(block, QTextCharFormat());
            m_lastIsLine = i > 0 && !line.isEmpty();
        }
        qsizetype unbroken = 0;
        for (const AssistantReadableText::TextRun &run : line) {
            if (plainLine)
                plainRun += run.text;
            else if (marked)
                insertRun(cursor, run, withBreakMarks(run.text, unbroken, cursor.position(), m_marks));
            else
                insertRun(cursor, run, run.text);
            if (m_accessible.size() < 200)
                m_accessible += run.text;
        }
        if (m_accessible.size() < 200)
            m_accessible += u' ';
    }
    flush();
    cursor.endEditBlock();
    m_built = i;
    // The view's own cursor went along to the end: shown, the text edit
    // would lay out all the text up to it to bring it into sight.
    setTextCursor(QTextCursor(document()));
}

void FormattedTextBlock::insertRun(QTextCursor &cursor, const AssistantReadableText::TextRun &run,
                                   const QString &text)
{
    const int start = cursor.position();
    cursor.insertText(text, runFormat(run, m_accent));
    if (!run.link.isEmpty())
        m_links.append({start, cursor.position() - start});
}

void FormattedTextBlock::endBuild()
{
    setAccessibleName(m_accessible.trimmed().left(200));
    setLayoutHeld(false);
    forgetHeights();
}

QString FormattedTextBlock::withoutMarks(QString text, int from) const
{
    // Back to front, so the offsets still to remove stay where they were.
    auto mark = std::lower_bound(m_marks.cbegin(), m_marks.cend(), from + int(text.size()));
    while (mark != m_marks.cbegin() && *(mark - 1) >= from) {
        --mark;
        text.remove(*mark - from, 1);
    }
    return text;
}

QStringList FormattedTextBlock::shownLines() const
{
    QStringList out;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        out.append(withoutMarks(block.text(), block.position()));
    if (m_lines.isEmpty())
        return {};
    return out;
}

QMimeData *FormattedTextBlock::createMimeDataFromSelection() const
{
    const QTextCursor selection = textCursor();
    if (m_marks.empty() || !selection.hasSelection())
        return ReplyTextView::createMimeDataFromSelection();
    // What was selected, without the places to wrap put in, as the
    // document's plain text reads it.
    QString text = withoutMarks(selection.selectedText(), selection.selectionStart());
    for (QChar &c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
        else if (c == QChar::Nbsp)
            c = u' ';
    }
    auto *mime = new QMimeData;
    mime->setText(text);
    return mime;
}

} // namespace qelt
