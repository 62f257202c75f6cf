#include "views/chat/diagrams/DiagramStaging.h"

#include "foundation/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QUuid>

#include <sys/stat.h>

namespace qelt::diagramstaging {

namespace {

const QString kPrefix = QStringLiteral("qelt-diagram-");

// The folders this process shows pages from; main thread only.
QSet<QString> &liveFolders()
{
    static QSet<QString> folders;
    return folders;
}

bool isPageFolderName(const QString &name)
{
    return name.startsWith(kPrefix) && !QUuid::fromString(QStringView(name).sliced(kPrefix.size())).isNull();
}

} // namespace

QString stage(const QString &html)
{
    // Empty when $TMPDIR names no folder; the page would land in "/".
    const QString temporary = QDir::tempPath();
    if (temporary.isEmpty())
        return {};
    const QString folder = temporary + u'/' + kPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray path = QFile::encodeName(folder);
    // Made by this call, then narrowed explicitly: the umask may be anything.
    if (::mkdir(path.constData(), 0700) != 0)
        return {};
    if (::chmod(path.constData(), 0700) != 0
        || !writeFileAtomically(folder + QStringLiteral("/diagram.html"), html.toUtf8(),
                                QFile::ReadOwner | QFile::WriteOwner)) {
        QDir(folder).removeRecursively();
        return {};
    }
    liveFolders().insert(folder);
    return folder;
}

void release(const QString &folder)
{
    if (folder.isEmpty())
        return;
    liveFolders().remove(folder);
    QDir(folder).removeRecursively();
}

int removeLeftOvers(const QString &temporaryFolder, uid_t owner)
{
    if (temporaryFolder.isEmpty())
        return 0;
    const QDir temporary(temporaryFolder);
    int removed = 0;
    const QStringList names = temporary.entryList({kPrefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QString folder = temporary.filePath(name);
        struct stat info = {};
        // Never through a link, never another user's, never one shown now.
        if (!isPageFolderName(name) || ::lstat(QFile::encodeName(folder).constData(), &info) != 0
            || !S_ISDIR(info.st_mode) || info.st_uid != owner || liveFolders().contains(folder))
            continue;
        if (QDir(folder).removeRecursively())
            ++removed;
    }
    return removed;
}

} // namespace qelt::diagramstaging
