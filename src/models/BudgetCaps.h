#pragma once

#include "foundation/Result.h"

#include <QString>

namespace qelt {

class UserDefaults;

// The four spending limits in US dollars; 0 switches a cap off.
struct BudgetCaps
{
    double sessionSoftUsd = 0;
    double sessionHardUsd = 0;
    double dailySoftUsd = 0;
    double dailyHardUsd = 0;

    bool operator==(const BudgetCaps &) const = default;

    static constexpr int kSchemaVersion = 2;

    // Migrates once, then reads each stored cap normalized (0 when absent).
    static BudgetCaps load(UserDefaults &defaults);
    // Writes the four caps as they are, then the schema marker.
    Result<void> save(UserDefaults &defaults) const;

    // Nearest multiple of 0.5 (halves away from zero) within 0...100;
    // negative and NaN give 0.
    static double normalizedCap(double value);

    // Clears the caps 1/5/5/20 that early versions stored as defaults, then
    // marks the store as schema 2. Does nothing once the marker is there.
    static Result<void> migrateIfNeeded(UserDefaults &defaults);
};

} // namespace qelt
