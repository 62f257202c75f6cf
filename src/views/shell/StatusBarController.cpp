#include "views/shell/StatusBarController.h"

#include "views/desktop/TrayBackend.h"
#include "views/kit/QELTMark.h"

#include <QGuiApplication>
#include <QMenu>

namespace qelt {

StatusBarController::StatusBarController(TrayBackend &tray, QString iconPath, QObject *parent,
                                         QString platformName)
    : QObject(parent), m_tray(tray), m_iconPath(iconPath.isEmpty() ? QELTMark::resourcePath() : std::move(iconPath)),
      m_platform(platformName.isEmpty() ? QGuiApplication::platformName() : std::move(platformName))
{
    m_retry.setInterval(std::chrono::seconds(3));
    connect(&m_retry, &QTimer::timeout, this, &StatusBarController::showItem);
}

void StatusBarController::setEnabled(bool enabled)
{
    m_wanted = enabled;
    if (!enabled) {
        m_retry.stop();
        if (m_shown)
            m_tray.remove();
        m_shown = false;
        return;
    }
    if (!m_shown && !m_retry.isActive())
        showItem();
}

void StatusBarController::setWindowMinimised(bool minimised)
{
    if (minimised == m_minimised)
        return;
    m_minimised = minimised;
    if (minimised)
        m_retry.stop();
    else if (m_wanted && !m_shown)
        showItem();
}

bool StatusBarController::canWaitForTray() const
{
    if (m_platform.startsWith(QLatin1String("wayland")))
        return m_tray.hasStatusNotifierWatcher();
    return true;
}

void StatusBarController::showItem()
{
    if (!m_tray.isAvailable()) {
        if (!m_minimised && canWaitForTray())
            m_retry.start();
        else
            m_retry.stop();
        return;
    }
    m_retry.stop();
    // Each new item gets its own menu and a fresh icon.
    m_tray.create(QELTMark::icon(m_iconPath), QStringLiteral("QELT"), makeMenu());
    m_shown = true;
}

std::unique_ptr<QMenu> StatusBarController::makeMenu()
{
    auto menu = std::make_unique<QMenu>();
    menu->addAction(QStringLiteral("Open QELT"), this, &StatusBarController::openRequested);
    menu->addAction(QStringLiteral("Preferences…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), this,
                    &StatusBarController::preferencesRequested);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit QELT"), QKeySequence(Qt::CTRL | Qt::Key_Q), this,
                    &StatusBarController::quitRequested);
    return menu;
}

} // namespace qelt
