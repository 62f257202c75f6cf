#include "services/wire/ProbeWire.h"

namespace qelt {

QJsonObject ProbeRequestDTO::toJson() const
{
    return json::Out().put(u"models"_qs, models).object();
}

QJsonObject ProbeResultDTO::toJson() const
{
    return json::Out()
        .put(u"model"_qs, model)
        .putOptional(u"error"_qs, error)
        .put(u"latency_ms"_qs, latencyMs)
        .object();
}

ProbeResultDTO ProbeResultDTO::fromJson(const json::In &in)
{
    return ProbeResultDTO{in[u"model"_qs].string(), in[u"error"_qs].optString(), in[u"latency_ms"_qs].integer()};
}

QJsonObject ProbeResponseDTO::toJson() const
{
    return json::Out().put(u"results"_qs, json::arrayOf(results)).object();
}

ProbeResponseDTO ProbeResponseDTO::fromJson(const json::In &in)
{
    return ProbeResponseDTO{in[u"results"_qs].records<ProbeResultDTO>()};
}

} // namespace qelt
