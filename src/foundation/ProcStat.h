#pragma once

#include <QByteArrayList>
#include <QtGlobal>

#include <optional>

namespace qelt {

// The fields of /proc/PID/stat after the process's name, the state first
// ("S", then the parent's id, …); none when the process is gone or the
// line cannot be read. The name may hold anything, spaces and ')' too, so
// the fields are counted from the last ')'.
std::optional<QByteArrayList> procStatFields(qint64 pid);

} // namespace qelt
