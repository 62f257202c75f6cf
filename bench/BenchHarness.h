#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace qelt::bench {

// Runs `body` `runs` times (after one warm-up) and returns the median in ms.
inline double medianMs(int runs, const std::function<void()> &body)
{
    body();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        body();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// One line per figure: name, measured value, target, verdict.
inline bool report(const char *name, double measuredMs, double targetMs)
{
    const bool met = measuredMs <= targetMs;
    std::printf("%-58s %9.2f ms   target <= %6.1f ms   %s\n", name, measuredMs, targetMs, met ? "ok" : "MISSED");
    return met;
}

using Benchmark = std::function<bool()>;

struct Registered
{
    const char *name;
    Benchmark benchmark;
    bool onDemand; // runs only when its name is asked for
};
std::vector<Registered> &registry();

struct Register
{
    enum Run { always, onDemand };
    Register(const char *name, Benchmark benchmark, Run run = always)
    {
        registry().push_back({name, std::move(benchmark), run == onDemand});
    }
};

// A project figure beside its baseline's, measured in the same run.
inline bool reportRatio(const char *name, const char *unit, double project, double baseline, double targetRatio)
{
    const double ratio = baseline > 0 ? project / baseline : 0;
    const bool met = ratio <= targetRatio;
    std::printf("%-58s %9.2f %s   baseline %9.2f %s   ratio %5.2f   target <= %4.2f   %s\n", name, project, unit,
                baseline, unit, ratio, targetRatio, met ? "ok" : "MISSED");
    return met;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A measurement that must start in a fresh process, as the program does at
// start-up: `qelt_bench --child <name> <args>` runs it, and it prints the
// figure in ms and the process's peak resident memory in KiB on its own line
// (nothing, and exit 1, when it failed).
using ChildMeasurement = std::function<std::optional<double>(const QStringList &args)>;
std::vector<std::pair<const char *, ChildMeasurement>> &childRegistry();

struct RegisterChild
{
    RegisterChild(const char *name, ChildMeasurement measurement)
    {
        childRegistry().emplace_back(name, std::move(measurement));
    }
};

struct ChildFigures
{
    double ms = 0;
    double peakRssMiB = 0;
};

// Runs the child measurement `name` in a new process of this program.
std::optional<ChildFigures> measureInChild(const char *name, const QStringList &args);

} // namespace qelt::bench
