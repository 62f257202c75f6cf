#include "foundation/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelt::paths {

namespace {

constexpr mode_t kPrivate = 0700;

// Opens `name` below the folder `parent`, making it when missing, never
// through a link; -1 with errno set otherwise. O_PATH, so that a folder of
// ours without read permission can still be opened and made private.
int openPrivateBelow(int parent, const QByteArray &name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/')) {
        errno = EINVAL;
        return -1;
    }
    if (::mkdirat(parent, name.constData(), kPrivate) != 0 && errno != EEXIST)
        return -1;
    const int folder = ::openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return -1;
    struct stat facts = {};
    if (::fstat(folder, &facts) != 0 || !S_ISDIR(facts.st_mode) || facts.st_uid != ::geteuid()) {
        ::close(folder);
        errno = EPERM;
        return -1;
    }
    // The descriptor's own inode: a link put at the path meanwhile is not followed.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(folder);
    if ((facts.st_mode & 07777) != kPrivate && ::chmod(self.constData(), kPrivate) != 0) {
        const int why = errno;
        ::close(folder);
        errno = why;
        return -1;
    }
    return folder;
}

Error folderError(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    if (errno == ELOOP || errno == ENOTDIR || errno == EPERM)
        return Error::io(QStringLiteral("Could not use the folder %1: it is a link or not a folder of yours.").arg(shown));
    return Error::io(QStringLiteral("Could not create the folder %1.").arg(shown));
}

} // namespace

Result<PrivateFolder> PrivateFolder::open(const QString &base, const QStringList &below)
{
    // No folder named: the working folder is nobody's to make private.
    if (base.isEmpty())
        return Error::io(QStringLiteral("No folder was given."));
    const QString absolute = QDir::cleanPath(QFileInfo(base).absoluteFilePath());
    const QString parentPath = QFileInfo(absolute).path();
    // The folders above the data folder are the user's own layout, links included.
    if (!QDir().mkpath(parentPath))
        return Error::io(QStringLiteral("Could not create the folder %1.").arg(QDir::toNativeSeparators(absolute)));
    const int parent = ::open(QFile::encodeName(parentPath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return folderError(parentPath);
    int folder = openPrivateBelow(parent, QFile::encodeName(QFileInfo(absolute).fileName()));
    ::close(parent);
    if (folder < 0)
        return folderError(absolute);
    QString reached = absolute;
    for (const QString &name : below) {
        reached += u'/' + name;
        const int next = openPrivateBelow(folder, QFile::encodeName(name));
        ::close(folder);
        if (next < 0)
            return folderError(reached);
        folder = next;
    }
    return PrivateFolder(folder);
}

PrivateFolder::PrivateFolder(PrivateFolder &&other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
{
}

PrivateFolder &PrivateFolder::operator=(PrivateFolder &&other) noexcept
{
    if (this != &other) {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

PrivateFolder::~PrivateFolder()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

QString PrivateFolder::filePath(const QString &name) const
{
    return QStringLiteral("/proc/self/fd/%1/%2").arg(m_descriptor).arg(name);
}

} // namespace qelt::paths
