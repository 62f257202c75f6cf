#pragma once

class QProcess;

namespace qelt {

// Kills `process` if it runs and deletes it once it has ended, without
// waiting for it here: a helper given up on never holds the caller.
void endWithoutWaiting(QProcess *process);

} // namespace qelt
