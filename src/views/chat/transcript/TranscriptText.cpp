#include "views/chat/transcript/TranscriptText.h"

#include "theme/ThemeStore.h"

#include <QEvent>
#include <QResizeEvent>

namespace qelt {

TranscriptText::TranscriptText(const ThemeStore &theme, const ThemeColor &color, const QFont &font, QWidget *parent)
    : QLabel(parent), m_theme(theme), m_color(color)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAlignment(Qt::AlignLeading | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFont(font);
    applyColor();
    connect(&theme, &ThemeStore::paletteChanged, this, &TranscriptText::applyColor);
}

void TranscriptText::setPlainText(const QString &text)
{
    if (text != QLabel::text()) {
        m_heights.clear();
        setText(text);
        setAccessibleName(text.left(200));
    }
}

QSize TranscriptText::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right(), fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize TranscriptText::sizeHint() const
{
    constexpr int kPreferredWidth = 480;
    const QString shown = text();
    const QMargins margins = contentsMargins();
    const qsizetype lines = shown.count(u'\n') + 1;
    const int width = int(qMin<qsizetype>(kPreferredWidth, fontMetrics().averageCharWidth() * shown.size()));
    return {width + margins.left() + margins.right(),
            int(lines) * fontMetrics().height() + margins.top() + margins.bottom()};
}

int TranscriptText::heightForWidth(int width) const
{
    const auto known = m_heights.constFind(width);
    if (known != m_heights.constEnd())
        return *known;
    const int height = QLabel::heightForWidth(width);
    if (m_heights.size() > 16)
        m_heights.clear();
    m_heights.insert(width, height);
    return height;
}

bool TranscriptText::event(QEvent *event)
{
    // A label lays its text out again when painted after any resize, and the
    // new layout asks from inside that paint for one more, which would draw
    // the same: that request comes back as a deferred update and is dropped.
    if (event->type() == QEvent::UpdateLater)
        return true;
    // The text wraps to the width only: a new height leaves its layout as is.
    if (event->type() == QEvent::Resize) {
        const auto *resize = static_cast<QResizeEvent *>(event);
        if (resize->oldSize().width() == resize->size().width())
            return QFrame::event(event);
    }
    return QLabel::event(event);
}

void TranscriptText::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_heights.clear();
    QLabel::changeEvent(event);
}

void TranscriptText::applyColor()
{
    const QColor color = m_color.resolve(m_theme.palette());
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, color);
    colours.setColor(QPalette::Text, color);
    setPalette(colours);
}

} // namespace qelt
