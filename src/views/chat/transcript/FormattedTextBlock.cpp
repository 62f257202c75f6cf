#include "views/chat/transcript/FormattedTextBlock.h"

#include "theme/ThemeStore.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/kit/LinkOpener.h"

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace qelt {

namespace {

const QStringList &monospacedFamilies()
{
    static const QStringList families = QFontDatabase::systemFont(QFontDatabase::FixedFont).families();
    return families;
}

QTextCharFormat runFormat(const AssistantReadableText::TextRun &run, const QColor &text, const QColor &accent)
{
    QTextCharFormat format;
    format.setForeground(run.link.isEmpty() ? text : accent);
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

} // namespace

FormattedTextBlock::FormattedTextBlock(const ThemeStore &theme, const ThemeColor &color, QWidget *parent)
    : ReplyTextView(parent), m_theme(theme), m_color(color)
{
    setObjectName(QStringLiteral("assistantContent.text"));
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) { LinkOpener::open(url); });
    connect(&theme, &ThemeStore::paletteChanged, this, &FormattedTextBlock::rebuild);
}

void FormattedTextBlock::setLines(const QList<FormattedReply::Line> &lines)
{
    if (lines == m_lines && !document()->isEmpty())
        return;
    m_lines = lines;
    // Wrapping between words searches each row's run to its end before
    // breaking it anywhere: a very long run would cost the square of its
    // length. Such a line has a block of its own (FormattedTextColumn).
    const bool anywhere = std::any_of(m_lines.cbegin(), m_lines.cend(), FormattedReply::breaksAnywhere);
    setWordWrapMode(anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    rebuild();
}

void FormattedTextBlock::rebuild()
{
    const ThemePalette &palette = m_theme.palette();
    const QColor text = m_color.resolve(palette);
    QPalette colours = this->palette();
    colours.setColor(QPalette::Text, text);
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);

    QTextDocument *doc = document();
    // A block not on screen yet is laid out once, at the width it is given,
    // not as it is filled at whatever width it has before that.
    if (!isVisible())
        doc->setPageSize(QSizeF(0, 0));
    doc->clear();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    QTextCharFormat plain;
    plain.setForeground(text);
    QTextBlockFormat lineFormat;
    lineFormat.setTopMargin(AssistantMarkdownContent::kLineSpacing);
    // Plain lines in a row go in as one text, a line feed a block: the
    // document is built in one insertion, not two per line.
    QString plainRun;
    bool inLineFormat = false; // the block at the cursor has lineFormat
    const auto flush = [&] {
        if (!plainRun.isEmpty())
            cursor.insertText(plainRun, plain);
        plainRun.clear();
    };
    QString accessible;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const FormattedReply::Line &line = m_lines.at(i);
        const bool plainLine = !line.isEmpty() && std::all_of(line.cbegin(), line.cend(), isPlain);
        if (plainLine && i > 0 && inLineFormat) {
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
            inLineFormat = i > 0 && !line.isEmpty();
        }
        for (const AssistantReadableText::TextRun &run : line) {
            if (plainLine)
                plainRun += run.text;
            else
                cursor.insertText(run.text, runFormat(run, text, palette.accent));
            if (accessible.size() < 200)
                accessible += run.text;
        }
        if (accessible.size() < 200)
            accessible += u' ';
    }
    flush();
    cursor.endEditBlock();
    // The view's own cursor went along to the end: shown, the text edit
    // would lay out all the text up to it to bring it into sight.
    setTextCursor(QTextCursor(doc));
    setAccessibleName(accessible.trimmed().left(200));
    forgetHeights();
}

QStringList FormattedTextBlock::shownLines() const
{
    QStringList out;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        out.append(block.text());
    if (m_lines.isEmpty())
        return {};
    return out;
}

} // namespace qelt
