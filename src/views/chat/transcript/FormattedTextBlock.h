#pragma once

#include "views/chat/transcript/FormattedReply.h"
#include "views/chat/transcript/ReplyTextView.h"
#include "views/kit/ThemeColor.h"

#include <vector>
class QTextCursor;

namespace qelt {

class ThemeStore;

// One text segment of a finished reply: a read-only document with a block
// per line, 3 px apart, a blank line an 8-px block, inline Markdown as
// character formats, links in the accent colour. Built with text cursors, so
// reply text is never read as markup. Links open only when LinkOpener allows.
// A line with a very long run without a place to wrap gets zero-width places
// to wrap in it, left out of what it shows, copies and drags.
class FormattedTextBlock final : public ReplyTextView
{
    Q_OBJECT

public:
    FormattedTextBlock(const ThemeStore &theme, const ThemeColor &color, QWidget *parent = nullptr);

    void setLines(const QList<FormattedReply::Line> &lines);
    // The same a few lines at a time: starts with an empty document, and
    // each buildMore() adds lines until `budgetNs` has passed (at least a
    // few). Whether all are in.
    void startLines(const QList<FormattedReply::Line> &lines);
    bool buildMore(qint64 budgetNs);
    const QList<FormattedReply::Line> &lines() const { return m_lines; }
    // The text of each block; blank lines are empty.
    QStringList shownLines() const;

protected:
    QMimeData *createMimeDataFromSelection() const override;
    void aboutToDraw(const QRect &area) override;
    void layoutStartsAgain() override;

private:
    // `text`, found at document position `from`, without the places to wrap.
    QString withoutMarks(QString text, int from) const;
    void takeLines(const QList<FormattedReply::Line> &lines);
    void rebuild();
    // A new theme: the text takes its colour from the palette at once; the
    // links take the new accent as they are drawn.
    void themeChanged();
    void applyTextColour();
    void dropOverlay();
    void beginBuild();
    void appendLines(qint64 budgetNs);
    // `text` is the run's text as put in (with its places to wrap).
    void insertRun(QTextCursor &cursor, const AssistantReadableText::TextRun &run, const QString &text);
    void endBuild();

    const ThemeStore &m_theme;
    ThemeColor m_color;
    QList<FormattedReply::Line> m_lines;
    // Building: the lines in the document, the colour the links are put in
    // with, whether the last block is an ordinary line, the start of the
    // text for the accessible name.
    qsizetype m_built = 0;
    QColor m_accent;
    bool m_lastIsLine = false;
    QString m_accessible;
    // Where the places to wrap were put in, in document positions, in order.
    std::vector<int> m_marks;
    // Where the links are in the document (start, length), in order; those
    // drawn in another accent than they were put in with (a range of
    // m_links), and that accent.
    QList<std::pair<int, int>> m_links;
    std::pair<qsizetype, qsizetype> m_overlay;
    QColor m_overlayColour;
};

} // namespace qelt
