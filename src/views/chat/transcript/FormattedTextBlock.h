#pragma once

#include "views/chat/transcript/FormattedReply.h"
#include "views/kit/ThemeColor.h"

#include <QHash>
#include <QTextBrowser>

namespace qelt {

class ThemeStore;

// One text segment of a finished reply: a read-only document with a block
// per line, 3 px apart, a blank line an 8-px block, inline Markdown as
// character formats, links in the accent colour. Built with text cursors, so
// reply text is never read as markup. Links open only when LinkOpener allows.
class FormattedTextBlock final : public QTextBrowser
{
    Q_OBJECT

public:
    FormattedTextBlock(const ThemeStore &theme, const ThemeColor &color, QWidget *parent = nullptr);

    void setLines(const QList<FormattedReply::Line> &lines);
    const QList<FormattedReply::Line> &lines() const { return m_lines; }
    // The text of each block; blank lines are empty.
    QStringList shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();

    const ThemeStore &m_theme;
    ThemeColor m_color;
    QList<FormattedReply::Line> m_lines;
    mutable QHash<int, int> m_heights;
    mutable int m_lastHeight = -1;
};

} // namespace qelt
