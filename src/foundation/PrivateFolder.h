#pragma once

#include "foundation/Result.h"

#include <QString>
#include <QStringList>

namespace qelt::paths {

// A private folder below `base` (the data folder), held open while the
// object lives. `base` and each folder of `below` are made when missing,
// opened one at a time without following a link and given mode 0700
// through their own descriptor; a link, or anything but a folder of this
// user, at any of them is refused. A file named by filePath() lands in
// that very folder, whatever is put at its path meanwhile.
class PrivateFolder
{
public:
    static Result<PrivateFolder> open(const QString &base, const QStringList &below = {});

    PrivateFolder(PrivateFolder &&other) noexcept;
    PrivateFolder &operator=(PrivateFolder &&other) noexcept;
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;
    ~PrivateFolder();

    // "/proc/self/fd/<n>/<name>": `name` in the folder held open.
    QString filePath(const QString &name) const;

private:
    explicit PrivateFolder(int descriptor) : m_descriptor(descriptor) {}
    int m_descriptor = -1;
};

} // namespace qelt::paths
