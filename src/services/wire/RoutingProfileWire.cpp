#include "services/wire/RoutingProfileWire.h"

namespace qelt {

QJsonObject APIRoutingProfile::toJson() const
{
    QJsonObject object;
    for (const auto &[category, member] : categoryFields<APIRoutingProfile>())
        object.insert(rawValue(category), this->*member);
    return object;
}

APIRoutingProfile APIRoutingProfile::fromJson(const json::In &in)
{
    APIRoutingProfile profile;
    for (const auto &[category, member] : categoryFields<APIRoutingProfile>())
        profile.*member = in[rawValue(category)].string();
    return profile;
}

} // namespace qelt
