// The gateway's learning store and the automatic evaluation.
#include "models/appstate/AppState.h"

#include "services/QELTAPIClient.h"

namespace qelt {

void AppState::applyPreferencesSnapshot(const PreferencesSnapshotDTO &snapshot)
{
    classifications = snapshot.classifications;
    categoryPreferWins = snapshot.categoryWins.value_or(WinTable{});
    fingerprintPreferWins = snapshot.fingerprintWins.value_or(WinTable{});
}

QCoro::Task<> AppState::loadClassifications()
{
    const auto self = lifetime();
    const QString base = gatewayURL();
    const auto snapshot = co_await client().preferences(base);
    if (self && snapshot)
        applyPreferencesSnapshot(*snapshot);
}

QCoro::Task<> AppState::loadStoreBrowser()
{
    const auto self = lifetime();
    const QString base = gatewayURL();
    const CancellationToken rest;
    // All three requests run at once; their results apply in a fixed order.
    auto statsTask = client().storeStats(base, rest);
    auto recordsTask = client().storeRecords(base, rest);
    auto preferencesTask = client().preferences(base, rest);

    const auto stats = co_await std::move(statsTask);
    const bool statsApplied = self && stats;
    if (statsApplied)
        storeStats = *stats;
    else
        rest.cancel();
    const auto records = co_await std::move(recordsTask);
    const bool recordsApplied = statsApplied && self && records;
    if (recordsApplied)
        storeRecords = *records;
    else
        rest.cancel();
    const auto snapshot = co_await std::move(preferencesTask);
    if (recordsApplied && self && snapshot)
        applyPreferencesSnapshot(*snapshot);
}

QCoro::Task<> AppState::updateStoreRetention(int)
{
    co_return;
}

QCoro::Task<> AppState::deleteStoreRecord(QString)
{
    co_return;
}

QCoro::Task<> AppState::deleteAllStoreRecords(bool)
{
    co_return;
}

QCoro::Task<> AppState::updateClassification(QString, std::optional<RouteCategory>, std::optional<double>, bool)
{
    co_return;
}

QCoro::Task<> AppState::deleteClassification(QString)
{
    co_return;
}

QCoro::Task<> AppState::saveAnalysisOverride(RouteCategory, std::optional<double>, bool)
{
    co_return;
}

QCoro::Task<> AppState::runAutoEval()
{
    co_return;
}

} // namespace qelt
