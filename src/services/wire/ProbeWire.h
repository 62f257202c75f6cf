#pragma once

#include "foundation/Json.h"

#include <QStringList>

#include <optional>

namespace qelt {

// Body of POST /v1/probe.
struct ProbeRequestDTO
{
    QStringList models;

    bool operator==(const ProbeRequestDTO &) const = default;
    QJsonObject toJson() const;
};

struct ProbeResultDTO
{
    QString model;
    std::optional<QString> error; // why probing this model failed
    qint64 latencyMs = 0;

    bool operator==(const ProbeResultDTO &) const = default;
    QJsonObject toJson() const;
    static ProbeResultDTO fromJson(const json::In &in);
};

// Reply of POST /v1/probe.
struct ProbeResponseDTO
{
    QList<ProbeResultDTO> results;

    bool operator==(const ProbeResponseDTO &) const = default;
    QJsonObject toJson() const;
    static ProbeResponseDTO fromJson(const json::In &in);
};

} // namespace qelt
