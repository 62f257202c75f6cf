#include "foundation/TerminationSignals.h"
#include "models/appstate/AppState.h"
#include "views/DesktopIntegration.h"
#include "views/FirstExposeReport.h"
#include "views/MainWindow.h"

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

    // The one state, ready before the first window; its start-up sequence
    // begins once the event loop runs.
    qelt::AppState state;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &state, &qelt::AppState::shutdown);

    qelt::MainWindow window;
    window.show();
    return app.exec();
}
