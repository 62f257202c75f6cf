#include "services/DiagramStaging.h"

#include "foundation/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QUuid>

#include <optional>

#include <cerrno>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelt::diagramstaging {

namespace {

const QString kPrefix = QStringLiteral("qelt-diagram-");

// The folders this process shows pages from; main thread only.
QSet<QString> &liveFolders()
{
    static QSet<QString> folders;
    return folders;
}

// The process that made a page folder, as its name records it ("qelt-diagram-"
// pid "-" UUID); none for any other name.
std::optional<pid_t> creatorOf(const QString &name)
{
    if (!name.startsWith(kPrefix))
        return std::nullopt;
    const QStringView rest = QStringView(name).sliced(kPrefix.size());
    const qsizetype dash = rest.indexOf(u'-');
    bool number = false;
    const int pid = dash > 0 ? rest.first(dash).toInt(&number) : 0;
    if (!number || pid <= 0 || QUuid::fromString(rest.sliced(dash + 1)).isNull())
        return std::nullopt;
    return pid_t(pid);
}

bool isRunning(pid_t pid)
{
    // EPERM: it runs, as someone else.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

QString stage(const QString &html)
{
    // Empty when $TMPDIR names no folder; the page would land in "/".
    const QString temporary = QDir::tempPath();
    if (temporary.isEmpty())
        return {};
    // The creator's pid in the name: another running program of ours (with
    // any data folder) keeps its pages through this one's clean-up.
    const QString folder = temporary + u'/' + kPrefix + QString::number(::getpid()) + u'-'
                           + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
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

namespace {

// Removes the page folders in `temporaryFolder` that `owner` owns, whose
// creator `gone` says has ended; never through a link, never one shown now.
template<typename Gone>
int removeFolders(const QString &temporaryFolder, const QString &pattern, uid_t owner, Gone gone)
{
    if (temporaryFolder.isEmpty())
        return 0;
    const QDir temporary(temporaryFolder);
    int removed = 0;
    const QStringList names = temporary.entryList({pattern}, QDir::Dirs | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QString folder = temporary.filePath(name);
        struct stat info = {};
        const std::optional<pid_t> creator = creatorOf(name);
        if (!creator || !gone(*creator) || ::lstat(QFile::encodeName(folder).constData(), &info) != 0
            || !S_ISDIR(info.st_mode) || info.st_uid != owner || liveFolders().contains(folder))
            continue;
        if (QDir(folder).removeRecursively())
            ++removed;
    }
    return removed;
}

} // namespace

int removeLeftOvers(const QString &temporaryFolder, uid_t owner)
{
    return removeFolders(temporaryFolder, kPrefix + u'*', owner, [](pid_t creator) { return !isRunning(creator); });
}

int removeFoldersOf(qint64 helper)
{
    if (helper <= 0)
        return 0;
    return removeFolders(QDir::tempPath(), kPrefix + QString::number(helper) + QStringLiteral("-*"), ::getuid(),
                         [helper](pid_t creator) { return creator == helper; });
}

} // namespace qelt::diagramstaging
