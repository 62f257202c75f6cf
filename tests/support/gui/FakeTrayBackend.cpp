#include "support/gui/FakeTrayBackend.h"

namespace qelt::test {

void FakeTrayBackend::create(const QIcon &icon, const QString &toolTip, std::unique_ptr<QMenu> menu)
{
    ++created;
    lastToolTip = toolTip;
    lastIconNull = icon.isNull();
    lastActionTexts.clear();
    lastShortcuts.clear();
    for (const QAction *action : menu->actions()) {
        lastActionTexts.append(action->isSeparator() ? QString() : action->text());
        lastShortcuts.append(action->shortcut());
    }
    m_menu = std::move(menu);
}

void FakeTrayBackend::remove()
{
    if (!m_menu)
        return;
    ++removed;
    m_menu.reset();
}

} // namespace qelt::test
