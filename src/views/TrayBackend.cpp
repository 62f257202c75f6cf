#include "views/TrayBackend.h"

#include <QSystemTrayIcon>

namespace qelt {

SystemTrayBackend::SystemTrayBackend() = default;

SystemTrayBackend::~SystemTrayBackend()
{
    remove();
}

bool SystemTrayBackend::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTrayBackend::create(const QIcon &icon, const QString &toolTip, std::unique_ptr<QMenu> menu)
{
    remove();
    m_menu = std::move(menu);
    m_item = std::make_unique<QSystemTrayIcon>(icon);
    m_item->setToolTip(toolTip);
    m_item->setContextMenu(m_menu.get());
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
