#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace qelt::AppUpdateService {

// What the installer script leaves in the data folder when an install stops
// after this program quit (or when it would not quit): the next start tells
// the person. A successful install leaves nothing.
struct FailedInstall
{
    QString version; // the version it tried to install
    QString step;    // "copying the new version", …
    QString reason;  // the log's last error line
    QString log;     // the path of its "install.log"
    QString time;    // when it stopped, ISO 8601 in UTC

    bool operator==(const FailedInstall &) const = default;
};

// What the start found of an install whose installer ended without
// finishing (killed, or the machine went down), and what it did about it.
struct InterruptedInstall
{
    QString version;     // the version the installer was installing; empty: not known
    QString root;        // the install folder this program runs from
    QStringList removed; // the installer's leftovers beside it, now gone
    QString movedBack;   // the tree this program ran from, moved back to `root`; empty: none

    bool operator==(const InterruptedInstall &) const = default;
};

// Run at start, off the UI thread, from the program at `executablePath`
// ("<root>/bin/qelt"). When no installer holds the install's lock: a tree
// the installer left aside that this program runs from goes back to the
// install's name when that is free; the installer's own folders beside the
// install ("<root>.qelt-update-<id>.old"/".new", "QELT-update-<id>" staging
// folders it was given), its lock and a "waiting"/"started" handshake in
// `resultFile` are removed. None when there was nothing of the kind, or an
// installer still runs.
std::optional<InterruptedInstall> recoverInterruptedInstall(const QString &executablePath, const QString &resultFile);

// "update-result.json" in `dataFolder`.
QString resultFilePath(const QString &dataFolder);

// Reads the file at `path` and removes it. None when there is no file; one
// that cannot be read or is not what the script writes is removed all the
// same and gives none. The installer's start handshake ("waiting",
// "started") is not a result: it stays for the installer.
std::optional<FailedInstall> takeFailedInstall(const QString &path);

// Called once the first window is shown: when an installer waits in the file
// at `path` for this program to start, answers "started" with its process id
// and `version` and returns true. Anything else there is left alone.
bool reportStartToInstaller(const QString &path, const QString &version);

} // namespace qelt::AppUpdateService
