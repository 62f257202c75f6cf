#include "views/desktop/TrayBackend.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

namespace qelt {

SystemTrayBackend::SystemTrayBackend() = default;

SystemTrayBackend::~SystemTrayBackend()
{
    remove();
}

bool SystemTrayBackend::isAvailable() const
{
    // Asked again while the item waits for a tray. Qt settles on its first
    // look whether a StatusNotifier host exists, so one that appears later is
    // seen only through the XEmbed tray, where the desktop has one.
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool SystemTrayBackend::hasStatusNotifierWatcher() const
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()
           && bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}

void SystemTrayBackend::create(const QIcon &icon, const QString &toolTip, std::unique_ptr<QMenu> menu)
{
    remove();
    m_menu = std::move(menu);
    // A tray never shows an item without an icon; without the logo the item
    // keeps its menu behind the style's generic one.
    m_item = std::make_unique<QSystemTrayIcon>(
        icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_ComputerIcon) : icon);
    m_item->setToolTip(toolTip);
    m_item->setContextMenu(m_menu.get());
    // A plain click opens the menu too, as the item's only purpose is that menu.
    QObject::connect(m_item.get(), &QSystemTrayIcon::activated, m_menu.get(),
                     [menu = m_menu.get()](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger)
                             menu->popup(QCursor::pos());
                     });
    m_item->show();
}

void SystemTrayBackend::remove()
{
    if (m_item)
        m_item->hide();
    m_item.reset();
    m_menu.reset();
}

} // namespace qelt
