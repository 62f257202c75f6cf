#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

namespace qelt {

// The processor time (user and system) the process `pid` and every live
// process below it have used, from /proc; none when `pid` is gone or cannot
// be read. What a process tree costs, whatever else the machine is doing.
std::optional<std::chrono::milliseconds> treeCpuTime(qint64 pid);

} // namespace qelt
