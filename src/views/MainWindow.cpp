#include "views/MainWindow.h"

#include "models/appstate/AppState.h"
#include "views/kit/QELTMark.h"
#include "views/shell/AlertPresenter.h"
#include "views/shell/ContentView.h"
#include "views/shell/EscapeDispatcher.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QScreen>

namespace qelt {

MainWindow::MainWindow(const ViewContext &context, QWidget *parent)
    : QMainWindow(parent), m_context(context), m_content(new ContentView(context, this))
{
    setObjectName(QStringLiteral("mainWindow"));
    // The title bar shows no title, but a screen reader still names the window.
    setAccessibleName(QStringLiteral("QELT"));
    setWindowIcon(QELTMark::icon());
    setCentralWidget(m_content);
    m_content->setMinimumSize(ContentView::kMinimumSize);
    resize(defaultSize());
    connect(m_content, &ContentView::openPreferencesRequested, this, &MainWindow::openPreferencesRequested);
    buildMenus();
    new AlertPresenter(m_context.state, this);

    auto *escape = new EscapeDispatcher(this);
    escape->add([&state = m_context.state] {
        if (!state.isSending())
            return false;
        state.stopGeneration();
        return true;
    });
    escape->add([&state = m_context.state] {
        if (!state.activeToolPanel())
            return false;
        state.activeToolPanel = std::nullopt;
        return true;
    });
}

QSize MainWindow::defaultSize() const
{
    // A small screen gets a window that fits it, down to the content's minimum.
    const QSize preferred(1280, 800);
    const QScreen *where = screen();
    if (!where)
        return preferred;
    return preferred.boundedTo(where->availableSize()).expandedTo(minimumSizeHint());
}

void MainWindow::setKeepsRunningWhenClosed(std::function<bool()> keepsRunning)
{
    m_keepsRunning = std::move(keepsRunning);
}

void MainWindow::buildMenus()
{
    AppState &state = m_context.state;
    QMenu *app = menuBar()->addMenu(QStringLiteral("QELT"));
    app->addAction(QStringLiteral("About QELT"), this, [&state] { state.openToolPanel(ToolPanel::about); })
        ->setObjectName(QStringLiteral("menu.about"));
    app->addAction(QStringLiteral("Preferences…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), this,
                   &MainWindow::openPreferencesRequested)
        ->setObjectName(QStringLiteral("menu.preferences"));
    app->addSeparator();
    QAction *quit = app->addAction(QStringLiteral("Quit QELT"), QKeySequence(Qt::CTRL | Qt::Key_Q), this,
                                   [&state] { state.applicationEvents().requestQuit(); });
    quit->setObjectName(QStringLiteral("menu.quit"));

    QMenu *file = menuBar()->addMenu(QStringLiteral("File"));
    QAction *newSession = file->addAction(QStringLiteral("New Session"), QKeySequence(Qt::CTRL | Qt::Key_N), this,
                                          [&state] { state.createSession(); });
    newSession->setObjectName(QStringLiteral("menu.newSession"));
    // Commands of the application, not of this window: they work while the
    // Preferences window or any other has the focus.
    for (QAction *command : {quit, newSession})
        command->setShortcutContext(Qt::ApplicationShortcut);
}

bool MainWindow::event(QEvent *event)
{
    // Whatever set a title meanwhile, the window shows none of its own.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show) {
        if (!windowTitle().isEmpty())
            setWindowTitle(QString());
    }
    return QMainWindow::event(event);
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        const bool minimised = isMinimized();
        if (minimised != m_minimised) {
            m_minimised = minimised;
            emit minimisedChanged(minimised);
        }
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (!m_keepsRunning || !m_keepsRunning())
        m_context.state.applicationEvents().requestQuit();
}

} // namespace qelt
