#pragma once

#include "foundation/SettingsKeys.h"

#include <QString>

#include <optional>

namespace qelt {
struct VersionInfo;
}

// Pure rules of the general settings.
namespace qelt::settings {

inline constexpr double kDefaultTemperature = settingkeys::defaultTemperature.fallback;
inline constexpr double kDefaultAnalysisIdleSeconds = settingkeys::analysisIdleSeconds.fallback;

// Nearest 0.1 (halves away from zero) within 0...1; NaN gives 0.
double roundedTemperature(double value);
// A stored temperature as read at start: absent or not finite gives 0.7.
double storedTemperature(std::optional<double> stored);
// An analysis pause: nearest 0.5 (halves away from zero) within 0...10;
// NaN gives 0.
double roundedAnalysisIdleSeconds(double value);
// A stored analysis pause: nearest 0.5 (halves away from zero) within
// 0...10; absent or not finite gives 2.
double storedAnalysisIdleSeconds(std::optional<double> stored);

// The name on the user's bubbles: trimmed, "You" when nothing is left.
QString userLabel(const QString &displayName);
// "<short version> (<build>)", "0.4.5" and "52" standing in for either.
QString appVersionString(const VersionInfo &version);

} // namespace qelt::settings
