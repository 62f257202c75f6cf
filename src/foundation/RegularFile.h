#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <sys/types.h>

namespace qelt {

// Whether a symbolic link at the path itself is followed.
enum class Links { follow, refuse };

// A close-on-exec descriptor for `path` when it is a regular file, else -1
// with errno set (ELOOP for a refused link, EINVAL for a FIFO, device or
// folder). The open never waits: a FIFO without a writer would block it.
// `flags` are open(2)'s (O_RDONLY, O_RDWR | O_CREAT, …); `mode` applies to
// a file O_CREAT makes.
int openRegularFile(const QString &path, int flags = O_RDONLY, Links links = Links::follow, mode_t mode = 0600);

// The whole of a regular file of at most `maxBytes`; anything else (missing,
// a FIFO, a device, larger) is an error naming the path, with errno telling why.
Result<QByteArray> readRegularFile(const QString &path, qint64 maxBytes, Links links = Links::follow);

// Whether a failed read's errno says only that something ran short for a
// moment (descriptors, memory): the file itself may be fine.
bool isPassingShortage(int error);

} // namespace qelt
