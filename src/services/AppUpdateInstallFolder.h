#pragma once

#include "foundation/Result.h"

#include <QSet>
#include <QString>

#include <optional>

// The install folder as the updater sees it: its marker, what else it holds,
// its parent, its lock and the swap that replaces it.
namespace qelt::AppUpdateService {

// The entries "<root>/.qelt-install" lists, one path a line relative to the
// root. None when the marker is not a regular file of this user (a link, a
// FIFO, another account's), is too big to be ours, or lists nothing.
QSet<QString> markerEntries(const QString &root);

// The first entry below `root` that `entries` does not list; none when the
// folder holds only those.
std::optional<QString> firstStranger(const QString &root, const QSet<QString> &entries);

// Why `parent` is not this user's alone (other accounts can write to it, it
// is sticky, another account owns it); none when only this user can put
// names in it.
std::optional<QString> sharedFolderReason(const QString &parent);

// "<root>.qelt-update.lock".
QString updateLockPath(const QString &root);

enum class LockState {
    free,   // absent, or a file of this user nobody holds
    held,   // another installer holds it
    unsafe, // not a regular file of this user: nobody may take it
};
// Never blocks and never follows a link at the lock's name.
LockState updateLockState(const QString &root);

// Exchanges the two folders in one step, so neither name is ever missing.
Result<void> exchangeFolders(const QString &first, const QString &second);

// Swaps `newTree` into `root`'s place and names the previous tree `aside`,
// once `root` still holds nothing but what its marker lists; otherwise, or
// when the previous tree cannot take its name, changes nothing and says why.
// Signals wait until it is done.
Result<void> swapIntoPlace(const QString &newTree, const QString &root, const QString &aside);

// The program's "--update-swap NEW ROOT ASIDE" and "--update-exchange A B"
// modes, which the installer runs: 0 when done, otherwise the reason on
// standard error and 1. None when `arguments` (without the program) are not
// one of them.
std::optional<int> runInstallerCommand(const QStringList &arguments);

} // namespace qelt::AppUpdateService
