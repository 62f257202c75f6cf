#pragma once

#include "foundation/EnumTable.h"

#include <array>
#include <utility>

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

// Maps each category to the same-named field of a profile-shaped record.
template<typename Profile>
constexpr std::array<std::pair<RouteCategory, QString Profile::*>, 8> categoryFields()
{
    return {{
        {RouteCategory::coding, &Profile::coding},
        {RouteCategory::security, &Profile::security},
        {RouteCategory::reasoning, &Profile::reasoning},
        {RouteCategory::vision, &Profile::vision},
        {RouteCategory::cost, &Profile::cost},
        {RouteCategory::performance, &Profile::performance},
        {RouteCategory::confidence, &Profile::confidence},
        {RouteCategory::general, &Profile::general},
    }};
}

} // namespace qelt
