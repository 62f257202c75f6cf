#include "theme/ThemeStore.h"

#include "foundation/SettingsKeys.h"
#include "foundation/UserDefaults.h"
#include "theme/SystemAppearance.h"

namespace qelt {

ThemeStore::ThemeStore(UserDefaults &defaults, SystemAppearance &appearance, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_appearance(appearance)
{
    const QString stored = defaults.string(settingkeys::theme.name()).value_or(settingkeys::theme.fallback);
    m_option = appThemeOptionFromRaw(stored).value_or(AppThemeOption::noir);
    m_palette = ThemePalette::palette(m_option, appearance.isDark());
    connect(&appearance, &SystemAppearance::changed, this, &ThemeStore::republish);
}

Result<void> ThemeStore::setOption(AppThemeOption option)
{
    auto stored = m_defaults.setString(settingkeys::theme.name(), rawValue(option));
    m_option = option;
    emit optionChanged();
    republish();
    return stored;
}

void ThemeStore::republish()
{
    m_palette = ThemePalette::palette(m_option, m_appearance.isDark());
    emit paletteChanged();
}

} // namespace qelt
