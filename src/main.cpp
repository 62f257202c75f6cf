#include "foundation/Paths.h"
#include "foundation/SingleInstance.h"
#include "foundation/TerminationSignals.h"
#include "models/appstate/AppState.h"
#include "services/AppUpdateInstallFolder.h"
#include "views/shell/AfterFirstExpose.h"
#include "views/desktop/DesktopIntegration.h"
#include "views/shell/FirstExposeReport.h"
#include "views/desktop/Clipboard.h"
#include "views/desktop/TrayBackend.h"
#include "services/DiagramStaging.h"
#include "theme/SystemAppearance.h"
#include "QELTApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstring>

#include <unistd.h>

int main(int argc, char *argv[])
{
    // The installer's swap of the install folder, run from a copy of this
    // program after the running one has quit; no display either.
    if (argc >= 2 && std::strncmp(argv[1], "--update-", 9) == 0) {
        QStringList arguments;
        for (int i = 1; i < argc; ++i)
            arguments << QFile::decodeName(argv[i]);
        if (const auto status = qelt::AppUpdateService::runInstallerCommand(arguments))
            return *status;
    }
    // Needs no display: the updater runs a staged program this way to see
    // that it loads and runs on this machine before installing it.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("QELT %s\n", QELT_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QELT"));
    QApplication::setOrganizationName(QStringLiteral("QELT"));
    QApplication::setApplicationVersion(QStringLiteral(QELT_VERSION));
    // Ties the windows to the installed desktop entry (Wayland's app id).
    QGuiApplication::setDesktopFileName(QStringLiteral(QELT_APP_ID));

    // One program per user: a second launch brings the running one forward
    // and ends.
    qelt::SingleInstance instance(qelt::paths::dataFolderPath());
    switch (instance.claim()) {
    case qelt::SingleInstance::Claim::first:
        break;
    case qelt::SingleInstance::Claim::handedOver:
        return 0;
    case qelt::SingleInstance::Claim::unanswered:
        return 1;
    }

    auto fileDialogs = std::make_shared<qelt::DesktopFileDialogs>();
    qelt::installDesktopIntegration(fileDialogs);
    qelt::quitOnTerminationSignals();
    qelt::reportFirstExposeIfAsked();

    // The one state, ready before the first window. What it does beyond
    // creation (writes, the key read, the start-up sequence) waits for the
    // window's first frame.
    auto collaborators = qelt::Collaborators::production();
    collaborators.scheduleStartUp = [](std::function<void()> begin) { qelt::afterFirstExpose(std::move(begin)); };
    auto state = std::make_unique<qelt::AppState>(std::move(collaborators));

    // The desktop's appearance is read before any palette of ours replaces
    // the platform's; the portal is asked only after the first frame.
    auto appearance = std::make_unique<qelt::DesktopAppearance>();
    qelt::DesktopAppearance *desktopAppearance = appearance.get();
    qelt::QELTApp qeltApp(std::move(state), {std::move(appearance), std::make_unique<qelt::SystemTrayBackend>(),
                                             fileDialogs, std::make_unique<qelt::DesktopClipboard>(), {}});
    qelt::afterFirstExpose([desktopAppearance] { desktopAppearance->watchPortal(); });

    QObject::connect(&instance, &qelt::SingleInstance::activationRequested, &qeltApp, &qelt::QELTApp::bringForward);
    // Later launches are answered from the first frame on; until then they wait.
    qelt::afterFirstExpose([&instance] {
        instance.listen();
        // Diagram pages a run that crashed left behind; each folder names the
        // process that made it, and one whose process runs stays.
        qelt::diagramstaging::removeLeftOvers(QDir::tempPath(), ::getuid());
    });
    qeltApp.showMainWindow();
    return app.exec();
}
