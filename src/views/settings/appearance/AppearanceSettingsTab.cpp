#include "views/settings/appearance/AppearanceSettingsTab.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/desktop/LinuxWording.h"
#include "views/kit/AccessibleRole.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/FormSection.h"
#include "views/settings/SettingsTexts.h"

#include <QButtonGroup>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace qelt {

namespace {

const QString kNameNote = QStringLiteral("Replaces the “You” label on your messages in chat. Leave blank to keep “You”.");

constexpr int kRowPadding = 6;
constexpr int kNameFieldWidth = 260;
} // namespace

AppearanceSettingsTab::AppearanceSettingsTab(const ViewContext &context, QWidget *parent)
    : SettingsForm(parent), m_state(context.state), m_theme(context.theme), m_name(new QLineEdit),
      m_themes(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("appearanceSettingsTab"));

    auto *identity = addSection(new FormSection(m_theme, QStringLiteral("Identity")));
    m_name->setObjectName(QStringLiteral("appearance.name"));
    m_name->setAccessibleName(QStringLiteral("Your name"));
    m_name->setFixedWidth(kNameFieldWidth);
    identity->addRow(QStringLiteral("Your name"), m_name);
    identity->addRow(settingstexts::caption(m_theme, kNameNote));

    auto *themes = addSection(new FormSection(m_theme, QStringLiteral("Theme")));
    auto *group = new QWidget;
    setAccessibleRole(group, QAccessible::Grouping);
    group->setObjectName(QStringLiteral("appearance.themes"));
    group->setAccessibleName(QStringLiteral("Theme"));
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(0, kRowPadding, 0, kRowPadding);
    column->setSpacing(spacing::kSmall);
    for (const AppThemeOption option : kAllAppThemeOptions) {
        auto *button = new QRadioButton(label(option), group);
        button->setObjectName(QStringLiteral("appearance.theme.") + rawValue(option));
        button->setFont(QELTTheme::bodyFont());
        m_themes->addButton(button, int(option));
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    themes->addRow(group);
    themes->addRow(settingstexts::caption(m_theme, wording::kAppearanceNote));
    // Fusion draws the chosen dot in a darkened text colour, which all but
    // vanishes on the dark fills; the accent keeps the choice visible.
    const auto tintDots = [this] {
        for (QAbstractButton *button : m_themes->buttons()) {
            QPalette palette = button->palette();
            palette.setColor(QPalette::Text, m_theme.palette().accent);
            button->setPalette(palette);
        }
    };
    tintDots();
    connect(&m_theme, &ThemeStore::paletteChanged, this, tintDots);

    followName();
    followTheme();
    connect(m_name, &QLineEdit::textEdited, this, &AppearanceSettingsTab::editName);
    // Return stores the name again, also when the field saw no edit since.
    connect(m_name, &QLineEdit::returnPressed, &m_state, &AppState::saveUserDisplayName);
    connect(m_name, &QLineEdit::editingFinished, &m_state, &AppState::saveUserDisplayName);
    connect(m_themes, &QButtonGroup::idToggled, this, &AppearanceSettingsTab::chooseTheme);
    connect(&m_state, &AppState::shellChanged, this, &AppearanceSettingsTab::followName);
    connect(&m_theme, &ThemeStore::optionChanged, this, &AppearanceSettingsTab::followTheme);
}

QRadioButton *AppearanceSettingsTab::themeButton(AppThemeOption option) const
{
    return static_cast<QRadioButton *>(m_themes->button(int(option)));
}

void AppearanceSettingsTab::editName(const QString &text)
{
    // Stored as typed; the chat trims it where it shows it.
    m_state.setUserDisplayName(text);
}

void AppearanceSettingsTab::chooseTheme(int id, bool checked)
{
    // Only a change: the store republishes even for the same option, and the
    // preferences window would centre itself again.
    const auto option = AppThemeOption(id);
    if (!checked || option == m_theme.option())
        return;
    const auto stored = m_theme.setOption(option);
    if (!stored)
        m_state.lastError = stored.error().text;
}

void AppearanceSettingsTab::followName()
{
    const QString name = m_state.userDisplayName();
    if (m_name->text() == name)
        return;
    const QSignalBlocker blocker(m_name);
    m_name->setText(name);
}

void AppearanceSettingsTab::followTheme()
{
    QAbstractButton *button = m_themes->button(int(m_theme.option()));
    if (!button || button->isChecked())
        return;
    const QSignalBlocker blocker(m_themes);
    button->setChecked(true);
}

} // namespace qelt
