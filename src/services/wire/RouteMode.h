#pragma once

#include "foundation/EnumTable.h"

#include <array>

namespace qelt {

// The mode of the next send. Sent as its raw value; the third mode is
// "compare" on the wire and "Judge" on screen.
enum class RouteMode { auto_, manual, compare };

inline constexpr EnumTable<RouteMode, 3> kRouteModes{{
    {RouteMode::auto_, u"auto"},
    {RouteMode::manual, u"manual"},
    {RouteMode::compare, u"compare"},
}};

inline constexpr std::array<RouteMode, 3> kAllRouteModes{RouteMode::auto_, RouteMode::manual, RouteMode::compare};

inline QString rawValue(RouteMode mode) { return enumToString(kRouteModes, mode); }
inline std::optional<RouteMode> routeModeFromRaw(QStringView raw) { return enumFromString(kRouteModes, raw); }

inline QString title(RouteMode mode)
{
    switch (mode) {
    case RouteMode::auto_: return QStringLiteral("Auto");
    case RouteMode::manual: return QStringLiteral("Manual");
    case RouteMode::compare: return QStringLiteral("Judge");
    }
    return {};
}

} // namespace qelt
