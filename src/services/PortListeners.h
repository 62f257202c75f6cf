#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QStringList>

namespace qelt::ports {

// Processes listening on TCP `port` on any address, found with lsof or,
// where lsof is missing, with ss. Empty when neither can tell.
QCoro::Task<QList<qint64>> listeningProcesses(quint16 port);

// The process ids in the output of "lsof -t" and of "ss -p".
QList<qint64> pidsFromLsof(const QByteArray &output);
QList<qint64> pidsFromSs(const QByteArray &output);

// The process's arguments from /proc/PID/cmdline; empty when unreadable.
QStringList commandLine(qint64 pid);

// Whether a command line is one of the ways this client launches the
// gateway: uvicorn serving app.main:app, or the qelt-gateway executable.
bool isGatewayLaunch(const QStringList &arguments);

} // namespace qelt::ports
