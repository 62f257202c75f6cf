#pragma once

#include "views/kit/ThemeColor.h"

#include <QHash>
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

    // Wrapping text may shrink to one line's height at any width; the label's
    // own answer lays the text out one character a line, which for long
    // replies costs seconds.
    QSize minimumSizeHint() const override;
    // Reckoned from the text, not laid out: the label's own answer lays the
    // text out twice more, and layouts here ask the height for the width.
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColor();

    const ThemeStore &m_theme;
    ThemeColor m_color;
    // Layouts ask the same widths again and again; each answer lays out the
    // whole text.
    mutable QHash<int, int> m_heights;
};

} // namespace qelt
