#pragma once

#include <QCoroTask>
#include <QString>

namespace qelt {

class AppState;

// "Delete everything": every session, then the whole learning store with the
// Judge wins. The note goes into a new session only when both deletions went
// through; otherwise lastError says which one failed. Ends quietly when the
// state goes away meanwhile.
QCoro::Task<> resetEverything(AppState *state);

QString resetCompleteNote();

} // namespace qelt
