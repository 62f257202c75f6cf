#pragma once

#include "foundation/UserDefaults.h"
#include "support/TestEnvironment.h"
#include "theme/SystemAppearance.h"
#include "theme/ThemeStore.h"

namespace qelt::test {

// A desktop appearance the test sets and flips.
class FakeAppearance final : public SystemAppearance
{
public:
    bool dark = false;
    bool isDark() const override { return dark; }
    void flip()
    {
        dark = !dark;
        emit changed();
    }
};

// A theme store on its own settings file in a temporary HOME, for widget
// tests.
struct ThemeFixture
{
    explicit ThemeFixture(AppThemeOption option = AppThemeOption::noir)
    {
        (void)store.setOption(option);
    }
    TemporaryHome home;
    UserDefaults defaults{home.path() + QStringLiteral("/settings.json")};
    FakeAppearance appearance;
    ThemeStore store{defaults, appearance};
};

} // namespace qelt::test
