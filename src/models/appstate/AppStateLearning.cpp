// The gateway's learning store and the automatic evaluation.
#include "models/appstate/AppState.h"

namespace qelt {

QCoro::Task<> AppState::loadClassifications()
{
    co_return;
}

QCoro::Task<> AppState::loadStoreBrowser()
{
    co_return;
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
