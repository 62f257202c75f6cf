#pragma once

#include "views/chat/transcript/ReplyTextView.h"
#include "views/chat/transcript/UnbrokenRuns.h"
#include "views/kit/ThemeColor.h"

class QTextCursor;

namespace qelt {

class ThemeStore;

// A reply as it arrives: one plain-text document, a block per line, 3 px
// apart, a blank line an 8-px block. Text that only grew is appended to the
// end of the document; earlier lines are neither read nor set again. A long
// line goes on in a new block at a place it may wrap, so an update lays out
// only its growing part. A line holding a run longer than `kCollapseAfter`
// with nowhere to wrap (a data URL, base64) shows the run's start and "…"
// until the line ends, so no layout ever sees the run whole.
class StreamingTextBlock final : public ReplyTextView
{
    Q_OBJECT

public:
    // What a collapsed line keeps of its long run.
    static constexpr qsizetype kCollapsedRun = 200;
    static constexpr qsizetype kCollapseAfter = 2000;
    // A line goes on in a new block at the first place to wrap past this.
    static constexpr qsizetype kPartAfter = 2048;

    StreamingTextBlock(const ThemeStore &theme, const ThemeColor &color, QWidget *parent = nullptr);

    void setText(const QString &text);
    const QString &text() const { return m_text; }
    // The text of each block; blank lines are empty.
    QStringList shownLines() const;

protected:
    QMimeData *createMimeDataFromSelection() const override;

private:
    void applyColor();
    void clearText();
    void startLine();
    // Removes text line `line` (counted from 0) and every line after it,
    // leaving an empty line to append to.
    void dropLinesFrom(qsizetype line);
    // Shows m_text from `from` on at the end of the document.
    void appendFrom(qsizetype from);
    // Adds `piece` (no line feed) to the last line.
    void appendToLine(QTextCursor &cursor, QStringView piece);
    void appendSlice(QTextCursor &cursor, QStringView piece); // one slice of such a piece
    void collapseLine(QTextCursor &cursor);
    void markLastLine(QTextCursor &cursor, bool blank);

    const ThemeStore &m_theme;
    ThemeColor m_color;
    QString m_text;
    // A block that goes on with the line of the block before it.
    static constexpr int kContinuation = 1;
    // Characters read before a piece to judge where it may wrap.
    static constexpr qsizetype kContext = 2 * kBase64Stretch;
    // The last line: the length of its last block, where its run with
    // nowhere to wrap started in that block and how long that run is, and
    // its last characters.
    qsizetype m_blockShown = 0;
    qsizetype m_runStart = 0;
    qsizetype m_run = 0;
    QString m_tail;
    bool m_lineBlank = true;
    bool m_collapsed = false;
};

} // namespace qelt
