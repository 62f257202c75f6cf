// Budget gate: the caps, today's spend and the question before a costly send.
#include "models/appstate/AppState.h"

#include "foundation/UserDefaults.h"

#include <QLocale>

#include <cmath>

namespace qelt {

namespace {

const QString kDailyDateKey = QStringLiteral("qelt.budget.dailyDate");
const QString kDailyTotalKey = QStringLiteral("qelt.budget.dailyTotalUsd");

} // namespace

void AppState::setBudgetCaps(BudgetCaps)
{
}

QCoro::Task<bool> AppState::passBudgetGate()
{
    co_return true;
}

BudgetGateResult AppState::evaluateBudgetGate(double)
{
    return BudgetGateResult::allow();
}

double AppState::estimateOutgoingCostUsd() const
{
    return 0;
}

bool AppState::looksLikeImageGenModel(const QString &) const
{
    return false;
}

double AppState::sessionSpendUsd() const
{
    for (const auto &session : sessions()) {
        if (session.id == selectedSessionID())
            return session.totalCostUsd;
    }
    return 0;
}

void AppState::accrueDailySpend(double)
{
}

QString AppState::localDayKey(const QDateTime &date)
{
    return QLocale::c().toString(date.toLocalTime().date(), QStringLiteral("yyyy-MM-dd"));
}

double AppState::loadDailySpendUsd(UserDefaults &defaults, const QDateTime &now)
{
    const QString today = localDayKey(now);
    if (defaults.string(kDailyDateKey).value_or(QString()) != today) {
        storeSetting(defaults.setString(kDailyDateKey, today));
        storeSetting(defaults.setNumber(kDailyTotalKey, 0));
        return 0;
    }
    const double total = defaults.doubleReading(kDailyTotalKey);
    return std::isnan(total) || total < 0 ? 0 : total;
}

QCoro::Task<bool> AppState::requestBudgetConfirmation(QString)
{
    co_return false;
}

void AppState::respondToBudgetConfirm(bool)
{
}

} // namespace qelt
