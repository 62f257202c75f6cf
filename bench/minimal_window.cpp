// The baseline of the start-up benchmark: bare Qt showing a main window of
// the program's size with one label, reporting its first expose the same way.
#include "views/shell/FirstExposeReport.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qelt::reportFirstExposeIfAsked();
    QMainWindow window;
    auto *label = new QLabel(QStringLiteral("QELT"), &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
