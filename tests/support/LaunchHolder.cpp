// A run of the client reduced to one launch, for tests that kill a run
// outright: it starts the Nmap MCP server as the client would and waits to
// be killed.
//
//   qelt_launch_holder SETTINGS_FILE PORT RESOURCES_FOLDER DATA_FOLDER
//
// It prints "running" once the server answers, "failed" when it does not.

#include "foundation/UserDefaults.h"
#include "services/NmapServerManager.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>

#include <cstdio>

using namespace std::chrono_literals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5)
        return 2;
    qelt::UserDefaults defaults(arguments[1]);
    qelt::NmapServerManager manager(defaults, quint16(arguments[2].toUInt()), {arguments[3], {}, arguments[4]},
                                    {50ms, 200, 2s, 300ms, 300ms});
    QTimer::singleShot(0, &app, [&manager] {
        [](qelt::NmapServerManager *manager) -> QCoro::Task<> {
            const bool running = co_await manager->ensureRunning(QStringLiteral("token"));
            std::printf(running ? "running\n" : "failed\n");
            std::fflush(stdout);
        }(&manager);
    });
    return app.exec();
}
