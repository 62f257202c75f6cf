#include "views/settings/subscription/OpenRouterKeySection.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/DestructiveButton.h"
#include "views/kit/ElidedLabel.h"
#include "views/settings/SettingsTexts.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qelt {

namespace {

// Sized by the form it shows, not the taller of the two, so the section
// does not keep the stored-key form's height while the field is shown.
class FormStack final : public QStackedWidget
{
public:
    FormStack()
    {
        connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
    }

    QSize sizeHint() const override { return current() ? current()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return current() ? current()->minimumSizeHint() : QSize(); }
    bool hasHeightForWidth() const override { return current() && current()->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return current() ? current()->heightForWidth(width) : 0; }

private:
    QWidget *current() const { return currentWidget(); }
};

// A label in `role` that follows the theme.
QLabel *coloured(const ThemeStore &theme, QLabel *label, QColor ThemePalette::*role)
{
    label->setTextFormat(Qt::PlainText);
    const auto paint = [label, &theme, role] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, theme.palette().*role);
        label->setPalette(palette);
    };
    paint();
    QObject::connect(&theme, &ThemeStore::paletteChanged, label, paint);
    return label;
}

// A line of the form, its items centred on one another.
QHBoxLayout *row(QVBoxLayout *column)
{
    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    line->setSpacing(spacing::kRow);
    column->addLayout(line);
    return line;
}

} // namespace

const QString OpenRouterKeySection::kKeysPage = QStringLiteral("https://openrouter.ai/settings/keys");

OpenRouterKeySection::OpenRouterKeySection(const ViewContext &context, QWidget *parent)
    : FormSection(context.theme, QStringLiteral("API key"), parent), m_context(context)
{
    setObjectName(QStringLiteral("subscription.keySection"));
    auto *caption = settingstexts::caption(context.theme, QStringLiteral("Alternatively, paste a key from ") + kKeysPage
                                                              + QStringLiteral("."));
    caption->setSelectable(true);
    addRow(caption);

    m_forms = new FormStack;
    m_forms->setObjectName(QStringLiteral("subscription.keyForms"));
    m_storedForm = makeStoredForm();
    m_editForm = makeEditForm();
    m_forms->addWidget(m_storedForm);
    m_forms->addWidget(m_editForm);
    addRow(m_forms);

    m_keyMessage = settingstexts::caption(context.theme);
    m_keyMessage->setObjectName(QStringLiteral("subscription.keyMessage"));
    m_keyMessage->hide();
    addRow(m_keyMessage);
    sync();
}

QWidget *OpenRouterKeySection::makeStoredForm()
{
    AppState &state = m_context.state;
    const ThemeStore &theme = m_context.theme;
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("subscription.storedKeyForm"));
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The masked key on one line, shortened in the middle, selectable.
    m_maskedKey = new ElidedLabel(theme);
    m_maskedKey->setObjectName(QStringLiteral("subscription.maskedKey"));
    m_maskedKey->setFont(QELTTheme::monoFont(QELTTheme::bodyFont()));
    m_maskedKey->setElideMode(Qt::ElideMiddle);
    m_maskedKey->setSelectable(true);
    m_maskedKey->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_keyStatus = coloured(theme, new QLabel, &ThemePalette::accent);
    m_keyStatus->setObjectName(QStringLiteral("subscription.keyStatus"));
    QHBoxLayout *status = row(column);
    status->addWidget(m_maskedKey, 1);
    status->addWidget(m_keyStatus);

    m_updateKey = new QPushButton(QStringLiteral("Update key"));
    m_updateKey->setObjectName(QStringLiteral("subscription.updateKey"));
    connect(m_updateKey, &QPushButton::clicked, this, [&state] { state.beginEditingOpenRouterKey(); });
    m_clearKey = new QPushButton(QStringLiteral("Clear key"));
    m_clearKey->setObjectName(QStringLiteral("subscription.clearKey"));
    makeDestructive(theme, m_clearKey);
    connect(m_clearKey, &QPushButton::clicked, this, [&state] { state.clearOpenRouterKey(); });
    QHBoxLayout *buttons = row(column);
    buttons->addWidget(m_updateKey);
    buttons->addWidget(m_clearKey);
    buttons->addStretch(1);

    m_checkConnection = new QPushButton(QStringLiteral("Check connection"));
    m_checkConnection->setObjectName(QStringLiteral("subscription.checkConnection"));
    connect(m_checkConnection, &QPushButton::clicked, this, [&state] { state.checkOpenRouterConnection(); });
    m_connection = new QLabel;
    m_connection->setObjectName(QStringLiteral("subscription.connection"));
    m_connection->setTextFormat(Qt::PlainText);
    connect(&theme, &ThemeStore::paletteChanged, m_connection, [this] { sync(); });
    QHBoxLayout *check = row(column);
    check->addWidget(m_checkConnection);
    check->addWidget(m_connection);
    check->addStretch(1);

    m_checkMessage = settingstexts::caption(theme);
    m_checkMessage->setObjectName(QStringLiteral("subscription.checkMessage"));
    m_checkMessage->hide();
    column->addWidget(m_checkMessage);
    return form;
}

QWidget *OpenRouterKeySection::makeEditForm()
{
    AppState &state = m_context.state;
    const ThemeStore &theme = m_context.theme;
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("subscription.editKeyForm"));
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, spacing::kSmall, 0, 0);
    column->setSpacing(spacing::kSmall);

    m_noKey = settingstexts::caption(theme, QStringLiteral("No API key configured — sign in above or paste a key."),
                                     &ThemePalette::danger);
    m_noKey->setObjectName(QStringLiteral("subscription.noKey"));
    m_noKey->setFont(QELTTheme::bodyFont());
    column->addWidget(m_noKey);

    // Return does nothing here: the window has no default button to catch it.
    m_keyField = new QLineEdit;
    m_keyField->setObjectName(QStringLiteral("subscription.keyField"));
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setPlaceholderText(QStringLiteral("sk-or-v1-\u2026"));
    m_keyField->setAccessibleName(QStringLiteral("OpenRouter API key"));
    connect(m_keyField, &QLineEdit::textEdited, this, [&state](const QString &text) { state.openRouterKeyDraft = text; });
    column->addWidget(m_keyField);

    m_saveKey = new QPushButton(QStringLiteral("Save key"));
    m_saveKey->setObjectName(QStringLiteral("subscription.saveKey"));
    connect(m_saveKey, &QPushButton::clicked, this, [&state] { state.saveOpenRouterKey(); });
    m_cancelEdit = new QPushButton(QStringLiteral("Cancel"));
    m_cancelEdit->setObjectName(QStringLiteral("subscription.cancelEdit"));
    connect(m_cancelEdit, &QPushButton::clicked, this, [&state] { state.cancelEditingOpenRouterKey(); });
    QHBoxLayout *buttons = row(column);
    buttons->addWidget(m_saveKey);
    buttons->addWidget(m_cancelEdit);
    buttons->addStretch(1);
    return form;
}

void OpenRouterKeySection::sync()
{
    const AppState &state = m_context.state;
    const bool configured = state.openRouterConfigured();
    const bool stored = configured && !state.isEditingOpenRouterKey();
    m_forms->setCurrentWidget(stored ? m_storedForm : m_editForm);

    m_maskedKey->setFullText(state.openRouterMaskedKey());
    m_keyStatus->setText(state.openRouterAuthMethod() == u"oauth" ? QStringLiteral("Connected via OpenRouter")
                                                                  : QStringLiteral("Configured"));
    const bool ready = state.openRouterReady();
    m_connection->setText(ready ? QStringLiteral("Connected") : QStringLiteral("Not connected"));
    QPalette palette = m_connection->palette();
    palette.setColor(QPalette::WindowText, ready ? m_context.theme.palette().accent : m_context.theme.palette().danger);
    m_connection->setPalette(palette);
    settingstexts::showOptional(m_checkMessage, state.openRouterCheckMessage());

    m_noKey->setVisible(!configured);
    if (m_keyField->text() != state.openRouterKeyDraft()) {
        const QSignalBlocker blocker(m_keyField);
        m_keyField->setText(state.openRouterKeyDraft());
    }
    m_saveKey->setEnabled(!state.openRouterKeyDraft().trimmed().isEmpty());
    m_cancelEdit->setVisible(configured);
    settingstexts::showOptional(m_keyMessage, state.openRouterKeyMessage());
}

} // namespace qelt
