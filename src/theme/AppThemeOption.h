#pragma once

#include "foundation/EnumTable.h"

#include <QString>

#include <array>
#include <optional>

namespace qelt {

// The ten themes, in the order the preferences list them. The raw value is
// what "qelt.theme" stores.
enum class AppThemeOption { system, noir, slate, light, forest, ocean, graphite, sand, dusk, midnight };

inline constexpr EnumTable<AppThemeOption, 10> kAppThemeOptions{{
    {AppThemeOption::system, u"system"},
    {AppThemeOption::noir, u"noir"},
    {AppThemeOption::slate, u"slate"},
    {AppThemeOption::light, u"light"},
    {AppThemeOption::forest, u"forest"},
    {AppThemeOption::ocean, u"ocean"},
    {AppThemeOption::graphite, u"graphite"},
    {AppThemeOption::sand, u"sand"},
    {AppThemeOption::dusk, u"dusk"},
    {AppThemeOption::midnight, u"midnight"},
}};

inline constexpr std::array<AppThemeOption, 10> kAllAppThemeOptions{
    AppThemeOption::system, AppThemeOption::noir,     AppThemeOption::slate, AppThemeOption::light,
    AppThemeOption::forest, AppThemeOption::ocean,    AppThemeOption::graphite, AppThemeOption::sand,
    AppThemeOption::dusk,   AppThemeOption::midnight};

inline QString rawValue(AppThemeOption option) { return enumToString(kAppThemeOptions, option); }
// Exact and case-sensitive: "Noir" names no theme.
inline std::optional<AppThemeOption> appThemeOptionFromRaw(QStringView raw)
{
    return enumFromString(kAppThemeOptions, raw);
}

// "System", "Noir", … as the preferences show them.
inline QString label(AppThemeOption option)
{
    QString text = rawValue(option);
    text[0] = text[0].toUpper();
    return text;
}

// The light or dark scheme a window is given for a theme; none lets the
// window follow the desktop.
enum class ColorScheme { light, dark };

inline std::optional<ColorScheme> preferredColorScheme(AppThemeOption option)
{
    switch (option) {
    case AppThemeOption::system: return std::nullopt;
    case AppThemeOption::light:
    case AppThemeOption::sand: return ColorScheme::light;
    default: return ColorScheme::dark;
    }
}

} // namespace qelt
