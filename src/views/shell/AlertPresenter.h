#pragma once

#include "models/appstate/StateTypes.h"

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
// Every close of a box gives its question one answer: the chosen button's,
// or the decline (Escape and the window's close button choose the cancel
// button). A box whose question the state withdrew or replaced closes, or
// shows the new text, without an answer: that would answer the newer question.
class AlertPresenter final : public QObject
{
    Q_OBJECT

public:
    AlertPresenter(AppState &state, QWidget *window);

    using Question = AlertQuestion;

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

    AppState &m_state;
    QWidget *m_window;
    QPointer<QMessageBox> m_box;
    Question m_shown = Question::budget;
    // True while an answer runs: its writes to the state are not new questions.
    bool m_answering = false;
};

} // namespace qelt
