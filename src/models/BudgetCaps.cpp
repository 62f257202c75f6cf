#include "models/BudgetCaps.h"

#include "foundation/UserDefaults.h"

#include <array>
#include <cmath>

namespace qelt {

namespace {

const std::array<const QString *, 4> &capKeys()
{
    static const std::array<const QString *, 4> keys{
        &BudgetCaps::kSessionSoftKey, &BudgetCaps::kSessionHardKey,
        &BudgetCaps::kDailySoftKey, &BudgetCaps::kDailyHardKey};
    return keys;
}

} // namespace

double BudgetCaps::normalizedCap(double value)
{
    if (std::isnan(value) || value < 0)
        value = 0;
    double rounded = std::round(value * 2.0) / 2.0;
    if (rounded < 0)
        rounded = 0;
    if (rounded >= 100)
        rounded = 100;
    return rounded;
}

Result<void> BudgetCaps::migrateIfNeeded(UserDefaults &defaults)
{
    if (defaults.integerReading(kSchemaVersionKey) > 1)
        return {};

    bool anyStored = false;
    for (const QString *key : capKeys()) {
        if (defaults.contains(*key)) {
            anyStored = true;
            break;
        }
    }
    if (anyStored) {
        const BudgetCaps stored{normalizedCap(defaults.doubleReading(kSessionSoftKey)),
                                normalizedCap(defaults.doubleReading(kSessionHardKey)),
                                normalizedCap(defaults.doubleReading(kDailySoftKey)),
                                normalizedCap(defaults.doubleReading(kDailyHardKey))};
        if (stored == BudgetCaps{1, 5, 5, 20}) {
            if (auto saved = BudgetCaps{}.save(defaults); !saved)
                return saved;
        }
    }
    return defaults.setInteger(kSchemaVersionKey, kSchemaVersion);
}

BudgetCaps BudgetCaps::load(UserDefaults &defaults)
{
    // A failed migration write leaves the stored caps as they are; they are
    // still read below, so nothing the user set is lost.
    (void)migrateIfNeeded(defaults);

    const auto value = [&](const QString &key, double fallback) {
        if (!defaults.contains(key))
            return fallback;
        return normalizedCap(defaults.doubleReading(key));
    };
    return BudgetCaps{value(kSessionSoftKey, 0), value(kSessionHardKey, 0),
                      value(kDailySoftKey, 0), value(kDailyHardKey, 0)};
}

Result<void> BudgetCaps::save(UserDefaults &defaults) const
{
    const std::array<double, 4> values{sessionSoftUsd, sessionHardUsd, dailySoftUsd, dailyHardUsd};
    for (size_t i = 0; i < values.size(); ++i) {
        if (auto written = defaults.setNumber(*capKeys()[i], values[i]); !written)
            return written;
    }
    return defaults.setInteger(kSchemaVersionKey, kSchemaVersion);
}

} // namespace qelt
