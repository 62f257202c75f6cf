#include "views/DesktopIntegration.h"
#include "views/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QELT"));
    QApplication::setOrganizationName(QStringLiteral("QELT"));
    QApplication::setApplicationVersion(QStringLiteral(QELT_VERSION));

    qelt::installDesktopIntegration();

    qelt::MainWindow window;
    window.show();
    return app.exec();
}
