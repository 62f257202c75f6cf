#include "services/wire/RoutingProfileWire.h"

namespace qelt {

APIRoutingProfile::APIRoutingProfile(const RoutingProfile &profile)
{
    const auto from = categoryFields<RoutingProfile>();
    const auto to = categoryFields<APIRoutingProfile>();
    for (size_t i = 0; i < from.size(); ++i)
        this->*(to[i].second) = profile.*(from[i].second);
}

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
