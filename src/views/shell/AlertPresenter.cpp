#include "views/shell/AlertPresenter.h"

#include "models/appstate/AppState.h"

#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QWidget>

#include <array>

namespace qelt {

namespace {

using Question = AlertPresenter::Question;

struct Choice
{
    const char *name; // the button's objectName suffix
    QString label;
    QMessageBox::ButtonRole role;
    AlertChoice answer;
};

struct Spec
{
    Question question;
    const char *name;
    QString title;
    QList<Choice> choices; // in the order declared; the style arranges them by role
};

// In the order a waiting question is shown when several are pending.
const std::array<Spec, 6> &specs()
{
    static const std::array<Spec, 6> table{{
        {Question::budget,
         "budget",
         QStringLiteral("Budget warning"),
         {{"cancel", QStringLiteral("Cancel"), QMessageBox::RejectRole, AlertChoice::dismiss},
          {"sendAnyway", QStringLiteral("Send anyway"), QMessageBox::AcceptRole, AlertChoice::sendAnyway}}},
        {Question::contextLimit,
         "contextLimit",
         QStringLiteral("Context window almost full"),
         {{"newSession", QStringLiteral("Start New Session"), QMessageBox::AcceptRole,
           AlertChoice::startNewSession},
          {"continue", QStringLiteral("Continue"), QMessageBox::AcceptRole, AlertChoice::continueSending},
          {"cancel", QStringLiteral("Cancel"), QMessageBox::RejectRole, AlertChoice::dismiss}}},
        {Question::reset,
         "reset",
         QStringLiteral("Reset QELT?"),
         {{"cancel", QStringLiteral("Cancel"), QMessageBox::RejectRole, AlertChoice::dismiss},
          {"deleteEverything", QStringLiteral("Delete everything"), QMessageBox::DestructiveRole,
           AlertChoice::deleteEverything}}},
        {Question::update,
         "update",
         QStringLiteral("Upgrade QELT?"),
         {{"notNow", QStringLiteral("Not now"), QMessageBox::RejectRole, AlertChoice::dismiss},
          {"upgrade", QStringLiteral("Upgrade"), QMessageBox::AcceptRole, AlertChoice::upgrade}}},
        {Question::sessionCache,
         "sessionCache",
         QStringLiteral("Session cache is large"),
         {{"dismiss", QStringLiteral("Dismiss"), QMessageBox::RejectRole, AlertChoice::dismiss},
          {"clear", QStringLiteral("Clear cache"), QMessageBox::DestructiveRole, AlertChoice::clearCache},
          {"compact", QStringLiteral("Compact cache"), QMessageBox::AcceptRole, AlertChoice::compactCache}}},
        {Question::storage,
         "storage",
         QStringLiteral("A file could not be used"),
         {{"ok", QStringLiteral("OK"), QMessageBox::RejectRole, AlertChoice::dismiss}}},
    }};
    return table;
}

const Spec &specOf(Question question)
{
    return specs().at(std::size_t(question));
}

const QString kResetMessage = QStringLiteral("This permanently deletes ALL chat sessions and every Learning / judged "
                                             "database entry. This cannot be undone.");
const char *const kChoiceProperty = "qeltChoice";

} // namespace

AlertPresenter::AlertPresenter(AppState &state, QWidget *window) : QObject(window), m_state(state), m_window(window)
{
    connect(&state, &AppState::budgetChanged, this, &AlertPresenter::sync);
    connect(&state, &AppState::contextChanged, this, &AlertPresenter::sync);
    connect(&state, &AppState::draftChanged, this, &AlertPresenter::sync);
    connect(&state, &AppState::updateChanged, this, &AlertPresenter::sync);
    connect(&state, &AppState::sessionsChanged, this, &AlertPresenter::sync);
    // A question asked before the window is on screen waits for it.
    window->installEventFilter(this);
}

bool AlertPresenter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Show)
        QMetaObject::invokeMethod(this, &AlertPresenter::sync, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

std::optional<QString> AlertPresenter::pendingText(Question question) const
{
    switch (question) {
    case Question::budget:
        return m_state.budgetConfirmMessage();
    case Question::contextLimit:
        return m_state.contextLimitMessage();
    case Question::reset:
        return m_state.showResetConfirmation() ? std::optional<QString>(kResetMessage) : std::nullopt;
    case Question::update:
        return m_state.updateConfirmMessage();
    case Question::sessionCache:
        return m_state.sessionCacheAlertMessage();
    case Question::storage:
        return m_state.storageAlertMessage();
    }
    return std::nullopt;
}

void AlertPresenter::sync()
{
    if (m_answering)
        return;
    if (m_box) {
        const std::optional<QString> text = pendingText(m_shown);
        if (text) {
            if (m_box->text() != *text)
                m_box->setText(*text);
            return;
        }
        closeWithoutAnswer();
    }
    if (!m_window->isVisible())
        return;
    for (const Spec &spec : specs()) {
        if (const std::optional<QString> text = pendingText(spec.question)) {
            show(spec.question, *text);
            return;
        }
    }
}

void AlertPresenter::show(Question question, const QString &text)
{
    const Spec &spec = specOf(question);
    const QString prefix = QStringLiteral("alert.") + QLatin1String(spec.name);
    auto *box = new QMessageBox(m_window);
    box->setObjectName(prefix);
    box->setWindowTitle(spec.title);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    QPushButton *preferred = nullptr;
    QPushButton *cancel = nullptr;
    for (const Choice &choice : spec.choices) {
        QPushButton *button = box->addButton(choice.label, choice.role);
        button->setObjectName(prefix + u'.' + QLatin1String(choice.name));
        button->setProperty(kChoiceProperty, int(choice.answer));
        if (choice.role == QMessageBox::RejectRole)
            cancel = button;
        else if (choice.role == QMessageBox::AcceptRole && !preferred)
            preferred = button;
    }
    box->setEscapeButton(cancel);
    // Return never picks the destructive choice.
    box->setDefaultButton(preferred ? preferred : cancel);
    connect(box, &QDialog::finished, this, [this, question, box] { answered(question, box); });
    m_box = box;
    m_shown = question;
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void AlertPresenter::closeWithoutAnswer()
{
    QMessageBox *box = m_box;
    m_box = nullptr;
    disconnect(box, nullptr, this, nullptr);
    box->done(QDialog::Rejected);
    box->deleteLater();
}

void AlertPresenter::answered(Question question, QMessageBox *box)
{
    // Closed without a button (the window went, say): the question's decline.
    QAbstractButton *clicked = box->clickedButton();
    const AlertChoice choice = clicked ? AlertChoice(clicked->property(kChoiceProperty).toInt()) : AlertChoice::dismiss;
    m_box = nullptr;
    box->deleteLater();
    {
        const QScopedValueRollback answering(m_answering, true);
        m_state.answerAlert(question, choice);
    }
    sync();
}

} // namespace qelt
