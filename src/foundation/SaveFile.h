#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace qelt {

// Replaces `path` with `bytes` atomically: the old file stays untouched until
// the new one is completely on disk. `permissions`, when given, apply to the
// new file (for files that hold secrets).
Result<void> writeFileAtomically(const QString &path, const QByteArray &bytes,
                                 std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// Reads a whole file; a missing file is an error like any other.
Result<QByteArray> readWholeFile(const QString &path);

} // namespace qelt
