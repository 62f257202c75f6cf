#include "services/ServerLaunch.h"

#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace qelt {

namespace {

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

LaunchEnvironment LaunchEnvironment::system()
{
    LaunchEnvironment environment;
    environment.resourcesFolder = paths::resourcesFolder();
    environment.sourceCheckouts = {
        QStringLiteral(QELT_SOURCE_ROOT "/services/qelt-api"),
        QDir::homePath() + QStringLiteral("/src/qelt/services/qelt-api"),
    };
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    environment.dataFolder = base + QStringLiteral("/QELT");
    return environment;
}

namespace launch {

std::optional<QString> bundledGatewayExecutable(const LaunchEnvironment &environment)
{
    if (environment.resourcesFolder.isEmpty())
        return std::nullopt;
    // A plain "isExecutable" would also take the "qelt-gateway" folder itself.
    for (const QString &candidate : {QStringLiteral("/qelt-gateway/qelt-gateway"), QStringLiteral("/qelt-gateway")}) {
        const QString path = environment.resourcesFolder + candidate;
        if (isExecutableFile(path))
            return path;
    }
    return std::nullopt;
}

QString pythonInterpreter(const QString &root)
{
    const QString venv = root + QStringLiteral("/.venv/bin/python");
    return isExecutableFile(venv) ? venv : QStringLiteral("/usr/bin/python3");
}

ServerLaunch pythonLaunch(const QString &root, const QStringList &arguments)
{
    return {pythonInterpreter(root), arguments, root, false};
}

std::optional<QString> sourceCheckout(const LaunchEnvironment &environment, const QString &markerFile)
{
    for (const QString &root : environment.sourceCheckouts) {
        if (!root.isEmpty() && QFileInfo::exists(root + u'/' + markerFile))
            return root;
    }
    return std::nullopt;
}

std::optional<ServerLaunch> resolve(const LaunchRecipe &recipe, const UserDefaults &defaults,
                                    const LaunchEnvironment &environment)
{
    if (const auto root = defaults.string(recipe.sourceFolderKey); root && !root->isEmpty() && QFileInfo::exists(*root))
        return pythonLaunch(*root, recipe.pythonArguments);
    if (const auto executable = bundledGatewayExecutable(environment))
        return ServerLaunch{*executable, recipe.bundledArguments, QFileInfo(*executable).absolutePath(), true};
    if (const auto root = sourceCheckout(environment, recipe.markerFile))
        return pythonLaunch(*root, recipe.pythonArguments);
    return std::nullopt;
}

} // namespace launch

} // namespace qelt
