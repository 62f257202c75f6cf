#include "views/MainWindow.h"

#include <QLabel>

namespace qelt {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("QELT"));
    auto *placeholder = new QLabel(QStringLiteral("QELT"), this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
    resize(1100, 760);
}

} // namespace qelt
