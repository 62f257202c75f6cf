#pragma once

#include <QList>
#include <QPoint>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace qelt {

class FormattedTextBlock;
class ThemeStore;
class TranscriptText;

// The body of a user bubble: the prompt as stored, and a reuse button that
// shows and takes clicks only while the pointer is over the row. A click
// anywhere on the row, the text included, asks for reuse; a drag that
// selects text does not.
class UserPromptRow final : public QWidget
{
    Q_OBJECT

public:
    UserPromptRow(const ThemeStore &theme, QWidget *parent = nullptr);

    // A prompt with a run of over 2,000 characters without white space is
    // shown in a text block that wraps anywhere (wrapping such a run between
    // words costs the square of its length); others in a plain label.
    void setText(const QString &text);
    TranscriptText *text() const { return m_text; }
    // The block showing a prompt with a long run, else null.
    FormattedTextBlock *runText() const { return m_runText; }
    // The prompt as shown, whichever widget shows it.
    QString shownText() const;
    QToolButton *reuseButton() const { return m_reuse; }
    bool isHovered() const { return m_hovered; }

signals:
    void reuseRequested();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setHovered(bool hovered);
    void applyIcon();
    bool hasSelectedText() const;

    const ThemeStore &m_theme;
    QVBoxLayout *m_textColumn;
    TranscriptText *m_text;
    FormattedTextBlock *m_runText = nullptr;
    QToolButton *m_reuse;
    bool m_hovered = false;
    bool m_pressed = false;
    QPoint m_pressAt;
};

} // namespace qelt
