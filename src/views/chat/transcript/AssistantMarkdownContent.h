#pragma once

#include "views/kit/ThemeColor.h"

#include <QStringList>
#include <QWidget>

class QVBoxLayout;

namespace qelt {

class ThemeStore;

// The text of an assistant reply. While it streams: its raw lines, 3 px
// apart, a blank line an 8-px gap, no Markdown. Once complete: the same
// plain lines with every CRLF and lone CR read as a line feed.
class AssistantMarkdownContent final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kLineSpacing = 3;
    static constexpr int kBlankLineHeight = 8;
    // A line with a longer run that holds no white space is shown as several
    // rows (see splitUnbrokenRuns).
    static constexpr qsizetype kMaxRowChars = 2000;

    AssistantMarkdownContent(const ThemeStore &theme, const QString &content, const ThemeColor &textColor,
                             bool streaming, QWidget *parent = nullptr);

    // Rows keep their position: only the lines that differ are set again.
    void setContent(const QString &content, bool streaming);

    QString content() const { return m_content; }
    bool isStreaming() const { return m_streaming; }
    // The lines as laid out, one entry per row; blank rows are empty.
    QStringList shownLines() const;

    // The rows a text gives, split the way the mode asks, overlong runs in pieces.
    static QStringList lines(const QString &content, bool streaming);
    static bool isBlankLine(const QString &line);

private:
    QWidget *row(qsizetype index, const QString &line);

    const ThemeStore &m_theme;
    ThemeColor m_textColor;
    QString m_content;
    bool m_streaming = false;
    QVBoxLayout *m_column;
    QList<QWidget *> m_rows;
};

} // namespace qelt
