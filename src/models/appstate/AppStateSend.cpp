// The send pipeline: from the prompt to the request.
#include "models/appstate/AppState.h"

namespace qelt {

void AppState::send(std::optional<QString>)
{
}

void AppState::beginGenerationTracking()
{
}

QCoro::Task<> AppState::performSend(std::optional<QString>)
{
    co_return;
}

} // namespace qelt
