// The analysis of the draft while the user types, and the latency probe.
#include "models/appstate/AppState.h"

namespace qelt {

void AppState::setAnalysisIdleSeconds(double)
{
}

void AppState::setSkipAnalysisOnJudgement(bool)
{
}

void AppState::schedulePreview()
{
}

QCoro::Task<> AppState::runPreview(bool, bool)
{
    co_return;
}

QCoro::Task<> AppState::redoAnalysis()
{
    co_return;
}

void AppState::changeRouteMode(RouteMode)
{
}

void AppState::resetPromptForModeChange()
{
}

void AppState::updateCacheLabel(const PreviewResponse &)
{
}

QCoro::Task<> AppState::refreshEstimatedLatency(QString)
{
    co_return;
}

} // namespace qelt
