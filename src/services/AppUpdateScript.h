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
    QString version;         // shown in the log only
};

// The text of "install.sh" ("#!/bin/bash" first, no line break at the end).
// It waits up to about 60 s for the old process, copies the new folder to
// "<root>.new", swaps it in by rename and deletes the old folder only once
// the new one is in place. When any later step fails, the old folder is put
// back if it was moved aside and is started again; "install.log" and the
// staging folder stay.
QString installerScript(const InstallPlan &plan);

} // namespace qelt::AppUpdateService
