#pragma once

namespace qelt {

// Turns SIGTERM, SIGINT and SIGHUP (a desktop session logging out) into an
// ordinary QCoreApplication::quit(), so the normal quit work runs. Call once,
// after the application object exists.
void quitOnTerminationSignals();

} // namespace qelt
