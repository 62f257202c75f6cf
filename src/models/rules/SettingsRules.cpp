#include "models/rules/SettingsRules.h"

#include "models/VersionInfo.h"

#include <algorithm>
#include <cmath>

namespace qelt::settings {

double roundedTemperature(double value)
{
    // Multiplying by 10 keeps halves exact (0.75 * 10 is 7.5), which dividing by 0.1 does not.
    const double rounded = std::round(value * 10) / 10;
    if (std::isnan(rounded) || rounded <= 0)
        return 0; // -0 too: it would show as "-0.0"

    return std::min(rounded, 1.0);
}

double storedTemperature(std::optional<double> stored)
{
    if (!stored || !std::isfinite(*stored))
        return kDefaultTemperature;
    return roundedTemperature(*stored);
}

double roundedAnalysisIdleSeconds(double value)
{
    const double rounded = std::round(value * 2) / 2;
    if (std::isnan(rounded) || rounded <= 0)
        return 0;
    return std::min(rounded, 10.0);
}

double storedAnalysisIdleSeconds(std::optional<double> stored)
{
    if (!stored || !std::isfinite(*stored))
        return kDefaultAnalysisIdleSeconds;
    return roundedAnalysisIdleSeconds(*stored);
}

QString userLabel(const QString &displayName)
{
    const QString trimmed = displayName.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("You") : trimmed;
}

QString appVersionString(const VersionInfo &version)
{
    return version.shortVersion.value_or(QStringLiteral("0.4.5")) + QStringLiteral(" (")
           + version.buildVersion.value_or(QStringLiteral("52")) + QLatin1Char(')');
}

} // namespace qelt::settings
