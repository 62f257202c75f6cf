#pragma once

#include "foundation/Result.h"
#include "services/AppUpdateError.h"
#include "services/AppUpdateRelease.h"
#include "services/AppUpdateResult.h"
#include "services/AppUpdateScript.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

// Updates the program from the project's published releases: finds the
// newest release, downloads its Linux archive into a staging folder, unpacks
// it and hands the replacement to a detached "install.sh", which waits for
// this process to quit, swaps the install folder and relaunches "bin/qelt".
// The running program never replaces its own files. Nothing is kept between
// calls; each update lives in its own "QELT-update-<UUID>" folder.
namespace qelt::AppUpdateService {

// Where releases come from and what gets replaced. Production uses
// forThisProgram(); tests point it at a loopback feed and a temporary install.
struct Setup
{
    QUrl feedURL;            // the latest-release endpoint of the project's repository
    QUrl releasesPage;       // the project's release list, for installing by hand
    QString runningVersion;  // the version of this build
    QString architecture;    // picks the archive: "x86_64", "arm64", …
    QString executablePath;  // the running "<install root>/bin/qelt"
    qint64 processId = 0;    // the installer waits for this process to exit
    QString temporaryFolder; // the system's temporary folder, which the install folder must not hold
    QString tarProgram;      // absolute paths
    QString bashProgram;
    // This program, copied into the staging folder for the installer's swap
    // (its --update-swap and --update-exchange).
    QString swapProgram;
    // Where the installer leaves "update-result.json" when an install stops
    // (the data folder); empty: nowhere.
    QString resultFile;
    // Folders an install folder must neither be nor hold: HOME, the XDG base
    // folders, the data and settings folders, the temporary folder.
    QStringList keptFolders;
    qint64 maxFeedBytes = 4 * 1024 * 1024;      // the release feed's answer
    qint64 maxArchiveBytes = 1024 * 1024 * 1024; // the download, when it announces no smaller size
    int quitWaitSeconds = 60; // the installer's wait for this process to quit
    int startWaitSeconds = 30; // the installer's wait for the new program's word that it started

    // The build's settings; QELT_UPDATE_FEED_URL in the environment replaces
    // the feed.
    static Setup forThisProgram();
};

// Called with each status text before the step it announces.
using Progress = std::function<void(const QString &text)>;

// GET the feed (15 s without data ends it): network, noRelease or noArchive.
// The feed, and each redirect, keeps to the archive address rule, else
// insecureFeed before anything is fetched from there.
QCoro::Task<Result<LatestRelease>> fetchLatestRelease(Setup setup = Setup::forThisProgram());

// A release is offered when it is newer than the running version.
bool isNewerThanRunning(const LatestRelease &release, const Setup &setup = Setup::forThisProgram());

// The folder above the executable's "bin/", when the updater may replace it:
// it holds ".qelt-install" and both it and its parent are writable (a system
// install without the marker stays untouched, even for root; else
// notWritable). The install replaces the whole folder, so it must hold
// nothing but the entries the marker lists (the archive's file list) and be
// or hold none of `keptFolders`; else notQELTsAlone, naming what else is there.
Result<QString> installRoot(const QString &executablePath, const QStringList &keptFolders = {});
Result<QString> installRoot(const Setup &setup);

// Checks the install folder (installRoot()) and that no other update of it
// runs, then downloads, unpacks and checks the release in a staging folder
// beside the install folder, runs the staged "bin/qelt
// --version" (10 s at most; it must print the release's version), writes
// "install.sh" and starts it detached; returns once it runs. The caller then
// quits at once: the script waits only about 60 s. Every failure comes before
// the script starts and removes the staging folder (made 0700).
// The archive comes only over https (http only from this machine) and, when
// the release publishes a digest, must match it; a digest in a form that
// cannot be checked fails the same way, before the download.
QCoro::Task<Result<void>> downloadAndScheduleInstall(LatestRelease release, Progress progress,
                                                     Setup setup = Setup::forThisProgram());

} // namespace qelt::AppUpdateService
