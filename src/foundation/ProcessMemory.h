#pragma once

#include <QtGlobal>

#include <optional>

namespace qelt {

// The memory the process `pid` holds in RAM (its resident set), from
// /proc/PID/statm; none when the process is gone or cannot be read.
std::optional<qint64> residentBytes(qint64 pid);

} // namespace qelt
