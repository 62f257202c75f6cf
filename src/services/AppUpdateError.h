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
