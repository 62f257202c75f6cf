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
    int quitWaitSeconds = 60; // how long the old process may take to quit
    int startWaitSeconds = 30; // how long the new program has to report its start
};

// The text of "install.sh" ("#!/bin/bash" first, no line break at the end).
// It waits for the old process; when that is still running after the wait,
// it touches nothing, writes the result file and starts nothing. Otherwise it
// copies the new folder to "<root>.new", swaps it in by rename keeping the old
// one as "<root>.old", writes "waiting" to the result file and starts the new
// program, which answers "started" there once its first window is shown
// (reportStartToInstaller()). Only then does "<root>.old" go. When the new
// program ends first or has not answered within the start wait, it is
// stopped, the old folder is put back, the result file says "the new version
// did not start" and the old install starts again; so does any failed step or
// signal before that answer. "install.log" and the staging folder stay unless
// the install went through.
QString installerScript(const InstallPlan &plan);

} // namespace qelt::AppUpdateService
