#pragma once

#include "foundation/Error.h"

#include <QUrl>

namespace qelt::AppUpdateService {

// The self-updater's failures, each with the text the user sees.
namespace UpdateError {

// The release check: the transport's own text, or the feed's status.
inline Error network(const QString &message)
{
    return Error{Error::Kind::Transport, message, 0};
}
inline Error network(int status)
{
    return Error{Error::Kind::BadStatus, QStringLiteral("GitHub returned %1").arg(status), status};
}

inline Error downloadFailed(const QString &message, Error::Kind kind = Error::Kind::Transport)
{
    return Error{kind, QStringLiteral("Download failed: ") + message, 0};
}
inline Error downloadFailed(int status)
{
    return Error{Error::Kind::BadStatus, QStringLiteral("Download failed: HTTP %1").arg(status), status};
}

inline QString mebibytes(qint64 bytes)
{
    return QStringLiteral("%1 MiB").arg((bytes + 1024 * 1024 - 1) / (1024 * 1024));
}

// The feed's answer went past its cap and was not read further.
inline Error feedTooLarge(qint64 cap)
{
    return Error::decoding(QStringLiteral("Could not read the latest GitHub release: its answer is larger than %1.")
                               .arg(mebibytes(cap)));
}

// The archive went past the cap an update may take.
inline Error downloadTooLarge(qint64 cap)
{
    return Error{Error::Kind::Transport,
                 QStringLiteral("Download failed: the archive is larger than the %1 an update may take.").arg(mebibytes(cap)), 0};
}

// The server sent more than it announced.
inline Error downloadLongerThanAnnounced(qint64 announced)
{
    return Error{Error::Kind::Transport,
                 QStringLiteral("Download failed: the server sent more than the %1 bytes it announced.").arg(announced), 0};
}

inline Error notEnoughSpace(const QString &folder, qint64 needed, qint64 available)
{
    return Error::io(QStringLiteral("Download failed: the update needs %1 free in %2, which has %3. "
                                    "Free some space and try again.")
                         .arg(mebibytes(needed), folder, mebibytes(available)));
}

inline Error diskFull(const QString &folder)
{
    return Error::io(QStringLiteral("Download failed: the disk holding %1 is full.").arg(folder));
}

// Refused before a byte is fetched: only https, or http on this machine.
inline Error insecureDownload(const QUrl &url)
{
    return Error{Error::Kind::InvalidURL,
                 QStringLiteral("Download failed: the archive's address must use https (%1).")
                     .arg(url.toDisplayString(QUrl::RemoveUserInfo)),
                 0};
}

// The feed vouches for the archive's digest, so it keeps to the same rule.
inline Error insecureFeed(const QUrl &url)
{
    return Error{Error::Kind::InvalidURL,
                 QStringLiteral("The release feed's address must use https (%1).")
                     .arg(url.toDisplayString(QUrl::RemoveUserInfo)),
                 0};
}

inline Error checksumMismatch()
{
    return Error::generic(QStringLiteral("Download failed: the archive does not match its published checksum."));
}

// A published digest this build cannot check stops the install all the same.
inline Error checksumUnreadable(const QString &digest)
{
    return Error::generic(
        QStringLiteral("Download failed: the release's checksum (%1) is in a form QELT cannot check.").arg(digest));
}

// tar's own message, as it stands.
inline Error openFailed(const QString &message)
{
    return Error::generic(QStringLiteral("Could not open the archive: ") + message);
}

inline Error noRelease()
{
    return Error::decoding(QStringLiteral("Could not read the latest GitHub release."));
}

inline Error noArchive(const QString &architecture)
{
    return Error::decoding(QStringLiteral("Latest release has no qelt-*-linux-%1.tar.gz asset.").arg(architecture));
}

inline Error appMissingInArchive()
{
    return Error::generic(QStringLiteral("QELT was not found inside the archive."));
}

// The staged program failed its --version check; nothing was changed.
inline Error newVersionDoesNotRun(const QString &reason)
{
    return Error::generic(QStringLiteral("The new version does not run on this system (%1). QELT was not changed.").arg(reason));
}

inline Error notWritable(const QString &installRoot)
{
    return Error::io(QStringLiteral("Cannot write to %1. Try installing manually from the archive.").arg(installRoot));
}

// The install replaces the whole folder: one that holds anything besides
// the archive's own entries is never replaced. `what` is what else it holds.
inline Error notQELTsAlone(const QString &installRoot, const QString &what)
{
    return Error::io(QStringLiteral("The update would replace the whole folder %1, which also holds %2. "
                                    "Install the update by hand from the archive.")
                         .arg(installRoot, what));
}

// The parent takes the swap's names: only one that no one else can write
// to is safe to replace the install in.
inline Error sharedParent(const QString &installRoot, const QString &reason)
{
    return Error::io(QStringLiteral("Cannot replace %1 in place: the folder holding it is not yours alone (%2). "
                                    "Try installing manually from the archive.")
                         .arg(installRoot, reason));
}

// Something that is not a file of this user stands at the updater's lock.
inline Error lockUnusable(const QString &path)
{
    return Error::io(QStringLiteral("Cannot lock %1: it is not a file of yours. QELT was not changed.").arg(path));
}

inline Error anotherUpdateRunning()
{
    return Error::generic(QStringLiteral("Another update of this install is running. QELT was not changed."));
}

// The staged program could not be started because of where it was staged.
inline Error cannotRunProgramsFrom(const QString &folder)
{
    return Error::io(QStringLiteral("Cannot run programs from %1: its file system does not allow it (noexec). "
                                    "Install the update by hand from the archive.")
                         .arg(folder));
}

} // namespace UpdateError

} // namespace qelt::AppUpdateService
