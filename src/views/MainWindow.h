#pragma once

#include "views/ViewContext.h"

#include <QMainWindow>

#include <functional>

namespace qelt {

class ContentView;

// The one main window: the chat window's content, the menus, the Escape key
// and the state's questions (AlertPresenter). It shows no title text of its own; the desktop shows the
// application's name.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(const ViewContext &context, QWidget *parent = nullptr);

    ContentView *content() const { return m_content; }

    // Asked when the window is closed: true keeps the program running (a
    // tray item is there to bring it back), false quits.
    void setKeepsRunningWhenClosed(std::function<bool()> keepsRunning);

signals:
    void openPreferencesRequested();
    // The window was minimised (true) or came back (false).
    void minimisedChanged(bool minimised);

protected:
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    QSize defaultSize() const;

    ViewContext m_context;
    ContentView *m_content;
    std::function<bool()> m_keepsRunning;
    bool m_minimised = false;
};

} // namespace qelt
