#pragma once

#include "foundation/Result.h"
#include "theme/AppThemeOption.h"
#include "theme/ThemePalette.h"

#include <QObject>

namespace qelt {

class SystemAppearance;
class UserDefaults;

// The chosen theme and its palette, read by every window. The choice is
// stored under "qelt.theme"; the palette follows the desktop's appearance.
class ThemeStore : public QObject
{
    Q_OBJECT

public:
    // Reads the stored choice (noir when absent or not an exact id) and
    // writes nothing.
    ThemeStore(UserDefaults &defaults, SystemAppearance &appearance, QObject *parent = nullptr);

    AppThemeOption option() const { return m_option; }
    const ThemePalette &palette() const { return m_palette; }

    // Stores the id and republishes, also for the option already chosen.
    // The choice applies even when it cannot be stored; the failure says
    // why, for the screen that made the choice to show.
    Result<void> setOption(AppThemeOption option);

signals:
    void optionChanged();
    void paletteChanged();

private:
    void republish();

    UserDefaults &m_defaults;
    SystemAppearance &m_appearance;
    AppThemeOption m_option = AppThemeOption::noir;
    ThemePalette m_palette;
};

} // namespace qelt
