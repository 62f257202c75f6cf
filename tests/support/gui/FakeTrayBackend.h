#pragma once

#include "views/desktop/TrayBackend.h"

#include <QKeySequence>
#include <QList>
#include <QStringList>

namespace qelt::test {

// A tray that records what it was asked and keeps the menu for the test to
// trigger its actions.
class FakeTrayBackend final : public TrayBackend
{
public:
    bool isAvailable() const override
    {
        ++availabilityChecks;
        return available;
    }
    bool hasStatusNotifierWatcher() const override { return watcher; }
    void create(const QIcon &icon, const QString &toolTip, std::unique_ptr<QMenu> menu) override;
    void remove() override;

    bool available = true;
    bool watcher = false;
    mutable int availabilityChecks = 0;
    int created = 0;
    int removed = 0; // removals of a shown item; removing none is not counted
    QString lastToolTip;
    bool lastIconNull = true;
    // The last menu's actions, separators as empty texts.
    QStringList lastActionTexts;
    QList<QKeySequence> lastShortcuts;

    bool shown() const { return m_menu != nullptr; }
    // The menu of the item shown, or null.
    QMenu *menu() const { return m_menu.get(); }

private:
    std::unique_ptr<QMenu> m_menu;
};

} // namespace qelt::test
