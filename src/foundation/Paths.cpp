#include "foundation/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace qelt::paths {

Result<void> ensurePrivateFolder(const QString &path)
{
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path))
        return Error::io(QStringLiteral("Could not create the folder %1.").arg(QDir::toNativeSeparators(path)));
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return Error::io(QStringLiteral("Could not restrict access to %1.").arg(QDir::toNativeSeparators(path)));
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
