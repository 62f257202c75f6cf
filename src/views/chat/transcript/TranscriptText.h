#pragma once

#include "views/kit/ThemeColor.h"

#include <QLabel>

namespace qelt {

class ThemeStore;

// Plain text of the transcript: shown exactly as given, selectable with the
// mouse and the keyboard, wrapping to the width it is offered, in a palette
// colour that follows the theme.
class TranscriptText final : public QLabel
{
    Q_OBJECT

public:
    TranscriptText(const ThemeStore &theme, const ThemeColor &color, const QFont &font, QWidget *parent = nullptr);

    // Keeps the selection when the text is unchanged.
    void setPlainText(const QString &text);

private:
    void applyColor();

    const ThemeStore &m_theme;
    ThemeColor m_color;
};

} // namespace qelt
