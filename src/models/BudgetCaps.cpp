#include "models/BudgetCaps.h"

#include "foundation/SettingsKeys.h"
#include "foundation/UserDefaults.h"

#include <array>
#include <cmath>

namespace qelt {

namespace {

namespace keys = settingkeys;

// The four caps in the order of their fields.
constexpr std::array<const keys::Setting<double> *, 4> kCapKeys{
    &keys::budgetSessionSoft, &keys::budgetSessionHard, &keys::budgetDailySoft, &keys::budgetDailyHard};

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
    if (defaults.integerReading(keys::budgetSchemaVersion.name()) > 1)
        return {};

    bool anyStored = false;
    for (const keys::Setting<double> *key : kCapKeys) {
        if (defaults.contains(key->name())) {
            anyStored = true;
            break;
        }
    }
    if (anyStored) {
        const auto stored = BudgetCaps{normalizedCap(defaults.doubleReading(keys::budgetSessionSoft.name())),
                                       normalizedCap(defaults.doubleReading(keys::budgetSessionHard.name())),
                                       normalizedCap(defaults.doubleReading(keys::budgetDailySoft.name())),
                                       normalizedCap(defaults.doubleReading(keys::budgetDailyHard.name()))};
        if (stored == BudgetCaps{1, 5, 5, 20}) {
            if (auto saved = BudgetCaps{}.save(defaults); !saved)
                return saved;
        }
    }
    return defaults.setInteger(keys::budgetSchemaVersion.name(), kSchemaVersion);
}

BudgetCaps BudgetCaps::load(UserDefaults &defaults)
{
    // A failed migration write leaves the stored caps as they are; they are
    // still read below, so nothing the user set is lost.
    (void)migrateIfNeeded(defaults);

    const auto value = [&](const keys::Setting<double> &key) {
        if (!defaults.contains(key.name()))
            return key.fallback;
        return normalizedCap(defaults.doubleReading(key.name()));
    };
    return BudgetCaps{value(keys::budgetSessionSoft), value(keys::budgetSessionHard), value(keys::budgetDailySoft),
                      value(keys::budgetDailyHard)};
}

Result<void> BudgetCaps::save(UserDefaults &defaults) const
{
    const std::array<double, 4> values{sessionSoftUsd, sessionHardUsd, dailySoftUsd, dailyHardUsd};
    for (size_t i = 0; i < values.size(); ++i) {
        if (auto written = defaults.setNumber(kCapKeys[i]->name(), values[i]); !written)
            return written;
    }
    return defaults.setInteger(keys::budgetSchemaVersion.name(), kSchemaVersion);
}

} // namespace qelt
