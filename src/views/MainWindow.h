#pragma once

#include <QMainWindow>

namespace qelt {

// The main window; its chat screens arrive with the chat window's build.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
};

} // namespace qelt
