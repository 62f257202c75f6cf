#include "foundation/Paths.h"
#include "foundation/SingleInstance.h"
#include "foundation/TerminationSignals.h"
#include "models/appstate/AppState.h"
#include "views/AfterFirstExpose.h"
#include "views/DesktopIntegration.h"
#include "views/FirstExposeReport.h"
#include "views/MainWindow.h"
#include "theme/SystemAppearance.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QELT"));
    QApplication::setOrganizationName(QStringLiteral("QELT"));
    QApplication::setApplicationVersion(QStringLiteral(QELT_VERSION));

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

    qelt::installDesktopIntegration();
    qelt::quitOnTerminationSignals();
    qelt::reportFirstExposeIfAsked();

    // The one state, ready before the first window. What it does beyond
    // creation (writes, the key read, the start-up sequence) waits for the
    // window's first frame.
    auto collaborators = qelt::Collaborators::production();
    collaborators.scheduleStartUp = [](std::function<void()> begin) { qelt::afterFirstExpose(std::move(begin)); };
    qelt::AppState state(std::move(collaborators));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &state, &qelt::AppState::shutdown);

    // The chosen theme, following the desktop's appearance; read before any
    // palette of ours replaces the platform's.
    qelt::DesktopAppearance appearance;
    qelt::ThemeStore theme(state.defaults(), appearance);
    qelt::applyThemeToApplication(theme);
    qelt::afterFirstExpose([&appearance] { appearance.watchPortal(); });

    qelt::MainWindow window;
    QObject::connect(&instance, &qelt::SingleInstance::activationRequested, &window, [&window] {
        if (window.isMinimized())
            window.showNormal();
        else
            window.show();
        window.raise();
        window.activateWindow();
    });
    // Later launches are answered from the first frame on; until then they wait.
    qelt::afterFirstExpose([&instance] { instance.listen(); });
    window.show();
    return app.exec();
}
