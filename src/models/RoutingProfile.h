#pragma once

#include "foundation/Json.h"
#include "services/wire/RouteCategory.h"
#include "services/wire/RoutingProfileWire.h"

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

    // The same profile as request bodies carry it.
    APIRoutingProfile toAPI() const;
};

} // namespace qelt
