#include "foundation/Paths.h"

#include "foundation/PrivateFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace qelt::paths {

Result<void> ensurePrivateFolder(const QString &path)
{
    auto opened = PrivateFolder::open(path);
    if (!opened)
        return opened.error();
    return {};
}

QString dataFolderPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/QELT");
}

QString resourcesFolder()
{
    if (!QCoreApplication::instance())
        return {};
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/qelt"));
}

Result<QString> dataFolder()
{
    const QString folder = dataFolderPath();
    if (folder.isEmpty())
        return Error::io(QStringLiteral("No data folder is available for this user."));
    if (auto made = ensurePrivateFolder(folder); !made)
        return made.error();
    return folder;
}

QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/QELT/QELT.json");
}

} // namespace qelt::paths
