#include "views/chat/transcript/TranscriptText.h"

#include "theme/ThemeStore.h"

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
        setText(text);
        setAccessibleName(text.left(200));
    }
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
