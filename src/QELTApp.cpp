#include "QELTApp.h"

#include "models/appstate/AppState.h"
#include "theme/SystemAppearance.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/desktop/Clipboard.h"
#include "views/desktop/FileDialogs.h"
#include "views/MainWindow.h"
#include "views/desktop/TrayBackend.h"
#include "views/chat/ReplyMedia.h"
#include "views/chat/diagrams/DiagramLiveViews.h"
#include "views/shell/AfterFirstExpose.h"
#include "views/shell/SettingsWindow.h"
#include "views/shell/StatusBarController.h"
#include "views/kit/FocusRing.h"

#include <QApplication>

namespace qelt {

QELTApp::QELTApp(std::unique_ptr<AppState> state, Desktop desktop)
    : m_desktop(std::move(desktop)), m_state(std::move(state)),
      m_theme(std::make_unique<ThemeStore>(m_state->defaults(), *m_desktop.appearance)),
      m_statusBar(std::make_unique<StatusBarController>(*m_desktop.tray, m_desktop.logoPath)),
      m_replyMedia(std::make_unique<ReplyMedia>([state = m_state.get()] { return state->generatedImagesDir(); },
                                                *m_desktop.clipboard, *m_desktop.fileDialogs))
{
    applyThemeToApplication(*m_theme);
    installFocusRules();

    // Closing the main window quits unless a tray item can bring it back.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QCoreApplication::aboutToQuit, m_state.get(), &AppState::shutdown);

    const ViewContext context{*m_state, *m_theme, *m_desktop.fileDialogs, *m_desktop.clipboard, m_replyMedia.get()};
    m_mainWindow = std::make_unique<MainWindow>(context);
    m_mainWindow->setKeepsRunningWhenClosed([this] { return m_statusBar->hasItem(); });
    connect(m_mainWindow.get(), &MainWindow::openPreferencesRequested, this, &QELTApp::openPreferences);
    connect(m_mainWindow.get(), &MainWindow::minimisedChanged, m_statusBar.get(),
            &StatusBarController::setWindowMinimised);

    connect(m_statusBar.get(), &StatusBarController::openRequested, this, &QELTApp::bringForward);
    connect(m_statusBar.get(), &StatusBarController::preferencesRequested, this, &QELTApp::openPreferences);
    connect(m_statusBar.get(), &StatusBarController::quitRequested, this,
            [this] { m_state->applicationEvents().requestQuit(); });
    connect(&m_state->applicationEvents(), &ApplicationEvents::openPreferencesRequested, this,
            &QELTApp::openPreferences);
    // The tray item follows the setting once the main window has been shown.
    connect(m_state.get(), &AppState::shellChanged, this, [this] {
        if (m_mainWindowShown)
            m_statusBar->setEnabled(m_state->showInMenuBar());
    });
}

QELTApp::~QELTApp()
{
    // Windows go before the state they show.
    delete m_settings;
    m_mainWindow.reset();
}

void QELTApp::showMainWindow()
{
    if (!m_mainWindowShown) {
        // Starting the diagram pages' engine takes seconds: the window is
        // drawn first, its diagrams a moment later.
        DiagramLiveViews::shared().holdEngineStart();
        afterFirstExpose([] { DiagramLiveViews::shared().allowEngineStart(); });
    }
    m_mainWindow->show();
    m_mainWindowShown = true;
    m_statusBar->setEnabled(m_state->showInMenuBar());
}

void QELTApp::bringForward()
{
    if (m_mainWindow->isMinimized())
        m_mainWindow->showNormal();
    else
        m_mainWindow->show();
    m_mainWindowShown = true;
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
    if (m_settings && m_settings->isVisible()) {
        m_settings->raise();
        m_settings->activateWindow();
    }
}

void QELTApp::openPreferences()
{
    if (!m_settings) {
        const ViewContext context{*m_state, *m_theme, *m_desktop.fileDialogs, *m_desktop.clipboard,
                                  m_replyMedia.get()};
        m_settings = new SettingsWindow(context);
    }
    if (m_settings->isMinimized())
        m_settings->showNormal();
    else
        m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

} // namespace qelt
