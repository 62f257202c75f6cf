#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

class QMessageBox;
class QWidget;

namespace qelt {

class AppState;

// Puts the state's questions to the user as message boxes over the main
// window, one at a time: the budget and context-window questions of a send,
// the reset confirmation, the upgrade offer and the large-cache warning. A
// question still pending when another closes is shown next.
//
// Every close of a box runs its question's close step after the chosen
// button's action (Escape and the window's close button choose the cancel
// button), so a question gets its first answer and nothing more. A box whose
// question the state withdrew or replaced closes, or shows the new text,
// without a close step: that would answer the newer question.
class AlertPresenter final : public QObject
{
    Q_OBJECT

public:
    AlertPresenter(AppState &state, QWidget *window);

    enum class Question { budget, contextLimit, reset, update, sessionCache };

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Brings the boxes in step with the state.
    void sync();
    // The message of `question` while it is asked.
    std::optional<QString> pendingText(Question question) const;
    void show(Question question, const QString &text);
    void closeWithoutAnswer();
    void answered(Question question, QMessageBox *box);
    void runAction(Question question, const QString &choice);
    void runCloseStep(Question question);

    AppState &m_state;
    QWidget *m_window;
    QPointer<QMessageBox> m_box;
    Question m_shown = Question::budget;
    // True while an answer runs: its writes to the state are not new questions.
    bool m_answering = false;
};

} // namespace qelt
