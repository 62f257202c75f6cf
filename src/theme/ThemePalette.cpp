#include "theme/ThemePalette.h"

namespace qelt {

namespace {

QColor rgb(double r, double g, double b)
{
    return QColor::fromRgbF(float(r), float(g), float(b));
}

QColor withAlpha(Qt::GlobalColor base, double alpha)
{
    QColor color(base);
    color.setAlphaF(float(alpha));
    return color;
}

// The nine palettes; "system" borrows two of them.
enum class Column { noir, slate, light, forest, ocean, graphite, sand, dusk, midnight };

ThemePalette column(Column which)
{
    switch (which) {
    case Column::noir:
        return {
            rgb(0.09, 0.07, 0.06),
            rgb(0.12, 0.1, 0.09),
            rgb(0.22, 0.17, 0.11),
            rgb(0.07, 0.06, 0.05),
            rgb(0.92, 0.88, 0.8),
            rgb(0.72, 0.82, 0.88),
            rgb(0.72, 0.68, 0.6),
            rgb(0.78, 0.66, 0.42),
            rgb(0.85, 0.72, 0.4),
            withAlpha(Qt::white, 0.08),
            rgb(0.12, 0.1, 0.09),
            rgb(0.75, 0.35, 0.3),
            rgb(0.95, 0.78, 0.35),
            rgb(0.95, 0.78, 0.35),
            ColorScheme::dark};
    case Column::slate:
        return {
            rgb(0.1, 0.12, 0.15),
            rgb(0.14, 0.16, 0.2),
            rgb(0.18, 0.26, 0.36),
            rgb(0.08, 0.09, 0.12),
            rgb(0.9, 0.92, 0.95),
            rgb(0.62, 0.8, 0.92),
            rgb(0.65, 0.7, 0.78),
            rgb(0.45, 0.7, 0.95),
            rgb(0.55, 0.78, 1),
            withAlpha(Qt::white, 0.1),
            rgb(0.13, 0.15, 0.18),
            rgb(0.85, 0.4, 0.4),
            rgb(0.4, 0.85, 0.9),
            rgb(0.4, 0.85, 0.9),
            ColorScheme::dark};
    case Column::light:
        return {
            rgb(0.96, 0.96, 0.95),
            Qt::white,
            rgb(0.88, 0.84, 0.74),
            rgb(0.93, 0.93, 0.92),
            rgb(0.15, 0.15, 0.14),
            rgb(0.18, 0.32, 0.48),
            rgb(0.4, 0.4, 0.38),
            rgb(0.45, 0.32, 0.15),
            rgb(0.55, 0.38, 0.12),
            withAlpha(Qt::black, 0.08),
            rgb(0.99, 0.99, 0.98),
            rgb(0.75, 0.2, 0.18),
            rgb(0.15, 0.45, 0.35),
            rgb(0.12, 0.42, 0.36),
            ColorScheme::light};
    case Column::forest:
        return {
            rgb(0.07, 0.11, 0.09),
            rgb(0.1, 0.15, 0.12),
            rgb(0.14, 0.28, 0.18),
            rgb(0.05, 0.09, 0.07),
            rgb(0.88, 0.93, 0.88),
            rgb(0.7, 0.88, 0.78),
            rgb(0.6, 0.7, 0.62),
            rgb(0.55, 0.78, 0.5),
            rgb(0.65, 0.88, 0.55),
            withAlpha(Qt::white, 0.08),
            rgb(0.09, 0.13, 0.11),
            rgb(0.8, 0.4, 0.35),
            rgb(0.85, 0.75, 0.35),
            rgb(0.85, 0.75, 0.35),
            ColorScheme::dark};
    case Column::ocean:
        return {
            rgb(0.06, 0.11, 0.16),
            rgb(0.09, 0.15, 0.21),
            rgb(0.1, 0.28, 0.36),
            rgb(0.04, 0.08, 0.12),
            rgb(0.88, 0.94, 0.96),
            rgb(0.55, 0.85, 0.9),
            rgb(0.55, 0.68, 0.74),
            rgb(0.25, 0.72, 0.78),
            rgb(0.35, 0.85, 0.88),
            withAlpha(Qt::white, 0.09),
            rgb(0.08, 0.13, 0.18),
            rgb(0.9, 0.42, 0.4),
            rgb(0.95, 0.72, 0.35),
            rgb(0.95, 0.72, 0.35),
            ColorScheme::dark};
    case Column::graphite:
        return {
            rgb(0.11, 0.11, 0.12),
            rgb(0.16, 0.16, 0.17),
            rgb(0.2, 0.22, 0.26),
            rgb(0.08, 0.08, 0.09),
            rgb(0.92, 0.92, 0.93),
            rgb(0.72, 0.78, 0.86),
            rgb(0.62, 0.62, 0.66),
            rgb(0.55, 0.62, 0.72),
            rgb(0.68, 0.74, 0.84),
            withAlpha(Qt::white, 0.1),
            rgb(0.14, 0.14, 0.15),
            rgb(0.88, 0.4, 0.38),
            rgb(0.55, 0.78, 0.7),
            rgb(0.55, 0.78, 0.7),
            ColorScheme::dark};
    case Column::sand:
        return {
            rgb(0.97, 0.96, 0.93),
            rgb(1, 0.99, 0.97),
            rgb(0.9, 0.88, 0.8),
            rgb(0.94, 0.93, 0.9),
            rgb(0.18, 0.16, 0.14),
            rgb(0.22, 0.34, 0.42),
            rgb(0.45, 0.42, 0.38),
            rgb(0.55, 0.4, 0.22),
            rgb(0.65, 0.48, 0.26),
            withAlpha(Qt::black, 0.08),
            rgb(0.99, 0.98, 0.96),
            rgb(0.78, 0.22, 0.18),
            rgb(0.2, 0.48, 0.4),
            rgb(0.18, 0.45, 0.38),
            ColorScheme::light};
    case Column::dusk:
        return {
            rgb(0.1, 0.08, 0.14),
            rgb(0.14, 0.11, 0.19),
            rgb(0.22, 0.16, 0.3),
            rgb(0.07, 0.06, 0.11),
            rgb(0.92, 0.9, 0.96),
            rgb(0.78, 0.72, 0.92),
            rgb(0.68, 0.64, 0.76),
            rgb(0.72, 0.55, 0.88),
            rgb(0.82, 0.65, 0.95),
            withAlpha(Qt::white, 0.09),
            rgb(0.12, 0.1, 0.17),
            rgb(0.88, 0.4, 0.45),
            rgb(0.95, 0.7, 0.45),
            rgb(0.95, 0.7, 0.45),
            ColorScheme::dark};
    case Column::midnight:
        return {
            rgb(0.04, 0.06, 0.12),
            rgb(0.07, 0.1, 0.18),
            rgb(0.1, 0.18, 0.36),
            rgb(0.03, 0.04, 0.09),
            rgb(0.9, 0.93, 0.98),
            rgb(0.6, 0.75, 0.95),
            rgb(0.55, 0.62, 0.75),
            rgb(0.4, 0.58, 0.95),
            rgb(0.5, 0.68, 1),
            withAlpha(Qt::white, 0.1),
            rgb(0.06, 0.09, 0.16),
            rgb(0.9, 0.38, 0.42),
            rgb(0.35, 0.85, 0.75),
            rgb(0.35, 0.85, 0.75),
            ColorScheme::dark};
    }
    return {};
}

} // namespace

ThemePalette ThemePalette::palette(AppThemeOption option, bool systemIsDark)
{
    switch (option) {
    case AppThemeOption::system: return column(systemIsDark ? Column::graphite : Column::sand);
    case AppThemeOption::noir: return column(Column::noir);
    case AppThemeOption::slate: return column(Column::slate);
    case AppThemeOption::light: return column(Column::light);
    case AppThemeOption::forest: return column(Column::forest);
    case AppThemeOption::ocean: return column(Column::ocean);
    case AppThemeOption::graphite: return column(Column::graphite);
    case AppThemeOption::sand: return column(Column::sand);
    case AppThemeOption::dusk: return column(Column::dusk);
    case AppThemeOption::midnight: return column(Column::midnight);
    }
    return column(Column::noir);
}

} // namespace qelt
