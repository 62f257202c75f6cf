#pragma once

#include "foundation/Json.h"
#include "services/wire/RouteCategory.h"

namespace qelt {

// The routing profile as preview, chat and Judge requests carry it. Unlike
// the stored profile, every category is required when it is read.
struct APIRoutingProfile
{
    QString coding;
    QString security;
    QString reasoning;
    QString vision;
    QString cost;
    QString performance;
    QString confidence;
    QString general;

    bool operator==(const APIRoutingProfile &) const = default;

    APIRoutingProfile() = default;

    QJsonObject toJson() const;
    static APIRoutingProfile fromJson(const json::In &in);
};

} // namespace qelt
