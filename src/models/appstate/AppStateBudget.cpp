// Budget gate: the caps, today's spend and the question before a costly send.
#include "models/appstate/AppState.h"

#include "foundation/SettingsKeys.h"
#include "foundation/UserDefaults.h"
#include "models/rules/BudgetRules.h"
#include "models/rules/DailySpendLedger.h"
#include "models/rules/SessionRules.h"


#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace qelt {

void AppState::setBudgetCaps(BudgetCaps caps)
{
    caps.sessionSoftUsd = BudgetCaps::normalizedCap(caps.sessionSoftUsd);
    caps.sessionHardUsd = BudgetCaps::normalizedCap(caps.sessionHardUsd);
    caps.dailySoftUsd = BudgetCaps::normalizedCap(caps.dailySoftUsd);
    caps.dailyHardUsd = BudgetCaps::normalizedCap(caps.dailyHardUsd);
    budgetCaps = caps;
    storeSetting(caps.save(defaults()));
}

QCoro::Task<bool> AppState::passBudgetGate(CancellationToken cancel)
{
    if (!budgetEnabled())
        co_return true;
    // An estimate can be far below what a run costs: under a hard cap a
    // session runs one paid request at a time.
    if (paidRunHoldsSession()) {
        lastError = runStillAnsweredText();
        co_return false;
    }
    // The evaluation's bypass covers its own sends only, and spares them the
    // question, never a hard cap.
    if (budgetBypassForEval && m_evalSendToken && *m_evalSendToken == cancel) {
        if (const auto blocked = hardCapBlock(estimateOutgoingCostUsd())) {
            lastError = *blocked;
            m_evalStoppedAtHardCap = true;
            co_return false;
        }
        co_return true;
    }
    const auto self = lifetime();
    const BudgetGateResult verdict = evaluateBudgetGate(estimateOutgoingCostUsd());
    switch (verdict.kind) {
    case BudgetGateResult::Kind::allow:
        co_return true;
    case BudgetGateResult::Kind::block:
        lastError = verdict.message;
        co_return false;
    case BudgetGateResult::Kind::confirm:
        break;
    }
    const bool answer = co_await requestBudgetConfirmation(verdict.message);
    if (!self)
        co_return false;
    if (!answer && !cancel.isCancelled())
        lastError = std::nullopt;
    co_return answer;
}

bool AppState::paidRunHoldsSession() const
{
    if (!budgetEnabled())
        return false;
    // Any chat's: two runs out at once, each under the cap by its estimate,
    // can pass the day's cap together.
    const BudgetCaps caps = budgetCaps();
    return (caps.sessionHardUsd > 0 || caps.dailyHardUsd > 0) && !m_paidRuns.isEmpty();
}

BudgetGateResult AppState::evaluateBudgetGate(double estimate)
{
    dailySpendUsd = dailySpendForToday();
    budget::Situation situation;
    situation.caps = budgetCaps();
    // Runs still out count at their estimate until their cost is known.
    situation.sessionSpend = sessionSpendUsd() + (selectedSessionID() ? reservedUsd(selectedSessionID()) : 0.0);
    situation.dailySpend = dailySpendUsd() + reservedUsd(std::nullopt);
    situation.estimate = estimate;
    situation.judgeRun = routeMode() == RouteMode::compare;
    situation.webSearch = webSearchEnabled();
    situation.imageModel = looksLikeImageGenModel(modelInView());
    return budget::evaluate(situation);
}

std::optional<QString> AppState::hardCapBlock(double estimate)
{
    if (!budgetEnabled())
        return std::nullopt;
    // The gate weighs the hard caps first: any other verdict means none blocks.
    const BudgetGateResult verdict = evaluateBudgetGate(estimate);
    if (verdict.kind != BudgetGateResult::Kind::block)
        return std::nullopt;
    return verdict.message;
}

QString AppState::modelInView() const
{
    if (routeMode() == RouteMode::manual)
        return defaults().string(settingkeys::lastModel.name()).value_or(selectedModel());
    if (preview() && !preview()->routes.isEmpty())
        return preview()->routes.first().modelId;
    return selectedModel();
}

double AppState::estimateOutgoingCostUsd() const
{
    const QList<ModelEstimate> routes = preview() ? preview()->routes : QList<ModelEstimate>{};
    return budget::estimateOutgoingCost(routeMode(), routes, webSearchEnabled(), modelPricingByID());
}

bool AppState::looksLikeImageGenModel(const QString &modelId) const
{
    return budget::looksLikeImageGenModel(modelId, openRouterCatalog());
}

double AppState::sessionSpendUsd() const
{
    const qsizetype index = selectedSessionID() ? sessions::indexOf(sessions(), *selectedSessionID()) : -1;
    if (index < 0)
        return 0;
    const ChatSession &session = sessions().at(index);
    return session.totalCostUsd + session.judgeSpendUsd;
}

void AppState::addSpendBesideTranscript(QUuid sessionID, double amount)
{
    if (!std::isfinite(amount) || amount == 0)
        return;
    const qsizetype index = sessions::indexOf(sessions(), sessionID);
    if (index < 0)
        return;
    // Not a change of the transcript: the session keeps its place and stamp.
    sessions.mutate([&](QList<ChatSession> &list) {
        ChatSession &session = list[index];
        session.judgeSpendUsd = std::max(0.0, session.judgeSpendUsd + amount);
    });
    saveLocalSessions();
}

quint64 AppState::reservePaidRun(QUuid sessionID, double estimate)
{
    const quint64 id = ++m_lastPaidRun;
    m_paidRuns.insert(id, PaidRun{sessionID, std::isfinite(estimate) && estimate > 0 ? estimate : 0.0});
    return id;
}

double AppState::settlePaidRun(quint64 id, double cost)
{
    m_paidRuns.remove(id);
    const double counted = m_paidRunsCountedAtQuit.take(id);
    return std::max(0.0, cost - counted);
}

double AppState::settleFooteredRun(QUuid sessionID, quint64 id, double cost)
{
    // What was counted before the answer sits beside the transcript; the
    // footer now shows the cost, so the part it covers moves into it.
    const double counted = m_paidRunsCountedAtQuit.value(id);
    const double spent = settlePaidRun(id, cost);
    if (counted > 0 && cost > 0)
        addSpendBesideTranscript(sessionID, -std::min(counted, cost));
    return spent;
}

void AppState::countRunAtEstimate(quint64 id)
{
    const auto run = m_paidRuns.constFind(id);
    if (run == m_paidRuns.cend())
        return;
    const PaidRun counted = *run;
    m_paidRuns.erase(run);
    accrueDailySpend(counted.estimate);
    addSpendBesideTranscript(counted.sessionID, counted.estimate);
    m_paidRunsCountedAtQuit[id] += counted.estimate;
}

double AppState::reservedUsd(std::optional<QUuid> sessionID) const
{
    double sum = 0;
    for (const PaidRun &run : m_paidRuns) {
        if (!sessionID || run.sessionID == *sessionID)
            sum += run.estimate;
    }
    return sum;
}

QString AppState::runStillAnsweredText()
{
    return QStringLiteral("A paid run is still being answered. Send again once its answer has arrived.");
}

void AppState::accrueUnansweredRunsAtQuit()
{
    while (!m_paidRuns.isEmpty())
        countRunAtEstimate(m_paidRuns.cbegin().key());
}

void AppState::accrueDailySpend(double amount)
{
    if (!(amount > 0) || !std::isfinite(amount)) // NaN too; an endless day total blocks every send
        return;
    const QString today = localDayKey(now());
    budget::DailySpendLedger ledger = storedSpendLedger(defaults());
    // Spend counted here but never written (a read-only or full disk) still counts.
    ledger.merge(m_spendLedger);
    ledger.add(today, amount);
    storeSetting(defaults().setStringArray(settingkeys::budgetDailyLedger.name(), ledger.toStored()));
    storeSetting(defaults().setString(settingkeys::budgetDailyDate.name(), today));
    storeSetting(defaults().setNumber(settingkeys::budgetDailyTotal.name(), ledger.total(today)));
    m_spendLedger = ledger;
    dailySpendUsd = ledger.total(today);
}

double AppState::dailySpendForToday()
{
    // The larger of the stored total and the one counted in this run: a
    // write that failed must not switch a daily cap off.
    const double stored = loadDailySpendUsd(defaults(), now());
    m_spendLedger.merge(storedSpendLedger(defaults()));
    return std::max(stored, m_spendLedger.total(localDayKey(now())));
}

budget::DailySpendLedger AppState::storedSpendLedger(const UserDefaults &defaults)
{
    return budget::DailySpendLedger::read(
        defaults.stringArray(settingkeys::budgetDailyLedger.name()).value_or(QStringList()),
        defaults.string(settingkeys::budgetDailyDate.name()).value_or(QString()),
        defaults.doubleReading(settingkeys::budgetDailyTotal.name()));
}

QString AppState::localDayKey(const QDateTime &date)
{
    return QLocale::c().toString(date.toLocalTime().date(), QStringLiteral("yyyy-MM-dd"));
}

double AppState::loadDailySpendUsd(UserDefaults &defaults, const QDateTime &now)
{
    // Each day keeps its own total: a clock or zone moved back, forward or
    // back again reads the day it now shows, and a day still to come never
    // stands for today.
    const QString today = localDayKey(now);
    const budget::DailySpendLedger ledger = storedSpendLedger(defaults);
    const double total = ledger.total(today);
    const auto storedDay = defaults.string(settingkeys::budgetDailyDate.name());
    const double storedTotal = defaults.doubleReading(settingkeys::budgetDailyTotal.name());
    if (storedDay != today || !(storedTotal == total)) {
        // The day moving on keeps the day it leaves in the ledger.
        const QStringList entries = ledger.toStored();
        if (defaults.stringArray(settingkeys::budgetDailyLedger.name()).value_or(QStringList()) != entries)
            logSettingFailure(defaults.setStringArray(settingkeys::budgetDailyLedger.name(), entries));
        logSettingFailure(defaults.setString(settingkeys::budgetDailyDate.name(), today));
        logSettingFailure(defaults.setNumber(settingkeys::budgetDailyTotal.name(), total));
    }
    return total;
}

QCoro::Task<bool> AppState::requestBudgetConfirmation(QString message)
{
    const bool confirmed = co_await openQuestion(budgetConfirmContinuation, budgetConfirmMessage, message);
    co_return confirmed;
}

void AppState::respondToBudgetConfirm(bool answer)
{
    budgetConfirmMessage = std::nullopt;
    budgetConfirmContinuation.answer(answer);
}

} // namespace qelt
