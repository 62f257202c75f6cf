// The /status report.
#include "models/appstate/AppState.h"

namespace qelt {

QCoro::Task<> AppState::runStatusCommand()
{
    co_return;
}

} // namespace qelt
