#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace qelt {

// Replaces `path` with `bytes` atomically: the old file stays untouched until
// the new one is completely on disk. `permissions`, when given, apply to the
// new file (for files that hold secrets).
Result<void> writeFileAtomically(const QString &path, const QByteArray &bytes,
                                 std::optional<QFileDevice::Permissions> permissions = std::nullopt);
// The same for a file given in pieces, written one after another.
Result<void> writeFileAtomically(const QString &path, const QList<QByteArrayView> &pieces,
                                 std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// What identifies one version of a file on disk: an atomic replacement gives
// the path a new inode, any write a new modification time.
struct FileStamp
{
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 inode = 0;
    bool operator==(const FileStamp &) const = default;
};
// None when the file is missing or cannot be examined.
std::optional<FileStamp> fileStamp(const QString &path);

// Reads a whole file; a missing file, and anything but a regular file (a
// FIFO would block), is an error like any other. With
// `spareCapacity`, that many bytes of room stay allocated after the contents
// (a parser that reads ahead in blocks needs them). When the file cannot be
// opened, errno tells why.
Result<QByteArray> readWholeFile(const QString &path, qsizetype spareCapacity = 0);

} // namespace qelt
