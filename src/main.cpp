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
    window.show();
    return app.exec();
}
