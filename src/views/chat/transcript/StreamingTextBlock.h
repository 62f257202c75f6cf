#pragma once

#include "views/chat/transcript/ReplyTextView.h"
#include "views/kit/ThemeColor.h"

class QTextCursor;

namespace qelt {

class ThemeStore;

// A reply as it arrives: one plain-text document, a block per line, 3 px
// apart, a blank line an 8-px block. Text that only grew is appended to the
// end of the document; earlier lines are neither read nor set again. A line
// holding a run without white space longer than `kCollapseAfter` shows its
// start and "…" until the line ends, so no layout ever sees the run whole.
class StreamingTextBlock final : public ReplyTextView
{
    Q_OBJECT

public:
    // What a collapsed line keeps of its long run.
    static constexpr qsizetype kCollapsedRun = 200;
    static constexpr qsizetype kCollapseAfter = 2000;

    StreamingTextBlock(const ThemeStore &theme, const ThemeColor &color, QWidget *parent = nullptr);

    void setText(const QString &text);
    const QString &text() const { return m_text; }
    // The text of each block; blank lines are empty.
    QStringList shownLines() const;

private:
    void applyColor();
    void clearText();
    // Shows m_text from `from` on at the end of the document.
    void appendFrom(qsizetype from);
    // Adds `piece` (no line feed) to the last line.
    void appendToLine(QTextCursor &cursor, QStringView piece);
    void collapseLine(QTextCursor &cursor);
    void markLastLine(QTextCursor &cursor, bool blank);

    const ThemeStore &m_theme;
    ThemeColor m_color;
    QString m_text;
    // The last line: its length in the document, where its run without white
    // space started there and how long that run is in the text.
    qsizetype m_lineShown = 0;
    qsizetype m_runStart = 0;
    qsizetype m_run = 0;
    bool m_lineBlank = true;
    bool m_collapsed = false;
};

} // namespace qelt
