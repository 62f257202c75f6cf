#include "views/chat/transcript/FormattedTextBlock.h"

#include "theme/ThemeStore.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/kit/LinkOpener.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace qelt {

namespace {

// A new theme's link colours: work between two events.
constexpr qint64 kRecolourSliceNs = 4'000'000;
// The most text one change of link colours spans: all of it is laid out again.
constexpr int kRecolourSpan = 4096;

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
    const QColor accent = m_theme.palette().accent;
    if (accent == m_accent)
        return;
    m_accent = accent;
    m_linksColoured = 0;
    if (m_links.isEmpty())
        return;
    if (!m_recolour) {
        m_recolour = new QTimer(this);
        m_recolour->setSingleShot(true);
        connect(m_recolour, &QTimer::timeout, this, &FormattedTextBlock::recolourLinks);
    }
    m_recolour->start(0);
}

void FormattedTextBlock::recolourLinks()
{
    // Out of sight: when it shows. Each change lays its line out again, so
    // a text being laid out a slice at a time is left to finish first.
    if (!isVisible())
        return;
    if (!document()->pageSize().isNull() && !isLaidOut()) {
        m_recolour->start(16);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    QTextCharFormat accent;
    accent.setForeground(m_accent);
    changeFormatsInPlace([&] {
        QTextCursor cursor(document());
        while (m_linksColoured < m_links.size() && clock.nsecsElapsed() < kRecolourSliceNs) {
            // Links close together in one change: each change is a pass of
            // the layout over the document, however little it changed.
            const int first = m_links.at(m_linksColoured).first;
            cursor.beginEditBlock();
            while (m_linksColoured < m_links.size()) {
                const auto [start, length] = m_links.at(m_linksColoured);
                if (start != first && start + length - first > kRecolourSpan)
                    break;
                ++m_linksColoured;
                cursor.setPosition(start);
                cursor.setPosition(start + length, QTextCursor::KeepAnchor);
                cursor.mergeCharFormat(accent);
            }
            cursor.endEditBlock();
        }
    });
    if (m_linksColoured < m_links.size())
        m_recolour->start(0);
}

void FormattedTextBlock::showEvent(QShowEvent *event)
{
    ReplyTextView::showEvent(event);
    if (m_recolour && m_linksColoured < m_links.size())
        m_recolour->start(0);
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
    m_accent = m_theme.palette().accent;
    m_links.clear();
    m_linksColoured = 0;
    if (m_recolour)
        m_recolour->stop();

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
    if (run.link.isEmpty())
        return;
    // Put in in the theme's accent: coloured already, unless a recolouring
    // is still on its way to the links before it.
    const bool allColoured = m_linksColoured == m_links.size();
    m_links.append({start, cursor.position() - start});
    if (allColoured)
        ++m_linksColoured;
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
