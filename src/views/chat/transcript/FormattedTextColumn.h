#pragma once

#include "views/chat/transcript/FormattedReply.h"
#include "views/kit/ThemeColor.h"

#include <QWidget>

class QVBoxLayout;

namespace qelt {

class FormattedTextBlock;
class ThemeStore;

// A text segment holding a line with a very long run without white space
// beside other lines: that line is a text block of its own, wrapped
// anywhere, and the lines around it blocks wrapped between words, all 3 px
// apart as the lines of one block are. The run stays one piece of text, so
// selecting and copying it gives back exactly its characters.
class FormattedTextColumn final : public QWidget
{
    Q_OBJECT

public:
    FormattedTextColumn(const ThemeStore &theme, const ThemeColor &color, QWidget *parent = nullptr);

    // Whether `lines` need a column rather than one block.
    static bool needed(const QList<FormattedReply::Line> &lines);

    void setLines(const QList<FormattedReply::Line> &lines);
    void setPacedLayout(bool paced);
    const QList<FormattedReply::Line> &lines() const { return m_lines; }
    QStringList shownLines() const;
    QList<FormattedTextBlock *> blocks() const { return m_blocks; }

private:
    const ThemeStore &m_theme;
    ThemeColor m_color;
    QVBoxLayout *m_column;
    QList<FormattedReply::Line> m_lines;
    QList<FormattedTextBlock *> m_blocks;
    bool m_paced = false;
};

} // namespace qelt
