#include "services/wire/ProbeWire.h"

namespace qelt {

QJsonObject ProbeRequestDTO::toJson() const
{
    return json::Out().put(QStringLiteral("models"), models).object();
}

QJsonObject ProbeResultDTO::toJson() const
{
    return json::Out()
        .put(QStringLiteral("model"), model)
        .putOptional(QStringLiteral("error"), error)
        .put(QStringLiteral("latency_ms"), latencyMs)
        .object();
}

ProbeResultDTO ProbeResultDTO::fromJson(const json::In &in)
{
    return ProbeResultDTO{in[QStringLiteral("model")].string(), in[QStringLiteral("error")].optString(), in[QStringLiteral("latency_ms")].integer()};
}

QJsonObject ProbeResponseDTO::toJson() const
{
    return json::Out().put(QStringLiteral("results"), json::arrayOf(results)).object();
}

ProbeResponseDTO ProbeResponseDTO::fromJson(const json::In &in)
{
    return ProbeResponseDTO{in[QStringLiteral("results")].records<ProbeResultDTO>()};
}

} // namespace qelt
