#pragma once

#include <QObject>
#include "views/shell/SettingsWindow.h"

#include <QPointer>

#include <memory>

namespace qelt {

class AppState;
class Clipboard;
class FileDialogs;
class MainWindow;
class ReplyMedia;
class StatusBarController;
class SystemAppearance;
class ThemeStore;
class TrayBackend;

// The application: the state, the theme and the tray item for the whole
// run, the main window, and the preferences window once it is asked for.
class QELTApp final : public QObject
{
    Q_OBJECT

public:
    // What the desktop provides; tests hand in fakes.
    struct Desktop
    {
        std::unique_ptr<SystemAppearance> appearance;
        std::unique_ptr<TrayBackend> tray;
        std::shared_ptr<FileDialogs> fileDialogs; // shared with the core's attachment picker
        std::unique_ptr<Clipboard> clipboard;
        QString logoPath; // empty: the bundled logo
    };

    QELTApp(std::unique_ptr<AppState> state, Desktop desktop);
    ~QELTApp() override;

    // Shows the main window and puts the tray item in step with the setting.
    void showMainWindow();
    // Shows the main window again if it was closed and brings it and an open
    // preferences window forward.
    void bringForward();
    // Opens the preferences window, or raises the one already open.
    void openPreferences();

    AppState &state() const { return *m_state; }
    ThemeStore &theme() const { return *m_theme; }
    StatusBarController &statusBar() const { return *m_statusBar; }
    MainWindow &mainWindow() const { return *m_mainWindow; }
    SettingsWindow *settingsWindow() const { return m_settings; }

private:
    Desktop m_desktop;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<ThemeStore> m_theme;
    std::unique_ptr<StatusBarController> m_statusBar;
    std::unique_ptr<ReplyMedia> m_replyMedia;
    std::unique_ptr<MainWindow> m_mainWindow;
    QPointer<SettingsWindow> m_settings;
    bool m_mainWindowShown = false;
};

} // namespace qelt
