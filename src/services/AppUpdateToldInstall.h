#pragma once

#include <QString>

namespace qelt::AppUpdateService {

// A failed install's staging folder, with the log its note names, stays past
// the start that told it (takeFailedInstall notes it apart from the result
// file, and recoverInterruptedInstall spares it) until a later install
// replaces it: then the folder goes.
void replaceToldInstall(const QString &resultFile);

} // namespace qelt::AppUpdateService
