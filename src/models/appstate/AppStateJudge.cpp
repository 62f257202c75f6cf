// Judge mode: several models answer, the user prefers one.
#include "models/appstate/AppState.h"

namespace qelt {

QCoro::Task<> AppState::sendCompare(QUuid, int, QList<APIChatMessage>)
{
    co_return;
}

QCoro::Task<> AppState::preferCompareResult(CompareResultDTO)
{
    co_return;
}

} // namespace qelt
