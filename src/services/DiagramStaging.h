#pragma once

#include <QString>
#include <QtGlobal>

#include <sys/types.h>

namespace qelt::diagramstaging {

// Writes a diagram page to "diagram.html" in a new folder "qelt-diagram-" +
// this process's id + "-" + UUID of the temporary folder, private to the user (the folder 0700, the
// page 0600, whatever the umask): a reply's diagram is nobody else's to read.
// Returns the folder, or an empty string when it cannot be written.
QString stage(const QString &html);
// Removes a folder `stage` made.
void release(const QString &folder);

// Removes the page folders in `temporaryFolder` that `owner` owns and whose
// creating process has ended: what runs that ended without their clean-up
// left. Another running program's folders stay, whatever data folder it
// uses. Returns how many went.
int removeLeftOvers(const QString &temporaryFolder, uid_t owner);

// Removes the page folders in the temporary folder that the helper process
// `helper` made: it was killed, and made no clean-up of its own. Returns how
// many went.
int removeFoldersOf(qint64 helper);

} // namespace qelt::diagramstaging
