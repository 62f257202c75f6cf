#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

class QMenu;

namespace qelt {

class TrayBackend;

// The tray item with the logo, shown while the user asks for it. Its menu
// brings the windows forward, opens the preferences or quits.
class StatusBarController final : public QObject
{
    Q_OBJECT

public:
    // `iconPath` is the logo's SVG; an unreadable one leaves the item
    // without an icon. `platformName` is the windowing platform's (the
    // application's when empty).
    explicit StatusBarController(TrayBackend &tray, QString iconPath = {}, QObject *parent = nullptr,
                                 QString platformName = {});

    // Adds or removes the item; asking for the current state changes
    // nothing. While the desktop has no tray the item stays absent and the
    // tray is looked for again every few seconds (a panel that starts after
    // the program, a tray host that restarts) until it is there or the item
    // is no longer wanted. Under Wayland a tray can only come through a
    // StatusNotifier watcher that was there from the start, so without one
    // nothing looks again.
    void setEnabled(bool enabled);
    // Nobody sees a tray appear while the window is minimised: the looking
    // waits until it is back.
    void setWindowMinimised(bool minimised);
    bool hasItem() const { return m_shown; }
    bool isWaitingForTray() const { return m_retry.isActive(); }
    void setRetryInterval(std::chrono::milliseconds interval) { m_retry.setInterval(interval); }

signals:
    void openRequested();
    void preferencesRequested();
    void quitRequested();

private:
    std::unique_ptr<QMenu> makeMenu();
    void showItem();

    TrayBackend &m_tray;
    QString m_iconPath;
    bool canWaitForTray() const;

    bool m_shown = false;
    bool m_wanted = false;
    bool m_minimised = false;
    QString m_platform;
    QTimer m_retry;
};

} // namespace qelt
