#pragma once

#include <QIcon>
#include <QMenu>
#include <QString>

#include <memory>

class QSystemTrayIcon;

namespace qelt {

// The desktop's system tray, as the tray item's controller uses it.
class TrayBackend
{
public:
    virtual ~TrayBackend() = default;

    // Whether the desktop shows tray items at all.
    virtual bool isAvailable() const = 0;
    // Whether a StatusNotifier watcher runs on the session bus.
    virtual bool hasStatusNotifierWatcher() const = 0;
    // Shows an item with the icon, the tooltip and the menu, which it keeps
    // until the item goes; an item already shown is replaced.
    virtual void create(const QIcon &icon, const QString &toolTip, std::unique_ptr<QMenu> menu) = 0;
    // Removes the item and its menu; nothing when none is shown.
    virtual void remove() = 0;
};

// QSystemTrayIcon (StatusNotifierItem or the XEmbed tray, whichever the
// desktop offers).
class SystemTrayBackend final : public TrayBackend
{
public:
    SystemTrayBackend();
    ~SystemTrayBackend() override;

    bool isAvailable() const override;
    bool hasStatusNotifierWatcher() const override;
    void create(const QIcon &icon, const QString &toolTip, std::unique_ptr<QMenu> menu) override;
    void remove() override;

    // The item shown, or null.
    QSystemTrayIcon *item() const { return m_item.get(); }

private:
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_item; // after the menu: goes first
};

} // namespace qelt
