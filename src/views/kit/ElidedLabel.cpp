#include "views/kit/ElidedLabel.h"

#include "theme/ThemeStore.h"
#include "views/kit/ToolTipText.h"

#include <QEvent>
#include <QTextLayout>

namespace qelt {

namespace {

// Line breaks of every kind, as elidedText() and one-line display need them.
QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text;
}

// No line of a label shows more characters than this, whatever its width
// and font: a longer text is measured by its visible ends only.
constexpr qsizetype kShownPerLine = 2000;

} // namespace

QString ElidedLabel::measuredText() const
{
    const qsizetype most = kShownPerLine * m_maxLines;
    if (m_fullText.size() <= most)
        return m_fullText;
    // What is cut away lies where the elision would drop it anyway; an end
    // never splits a surrogate pair.
    const auto head = [this](qsizetype n) {
        return m_fullText.at(n - 1).isHighSurrogate() ? m_fullText.left(n - 1) : m_fullText.left(n);
    };
    const auto tail = [this](qsizetype n) {
        const qsizetype from = m_fullText.size() - n;
        return m_fullText.at(from).isLowSurrogate() ? m_fullText.mid(from + 1) : m_fullText.mid(from);
    };
    switch (m_mode) {
    case Qt::ElideLeft:
        return tail(most);
    case Qt::ElideMiddle:
        return head(most) + QChar(0x2026) + tail(most);
    default:
        return head(most) + QChar(0x2026);
    }
}

ElidedLabel::ElidedLabel(const ThemeStore &theme, const QString &text, QWidget *parent)
    : QLabel(parent), m_theme(theme), m_color(&ThemePalette::text)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeading | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    applyColor();
    connect(&theme, &ThemeStore::paletteChanged, this, &ElidedLabel::applyColor);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString &text)
{
    // Callers push their text on every refresh; an unchanged one costs no
    // re-fit and no layout pass.
    if (text == m_fullText)
        return;
    m_fullText = text;
    setAccessibleName(text);
    refit();
    updateGeometry();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    refit();
}

void ElidedLabel::setMaximumLines(int lines)
{
    m_maxLines = qMax(1, lines);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(m_maxLines > 1);
    setSizePolicy(policy);
    refit();
    updateGeometry();
}

void ElidedLabel::setSelectable(bool selectable)
{
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
}

void ElidedLabel::setColor(const ThemeColor &color)
{
    m_color = color;
    applyColor();
}

QStringList ElidedLabel::fit(int width, bool *elided) const
{
    const QFontMetrics metrics = fontMetrics();
    const QString measured = measuredText();
    bool cut = measured.size() != m_fullText.size();
    if (m_maxLines == 1) {
        const QString shown = metrics.elidedText(oneLine(measured), m_mode, width);
        if (elided)
            *elided = cut || shown != oneLine(m_fullText);
        return {shown};
    }

    QString text = measured;
    text.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == m_maxLines - 1) {
            // The last line allowed takes the rest of the text, elided.
            const QString rest = oneLine(text.mid(line.textStart()));
            lines.append(metrics.elidedText(rest, m_mode, width));
            cut = cut || lines.last() != rest;
            break;
        }
        lines.append(oneLine(text.mid(line.textStart(), line.textLength())).trimmed());
    }
    layout.endLayout();
    if (elided)
        *elided = cut;
    return lines;
}

void ElidedLabel::refit()
{
    bool elided = false;
    setText(fit(contentsRect().width(), &elided).join(u'\n'));
    m_elided = elided;
    applyHelp();
}

void ElidedLabel::setHelp(const QString &help)
{
    m_help = help;
    applyHelp();
}

void ElidedLabel::applyHelp()
{
    // A label not on screen has no width of its own yet: nothing shows cut.
    const bool cut = m_elided && isVisible();
    const QString shown = withWholeTexts(cut ? QStringList{m_fullText} : QStringList(), m_help);
    // Left alone until there is something to say, so a description set
    // from outside stays.
    if (shown == m_shownHelp)
        return;
    m_shownHelp = shown;
    setToolTip(plainTextToolTip(shown));
    setAccessibleDescription(shown);
}

void ElidedLabel::applyColor()
{
    QPalette palette = this->palette();
    const QColor color = m_color.resolve(m_theme.palette());
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    setPalette(palette);
}

QSize ElidedLabel::sizeHint() const
{
    // As wide as the whole text wants, so a layout with room shows all of it.
    // Fractional advances rounded up, or elidedText() would cut the last glyph.
    const QFontMetricsF metrics(font());
    qreal advance = 0;
    const QString measured = measuredText();
    if (m_maxLines == 1)
        advance = metrics.horizontalAdvance(oneLine(measured));
    else
        for (const QString &line : measured.split(u'\n'))
            advance = qMax(advance, metrics.horizontalAdvance(line));
    int width = qCeil(advance);
    const QMargins margins = contentsMargins();
    width += margins.left() + margins.right();
    return {width, m_maxLines == 1 ? minimumSizeHint().height() : heightForWidth(width)};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(QChar(0x2026)) + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

int ElidedLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int lines = qMax<qsizetype>(1, fit(width - margins.left() - margins.right()).size());
    return lines * fontMetrics().lineSpacing() - fontMetrics().leading() + margins.top() + margins.bottom();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::showEvent(QShowEvent *event)
{
    QLabel::showEvent(event);
    applyHelp();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        refit();
        updateGeometry();
    }
}

} // namespace qelt
