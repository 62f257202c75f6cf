#include "foundation/SaveFile.h"

#include "foundation/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qelt {

namespace {

// A large read fills every page of its buffer: ask the kernel for all of
// them at once rather than one page fault at a time. Optional; older
// kernels refuse and the read faults the pages in as usual.
void prepareForWrite(QByteArray &buffer)
{
    const auto pageSize = quintptr(sysconf(_SC_PAGESIZE));
    const auto begin = (quintptr(buffer.data()) + pageSize - 1) & ~(pageSize - 1);
    const auto end = (quintptr(buffer.data()) + quintptr(buffer.size())) & ~(pageSize - 1);
    if (end > begin + 16 * pageSize)
        (void)madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
}

} // namespace

Result<void> writeFileAtomically(const QString &path, const QByteArray &bytes,
                                 std::optional<QFileDevice::Permissions> permissions)
{
    return writeFileAtomically(path, QList<QByteArrayView>{QByteArrayView(bytes)}, permissions);
}

Result<void> writeFileAtomically(const QString &path, const QList<QByteArrayView> &pieces,
                                 std::optional<QFileDevice::Permissions> permissions)
{
    const auto failure = [&](const QString &why) {
        return Error::io(QStringLiteral("Could not save %1: %2").arg(QDir::toNativeSeparators(path), why));
    };

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(file.errorString());
    // Set before commit so the final file never exists with wider permissions.
    if (permissions && !file.setPermissions(*permissions))
        return failure(file.errorString());
    // commit() does not notice an error in its own final flush (QTBUG-75077)
    // and would replace the old file with a truncated one; flush here first.
    // Every write is a system call: small pieces go out gathered into blocks.
    constexpr qsizetype kBlock = 1 << 20;
    qsizetype total = 0;
    for (const QByteArrayView piece : pieces)
        total += piece.size();
    QByteArray block;
    block.reserve(std::min(total, kBlock));
    const auto put = [&file](QByteArrayView bytes) { return file.write(bytes.data(), bytes.size()) == bytes.size(); };
    bool written = true;
    for (const QByteArrayView piece : pieces) {
        if (!block.isEmpty() && block.size() + piece.size() > kBlock) {
            written = put(block);
            block.resize(0);
        }
        if (written && piece.size() >= kBlock)
            written = put(piece);
        else
            block.append(piece);
        if (!written)
            break;
    }
    if (!written || !put(block) || !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return failure(why);
    }
    if (!file.commit())
        return failure(file.errorString());
    return {};
}

std::optional<FileStamp> fileStamp(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileStamp{qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                     quint64(info.st_ino)};
}

Result<QByteArray> readWholeFile(const QString &path, qsizetype spareCapacity)
{
    QFile file(path);
    const auto failure = [&] {
        return Error::io(QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    };
    // Opening a FIFO would wait for a writer, a device may never end.
    const int fd = openRegularFile(path);
    if (fd < 0 && errno == EINVAL)
        return Error::io(QStringLiteral("Could not read %1: it is not a regular file").arg(QDir::toNativeSeparators(path)));
    if (fd < 0) {
        // errno stays for the caller: a passing shortage is no broken file.
        const int saved = errno;
        Error error = Error::io(QStringLiteral("Could not read %1: %2")
                                    .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(saved))));
        errno = saved;
        return error;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return failure();
    if (spareCapacity <= 0) {
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return failure();
        return bytes;
    }
    // One buffer of the expected size; a file that grew meanwhile is read on.
    QByteArray bytes(file.size() + spareCapacity, Qt::Uninitialized);
    prepareForWrite(bytes);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size() - spareCapacity) {
            char probe;
            const qint64 more = file.peek(&probe, 1);
            if (more < 0)
                return failure();
            if (more == 0)
                break;
            bytes.resize(bytes.size() * 2);
        }
        const qint64 got = file.read(bytes.data() + filled, bytes.size() - spareCapacity - filled);
        if (got < 0)
            return failure();
        if (got == 0)
            break;
        filled += got;
    }
    std::memset(bytes.data() + filled, 0, size_t(bytes.size() - filled));
    bytes.truncate(filled); // the room after it stays allocated
    return bytes;
}

} // namespace qelt
