#include "services/EndWithoutWaiting.h"

#include <QProcess>

namespace qelt {

void endWithoutWaiting(QProcess *process)
{
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        // Reaped once it has ended.
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    } else {
        process->deleteLater();
    }
}

} // namespace qelt
