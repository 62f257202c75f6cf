#pragma once

#include "foundation/EnumTable.h"

#include <array>

namespace qelt {

// The eight prompt categories the gateway classifies into, in screen order.
enum class RouteCategory { coding, security, reasoning, vision, cost, performance, confidence, general };

inline constexpr EnumTable<RouteCategory, 8> kRouteCategories{{
    {RouteCategory::coding, u"coding"},
    {RouteCategory::security, u"security"},
    {RouteCategory::reasoning, u"reasoning"},
    {RouteCategory::vision, u"vision"},
    {RouteCategory::cost, u"cost"},
    {RouteCategory::performance, u"performance"},
    {RouteCategory::confidence, u"confidence"},
    {RouteCategory::general, u"general"},
}};

inline constexpr std::array<RouteCategory, 8> kAllRouteCategories{
    RouteCategory::coding, RouteCategory::security, RouteCategory::reasoning, RouteCategory::vision,
    RouteCategory::cost, RouteCategory::performance, RouteCategory::confidence, RouteCategory::general};

inline QString rawValue(RouteCategory category) { return enumToString(kRouteCategories, category); }

// Exact, case-sensitive: "Coding" or " coding" is no category.
inline std::optional<RouteCategory> routeCategoryFromRaw(QStringView raw) { return enumFromString(kRouteCategories, raw); }

// The raw value with its first letter in upper case ("coding" -> "Coding").
inline QString title(RouteCategory category)
{
    QString text = rawValue(category);
    text[0] = text[0].toUpper();
    return text;
}

} // namespace qelt
