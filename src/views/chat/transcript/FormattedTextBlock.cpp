#include "views/chat/transcript/FormattedTextBlock.h"

#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/kit/LinkOpener.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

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

} // namespace

FormattedTextBlock::FormattedTextBlock(const ThemeStore &theme, const ThemeColor &color, QWidget *parent)
    : QTextBrowser(parent), m_theme(theme), m_color(color)
{
    setObjectName(QStringLiteral("assistantContent.text"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
    setContentsMargins(0, 0, 0, 0);
    setViewportMargins(0, 0, 0, 0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setFont(QELTTheme::bodyFont());
    document()->setDocumentMargin(0);
    document()->setDefaultFont(QELTTheme::bodyFont());
    document()->setUndoRedoEnabled(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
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
    QString accessible;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const FormattedReply::Line &line = m_lines.at(i);
        QTextBlockFormat block;
        block.setTopMargin(i == 0 ? 0 : AssistantMarkdownContent::kLineSpacing);
        if (line.isEmpty())
            block.setLineHeight(AssistantMarkdownContent::kBlankLineHeight, QTextBlockFormat::FixedHeight);
        if (i == 0)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block, QTextCharFormat());
        for (const AssistantReadableText::TextRun &run : line) {
            cursor.insertText(run.text, runFormat(run, text, palette.accent));
            if (accessible.size() < 200)
                accessible += run.text;
        }
        if (accessible.size() < 200)
            accessible += u' ';
    }
    cursor.endEditBlock();
    setAccessibleName(accessible.trimmed().left(200));
    m_heights.clear();
    m_lastHeight = -1;
    updateGeometry();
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

int FormattedTextBlock::heightForWidth(int width) const
{
    const auto known = m_heights.constFind(width);
    if (known != m_heights.constEnd())
        return *known;
    // Setting a document's width lays it out again even when unchanged. A
    // block being built keeps the width asked for, the one it is about to
    // get; one on screen goes back to the width it is drawn at.
    const QMargins margins = contentsMargins();
    QTextDocument *doc = document();
    const qreal previous = doc->textWidth();
    const qreal wanted = std::max(1, width - margins.left() - margins.right());
    if (previous != wanted)
        doc->setTextWidth(wanted);
    const int height = int(std::ceil(doc->size().height())) + margins.top() + margins.bottom();
    if (previous != wanted && previous > 0 && isVisible())
        doc->setTextWidth(previous);
    if (m_heights.size() > 16)
        m_heights.clear();
    m_heights.insert(width, height);
    m_lastHeight = height;
    return height;
}

QSize FormattedTextBlock::sizeHint() const
{
    // Asked on every layout pass, often before the block has its width: the
    // last height reckoned, or a line each, rather than a layout at a width
    // it never gets.
    const int width = std::max(this->width(), 200);
    if (const auto known = m_heights.constFind(width); known != m_heights.constEnd())
        return {width, *known};
    if (m_lastHeight >= 0)
        return {width, m_lastHeight};
    return {width, fontMetrics().lineSpacing() * int(std::max<qsizetype>(1, m_lines.size()))};
}

QSize FormattedTextBlock::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right(), fontMetrics().height() + margins.top() + margins.bottom()};
}

void FormattedTextBlock::resizeEvent(QResizeEvent *event)
{
    // Already laid out at this width when its height was asked: the text
    // edit would lay it out once more for a width it takes as new.
    if (event->oldSize().width() != event->size().width() && document()->textWidth() == viewport()->width()) {
        QResizeEvent sameWidth(event->size(), QSize(event->size().width(), event->oldSize().height()));
        QTextBrowser::resizeEvent(&sameWidth);
    } else {
        QTextBrowser::resizeEvent(event);
    }
    // The document is as tall as the text wraps at this width; nothing scrolls.
    verticalScrollBar()->setValue(0);
}

void FormattedTextBlock::wheelEvent(QWheelEvent *event)
{
    // The transcript scrolls, not the text.
    event->ignore();
}

void FormattedTextBlock::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_heights.clear();
        m_lastHeight = -1;
    }
    QTextBrowser::changeEvent(event);
}

} // namespace qelt
