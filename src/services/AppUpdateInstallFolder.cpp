#include "services/AppUpdateInstallFolder.h"

#include "services/AppUpdateError.h"

#include "foundation/RegularFile.h"

#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelt::AppUpdateService {

namespace {

// The marker lists a few hundred entries; anything this big is not ours.
constexpr qint64 kMaxMarkerBytes = 4 * 1024 * 1024;

// A name another account could have put there, or a FIFO that would block
// the reader, is not opened as ours: no link is followed, the open does not
// wait, and only a regular file of this user counts. -1 otherwise.
int openOwnRegularFile(const QString &path, int flags)
{
    const int fd = openRegularFile(path, flags, Links::refuse);
    if (fd < 0)
        return -1;
    struct stat facts{};
    if (::fstat(fd, &facts) != 0 || facts.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

QSet<QString> markerEntries(const QString &root)
{
    QSet<QString> entries;
    const int fd = openOwnRegularFile(root + QStringLiteral("/.qelt-install"), O_RDONLY);
    if (fd < 0)
        return entries;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return entries;
    }
    const QByteArray bytes = file.read(kMaxMarkerBytes + 1);
    if (bytes.size() > kMaxMarkerBytes)
        return entries;
    for (const QByteArray &line : bytes.split('\n')) {
        QString entry = QString::fromUtf8(line).trimmed();
        while (entry.startsWith(QStringLiteral("./")))
            entry.remove(0, 2);
        while (entry.endsWith(u'/'))
            entry.chop(1);
        if (!entry.isEmpty() && entry != u".")
            entries.insert(entry);
    }
    return entries;
}

// It stops at the first stranger, and an install has no more entries than
// its list, so the walk is bounded by it.
std::optional<QString> firstStranger(const QString &root, const QSet<QString> &entries)
{
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    qsizetype seen = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        if (!entries.contains(path.mid(root.size() + 1)) || ++seen > entries.size())
            return path;
    }
    return std::nullopt;
}

std::optional<QString> sharedFolderReason(const QString &parent)
{
    struct stat facts{};
    if (::stat(QFile::encodeName(parent).constData(), &facts) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (facts.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another account");
    if ((facts.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("other accounts can write to it");
    if ((facts.st_mode & S_ISVTX) != 0)
        return QStringLiteral("it is a shared sticky folder");
    return std::nullopt;
}

QString updateLockPath(const QString &root)
{
    return root + QStringLiteral(".qelt-update.lock");
}

LockState updateLockState(const QString &root)
{
    const QString path = updateLockPath(root);
    const int fd = openOwnRegularFile(path, O_RDONLY);
    if (fd < 0) {
        struct stat facts{};
        return ::lstat(QFile::encodeName(path).constData(), &facts) != 0 && errno == ENOENT ? LockState::free
                                                                                            : LockState::unsafe;
    }
    LockState state = LockState::free;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        state = errno == EWOULDBLOCK ? LockState::held : LockState::unsafe;
    ::close(fd);
    return state;
}

Result<void> exchangeFolders(const QString &first, const QString &second)
{
    if (::renameat2(AT_FDCWD, QFile::encodeName(first).constData(), AT_FDCWD, QFile::encodeName(second).constData(),
                    RENAME_EXCHANGE)
        != 0) {
        return Error::io(QStringLiteral("Could not exchange %1 and %2: %3")
                             .arg(first, second, QString::fromLocal8Bit(std::strerror(errno))));
    }
    return Result<void>::success();
}

Result<void> swapIntoPlace(const QString &newTree, const QString &root, const QString &aside)
{
    // Whatever came into the folder since the check before the download
    // would go with the old tree: it stops the install instead.
    const QSet<QString> entries = markerEntries(root);
    if (entries.isEmpty())
        return UpdateError::notQELTsAlone(root, QStringLiteral("files its .qelt-install does not list"));
    if (const auto stranger = firstStranger(root, entries))
        return UpdateError::notQELTsAlone(root, *stranger);

    // Stopped between the two steps, the installer could not tell the trees apart.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    Result<void> done = exchangeFolders(newTree, root);
    if (done && ::renameat2(AT_FDCWD, QFile::encodeName(newTree).constData(), AT_FDCWD, QFile::encodeName(aside).constData(),
                              RENAME_NOREPLACE)
                    != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        done = exchangeFolders(newTree, root);
        if (done)
            done = Error::io(QStringLiteral("Could not rename %1 to %2: %3").arg(newTree, aside, reason));
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return done;
}

std::optional<int> runInstallerCommand(const QStringList &arguments)
{
    Result<void> done = Result<void>::success();
    if (arguments.size() == 4 && arguments[0] == u"--update-swap")
        done = swapIntoPlace(arguments[1], arguments[2], arguments[3]);
    else if (arguments.size() == 3 && arguments[0] == u"--update-exchange")
        done = exchangeFolders(arguments[1], arguments[2]);
    else
        return std::nullopt;
    if (done)
        return 0;
    std::fprintf(stderr, "%s\n", done.error().text.toLocal8Bit().constData());
    return 1;
}

} // namespace qelt::AppUpdateService
