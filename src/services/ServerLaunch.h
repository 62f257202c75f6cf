#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace qelt {

class UserDefaults;

// Where the process managers look for what they launch. The system's values
// come from system(); tests point every folder into a temporary one.
struct LaunchEnvironment
{
    // <folder of the executable>/../share/qelt; empty when there is none.
    QString resourcesFolder;
    // Developer source checkouts of the gateway, in the order they are tried.
    QStringList sourceCheckouts;
    // The data folder handed to the gateway; it also holds ".env" and the
    // MCP servers' configuration folders.
    QString dataFolder;

    static LaunchEnvironment system();
};

// One way to run a server.
struct ServerLaunch
{
    QString executable;
    QStringList arguments;
    QString workingDirectory; // empty: the client's own
    bool isBundled = false;   // the gateway executable among the resources

    bool operator==(const ServerLaunch &) const = default;
};

// What differs between the gateway and the MCP servers in the shared launch
// order: a source folder from the settings, the gateway executable among the
// resources, a source checkout.
struct LaunchRecipe
{
    QString sourceFolderKey;      // the setting naming a source folder
    QString markerFile;           // relative path that marks a source checkout
    QStringList bundledArguments; // for the gateway executable
    QStringList pythonArguments;  // after the interpreter
};

namespace launch {

// The first of "qelt-gateway/qelt-gateway" and "qelt-gateway" below the
// resources folder that is an executable file.
std::optional<QString> bundledGatewayExecutable(const LaunchEnvironment &environment);

// The folder's ".venv/bin/python" when that is an executable file, else
// "/usr/bin/python3" (not looked for: a missing one fails the launch).
QString pythonInterpreter(const QString &root);

// The interpreter with `arguments`, started in `root`.
ServerLaunch pythonLaunch(const QString &root, const QStringList &arguments);

// The first source checkout that holds `markerFile`.
std::optional<QString> sourceCheckout(const LaunchEnvironment &environment, const QString &markerFile);

// The first of: the source folder the setting names (any existing path,
// taken verbatim), the gateway executable, a source checkout.
std::optional<ServerLaunch> resolve(const LaunchRecipe &recipe, const UserDefaults &defaults,
                                    const LaunchEnvironment &environment);

} // namespace launch

} // namespace qelt
