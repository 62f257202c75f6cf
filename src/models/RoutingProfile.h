#pragma once

#include "foundation/Json.h"
#include "models/RouteCategory.h"

#include <QString>
#include <QStringList>

#include <array>

namespace qelt {

// The model id Auto mode uses for each category.
struct RoutingProfile
{
    QString coding;
    QString security;
    QString reasoning;
    QString vision;
    QString cost;
    QString performance;
    QString confidence;
    QString general;

    bool operator==(const RoutingProfile &) const = default;

    static const RoutingProfile &defaultProfile();
    // Three model ids per category; the first is the default profile's.
    static QStringList recommendations(RouteCategory category);

    QString model(RouteCategory category) const;
    void setModel(const QString &modelId, RouteCategory category);
    // The distinct ids, sorted ascending.
    QStringList selectedModels() const;

    // Stored form: the eight keys, all written. Reading is lenient: a missing
    // or null category takes the default id; any other non-string fails.
    QJsonObject toJson() const;
    static RoutingProfile fromJson(const json::In &in);
};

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
