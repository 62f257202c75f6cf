#pragma once

#include "theme/AppThemeOption.h"
#include "views/ViewContext.h"
#include "views/settings/SettingsForm.h"

class QButtonGroup;
class QLineEdit;
class QRadioButton;

namespace qelt {

// The "Appearance" tab of the preferences: the name shown on the user's
// messages and the colour theme, both taking effect at once.
class AppearanceSettingsTab final : public SettingsForm
{
    Q_OBJECT

public:
    AppearanceSettingsTab(const ViewContext &context, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return m_name; }
    QRadioButton *themeButton(AppThemeOption option) const;

private:
    void editName(const QString &text);
    void chooseTheme(int id, bool checked);
    void followName();
    void followTheme();

    AppState &m_state;
    ThemeStore &m_theme;
    QLineEdit *m_name;
    QButtonGroup *m_themes;
};

} // namespace qelt
