#pragma once

#include <QString>

namespace qelt::AppUpdateService {

// `text` between single quotes for bash, each single quote inside written as
// '\'' so nothing in it is ever expanded.
QString shellQuoted(const QString &text);

// What the installer script works on.
struct InstallPlan
{
    qint64 oldProcessId = 0; // waited for before anything is touched
    QString source;          // the unpacked "QELT" folder in the staging folder
    QString installRoot;     // replaced by a copy of `source`
    QString workFolder;      // the staging folder, removed at the end
    QString version;         // shown in the log and the result file
    QString resultFile;      // "update-result.json" in the data folder; empty: none is written
    QString instanceLock;    // the data folder's "qelt.lock"; empty: only the process is waited for
    QString updateId;        // names the installer's own folders beside the root
    QString swapProgram;     // a copy of this program, for its --update-swap and --update-exchange
    int quitWaitSeconds = 60; // how long the old process may take to quit
    int startWaitSeconds = 30; // how long the new program has to report its start
};

// The text of "install.sh" ("#!/bin/bash" first, no line break at the end).
// It takes "<root>.qelt-update.lock" (a second installer of the same root
// stops there and changes nothing; the holder removes it when it ends), then waits until the old process has
// ended (a zombie counts as ended) and nothing holds the data folder's lock;
// when that does not happen, it touches nothing, writes the result file and
// starts nothing. Otherwise it copies the new folder to
// "<root>.qelt-update-<id>.new", swaps it in by one exchange (once the root
// still holds only what its marker lists) keeping the old one as
// "<root>.qelt-update-<id>.old", writes "waiting" to the result file and
// starts the new program, which answers "started" with its process id and
// version once its first window is shown (reportStartToInstaller()); only
// that process at the release's version counts. Then the old tree goes. When
// the new program ends first or has not answered within the start wait, it
// is stopped and the old folder put back; the result file says "the new
// version did not start" and the old install starts again; so does any
// failed step or signal before that answer. When the old tree cannot be put
// back, both stay, the old one runs from where it is and the result says
// where. "install.log" and the staging folder stay unless the install went
// through.
QString installerScript(const InstallPlan &plan);

} // namespace qelt::AppUpdateService
