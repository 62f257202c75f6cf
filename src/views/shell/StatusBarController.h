#pragma once

#include <QObject>
#include <QString>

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
    // without an icon.
    explicit StatusBarController(TrayBackend &tray, QString iconPath = {}, QObject *parent = nullptr);

    // Adds or removes the item; asking for the current state changes
    // nothing. Where the desktop has no tray the item stays absent.
    void setEnabled(bool enabled);
    bool hasItem() const { return m_shown; }

signals:
    void openRequested();
    void preferencesRequested();
    void quitRequested();

private:
    std::unique_ptr<QMenu> makeMenu();

    TrayBackend &m_tray;
    QString m_iconPath;
    bool m_shown = false;
};

} // namespace qelt
