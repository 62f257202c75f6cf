#pragma once

#include <QList>
#include <QPoint>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace qelt {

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

    // An overlong run with no white space goes on in further pieces below.
    void setText(const QString &text);
    TranscriptText *text() const { return m_texts.first(); }
    QList<TranscriptText *> pieces() const { return m_texts; }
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
    TranscriptText *newPiece();

    const ThemeStore &m_theme;
    QList<TranscriptText *> m_texts;
    QVBoxLayout *m_textColumn;
    QToolButton *m_reuse;
    bool m_hovered = false;
    bool m_pressed = false;
    QPoint m_pressAt;
};

} // namespace qelt
