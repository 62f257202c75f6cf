#include "foundation/RegularFile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace qelt {

int openRegularFile(const QString &path, int flags, Links links, mode_t mode)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    flags |= O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (links == Links::refuse)
        flags |= O_NOFOLLOW;
    int fd = -1;
    do {
        fd = ::open(QFile::encodeName(path).constData(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Reads and writes of a regular file wait as usual.
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

Result<QByteArray> readRegularFile(const QString &path, qint64 maxBytes, Links links)
{
    // errno survives the failure's text, so a caller can tell a passing
    // shortage (descriptors, memory) from a file that is not fit to read.
    const auto failure = [&](int why, const QString &text) -> Result<QByteArray> {
        Error error = Error::io(QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(path), text));
        errno = why;
        return error;
    };
    const int fd = openRegularFile(path, O_RDONLY, links);
    if (fd < 0) {
        const int why = errno;
        if (why == EINVAL || why == ELOOP)
            return failure(why, QStringLiteral("it is not a regular file"));
        return failure(why, QString::fromLocal8Bit(std::strerror(why)));
    }
    // One byte past the cap tells a file that grew beyond it meanwhile.
    struct stat info = {};
    (void)::fstat(fd, &info);
    QByteArray bytes(qsizetype(std::min<qint64>(std::max<qint64>(info.st_size, 0), maxBytes) + 1), Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > maxBytes)
                break;
            bytes.resize(std::min<qint64>(qint64(bytes.size()) * 2, maxBytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int why = errno;
            ::close(fd);
            return failure(why, QString::fromLocal8Bit(std::strerror(why)));
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got > maxBytes)
        return failure(EFBIG, QStringLiteral("it is larger than %1 bytes").arg(maxBytes));
    bytes.truncate(got);
    return bytes;
}

bool isPassingShortage(int error)
{
    switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case EAGAIN:
    case EIO:
        return true;
    default:
        return false;
    }
}

} // namespace qelt
