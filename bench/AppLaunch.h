#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <optional>

// Launching the program and its bare-Qt baseline in fresh processes, each in
// a temporary HOME, the way the start-up benchmarks compare them.
namespace qelt::bench {

// What a fresh HOME holds: the settings file's members (qelt.* keys) and,
// when not empty, the session cache in the data folder.
struct HomeSetup
{
    QJsonObject settings;
    QByteArray sessionCache;
};

// A platform to launch on: its name and the environment that selects it
// (no session bus, nothing of the caller's display).
struct Platform
{
    QString name;
    QProcessEnvironment environment;
};

// Offscreen, then xcb under an Xvfb of its own when Xvfb is installed (a
// note is printed when it is not). `body` runs for each and the results are
// and-ed; the Xvfb stops when its turn ends.
bool forEachPlatform(const std::function<bool(const Platform &)> &body);

// The program's launch to its first window expose (with
// QELT_REPORT_FIRST_EXPOSE=1, the hook of views/shell/FirstExposeReport.h): the
// time in ms and the page faults the process had taken by then; nothing when
// it did not report them.
struct FirstExpose
{
    double ms = 0;
    double pageFaults = 0;
};
std::optional<FirstExpose> launchToFirstExpose(const QString &program, const Platform &platform, const HomeSetup &home);

struct ResidentMemory
{
    double totalMiB = 0;     // VmRSS
    double anonymousMiB = 0; // RssAnon: the heap and other private memory
    double fileMiB = 0;      // RssFile: mapped libraries, fonts, …
};

// Launches the program, waits `afterMs`, reads its resident memory from
// /proc/<pid>/status and ends it with SIGTERM; nothing when it ended early.
std::optional<ResidentMemory> residentMemoryAfter(const QString &program, const Platform &platform,
                                                  const HomeSetup &home, int afterMs);

// Calls `turn(which, counted)` for the program (0) and the baseline (1) in
// turn, the order swapped each round: `warmUpRounds` rounds not counted, then
// `rounds` counted ones. Stops at the first turn that fails.
bool interleaved(int warmUpRounds, int rounds, const std::function<bool(int which, bool counted)> &turn);

// The program and its baseline, as built.
QString programPath();
QString baselinePath();

} // namespace qelt::bench
