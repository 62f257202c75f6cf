#include "views/chat/transcript/StreamingTextBlock.h"

#include "theme/ThemeStore.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/UnbrokenRuns.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace qelt {

namespace {

QTextBlockFormat lineFormat(bool first, bool blank)
{
    QTextBlockFormat format;
    format.setTopMargin(first ? 0 : AssistantMarkdownContent::kLineSpacing);
    if (blank)
        format.setLineHeight(AssistantMarkdownContent::kBlankLineHeight, QTextBlockFormat::FixedHeight);
    return format;
}

bool blankCharacter(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

StreamingTextBlock::StreamingTextBlock(const ThemeStore &theme, const ThemeColor &color, QWidget *parent)
    : ReplyTextView(parent), m_theme(theme), m_color(color)
{
    setObjectName(QStringLiteral("assistantContent.streamingText"));
    // Plain text only: nothing in it is a link or markup.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    applyColor();
    connect(&theme, &ThemeStore::paletteChanged, this, &StreamingTextBlock::applyColor);
    clearText();
}

void StreamingTextBlock::applyColor()
{
    QPalette colours = palette();
    colours.setColor(QPalette::Text, m_color.resolve(m_theme.palette()));
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
}

void StreamingTextBlock::setText(const QString &text)
{
    if (text.size() == m_text.size() && text == m_text)
        return;
    const qsizetype shown = m_text.size();
    const bool grew = text.size() > shown && QStringView(text).startsWith(m_text);
    if (grew) {
        m_text = text;
        appendFrom(shown);
    } else {
        // A change near the end (a footer, a last line redone) leaves the
        // lines before it as they are laid out.
        const auto [changed, unused] = std::mismatch(m_text.cbegin(), m_text.cend(), text.cbegin(), text.cend());
        const qsizetype same = changed - m_text.cbegin();
        const qsizetype lineStart = same > 0 ? m_text.lastIndexOf(u'\n', same - 1) + 1 : 0;
        m_text = text;
        if (lineStart > 0)
            dropLinesFrom(qsizetype(std::count(m_text.cbegin(), m_text.cbegin() + lineStart, u'\n')));
        else
            clearText();
        appendFrom(lineStart);
    }
    if (m_text.size() < 400 || !grew)
        setAccessibleName(m_text.left(200));
}

void StreamingTextBlock::dropLinesFrom(qsizetype line)
{
    QTextBlock block = document()->begin();
    for (qsizetype seen = -1; block.isValid(); block = block.next()) {
        if (block.userState() != kContinuation && ++seen == line)
            break;
    }
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(block.position());
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.setBlockFormat(lineFormat(false, true));
    cursor.block().setUserState(-1);
    cursor.endEditBlock();
    startLine();
}

void StreamingTextBlock::clearText()
{
    QTextDocument *doc = document();
    // Not on screen yet: laid out once, at the width it is given.
    if (!isVisible())
        doc->setPageSize(QSizeF(0, 0));
    doc->clear();
    QTextCursor cursor(doc);
    cursor.setBlockFormat(lineFormat(true, true));
    startLine();
}

void StreamingTextBlock::startLine()
{
    m_blockShown = 0;
    m_runStart = 0;
    m_run = 0;
    m_tail.clear();
    m_lineBlank = true;
    m_collapsed = false;
}

void StreamingTextBlock::appendFrom(qsizetype from)
{
    const QStringView text(m_text);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (;;) {
        const qsizetype end = text.indexOf(u'\n', from);
        appendToLine(cursor, end < 0 ? text.sliced(from) : text.sliced(from, end - from));
        if (end < 0)
            break;
        cursor.insertBlock(lineFormat(false, true), QTextCharFormat());
        cursor.block().setUserState(-1);
        startLine();
        from = end + 1;
    }
    cursor.endEditBlock();
    forgetHeights();
}

void StreamingTextBlock::appendToLine(QTextCursor &cursor, QStringView piece)
{
    // A slice at a time: a line that collapses is not read past its run.
    constexpr qsizetype kSlice = 4096;
    for (qsizetype at = 0; at < piece.size() && !m_collapsed;) {
        qsizetype size = std::min(kSlice, piece.size() - at);
        if (at + size < piece.size() && piece.at(at + size - 1).isHighSurrogate())
            ++size;
        appendSlice(cursor, piece.sliced(at, size));
        at += size;
    }
}

void StreamingTextBlock::appendSlice(QTextCursor &cursor, QStringView piece)
{
    QString shown;
    shown.reserve(piece.size());
    for (QChar c : piece) {
        // A carriage return draws nothing; the characters a document reads
        // as the end of a block are shown as what they are.
        if (c == u'\r')
            continue;
        if (c == QChar::ParagraphSeparator)
            c = QChar::LineSeparator;
        else if (c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1)
            c = QChar::ReplacementCharacter;
        shown.append(c);
    }
    if (shown.isEmpty())
        return;
    const std::vector<bool> breaks = lineBreaks(m_tail, shown);
    qsizetype from = 0; // the start of what is not in the document yet
    const auto insertTo = [&](qsizetype to) {
        cursor.insertText(QStringView(shown).sliced(from, to - from).toString());
        m_blockShown += to - from;
        from = to;
    };
    for (qsizetype j = 0; j < shown.size(); ++j) {
        const QChar c = shown.at(j);
        if (breaks[size_t(j)]) {
            m_run = 0;
            // A long line goes on in a block of its own, so an update lays
            // out only the part that grows.
            if (!m_lineBlank && m_blockShown + (j - from) >= kPartAfter) {
                insertTo(j);
                QTextBlockFormat part;
                part.setTopMargin(0);
                cursor.insertBlock(part, QTextCharFormat());
                cursor.block().setUserState(kContinuation);
                m_blockShown = 0;
            }
        }
        if (m_lineBlank && !blankCharacter(c)) {
            insertTo(j);
            markLastLine(cursor, false);
        }
        if (m_run == 0)
            m_runStart = m_blockShown + (j - from);
        ++m_run;
        if (m_run > kCollapseAfter) {
            insertTo(j + 1);
            collapseLine(cursor);
            return;
        }
    }
    insertTo(shown.size());
    m_tail = (m_tail + shown).right(kContext);
}

void StreamingTextBlock::collapseLine(QTextCursor &cursor)
{
    const QTextBlock line = cursor.block();
    qsizetype keep = m_runStart + kCollapsedRun;
    if (keep > 0 && line.text().at(keep - 1).isHighSurrogate())
        --keep;
    cursor.setPosition(line.position() + int(keep));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(QStringLiteral("…"));
    m_blockShown = keep + 1;
    m_collapsed = true;
}

void StreamingTextBlock::markLastLine(QTextCursor &cursor, bool blank)
{
    cursor.setBlockFormat(lineFormat(cursor.block().position() == 0, blank));
    m_lineBlank = blank;
}

QStringList StreamingTextBlock::shownLines() const
{
    QStringList lines;
    if (m_text.isEmpty())
        return lines;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block.userState() == kContinuation && !lines.isEmpty())
            lines.last() += block.text();
        else
            lines.append(block.text());
    }
    for (QString &line : lines) {
        if (AssistantMarkdownContent::isBlankLine(line))
            line.clear();
    }
    return lines;
}

// The parts a long line is shown in join again: what was selected reads as
// the reply's lines, as the document's plain text would read them.
QMimeData *StreamingTextBlock::createMimeDataFromSelection() const
{
    const QTextCursor selection = textCursor();
    if (!selection.hasSelection())
        return ReplyTextView::createMimeDataFromSelection();
    const QString selected = selection.selectedText();
    QString text;
    text.reserve(selected.size());
    QTextBlock block = document()->findBlock(selection.selectionStart());
    for (const QChar c : selected) {
        if (c == QChar::ParagraphSeparator) {
            block = block.next();
            if (block.userState() != kContinuation)
                text.append(u'\n');
        } else if (c == QChar::LineSeparator) {
            text.append(u'\n');
        } else {
            text.append(c == QChar::Nbsp ? QChar(u' ') : c);
        }
    }
    auto *mime = new QMimeData;
    mime->setText(text);
    return mime;
}

} // namespace qelt
