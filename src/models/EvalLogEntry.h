#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace qelt {

// One result of the automatic evaluation; held in memory only.
struct EvalLogEntry
{
    QUuid id = QUuid::createUuid();
    QString prompt;
    QString model;
    std::optional<double> costUsd; // from the reply's cost footer, when it has one
    bool ok = false;
    std::optional<QString> detail; // absent for a successful run

    bool operator==(const EvalLogEntry &) const = default;
};

} // namespace qelt
