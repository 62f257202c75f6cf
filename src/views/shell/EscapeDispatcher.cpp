#include "views/shell/EscapeDispatcher.h"

#include <QShortcut>
#include <QWidget>

namespace qelt {

EscapeDispatcher::EscapeDispatcher(QWidget *window)
    : QObject(window), m_shortcut(new QShortcut(QKeySequence(Qt::Key_Escape), window))
{
    m_shortcut->setContext(Qt::WindowShortcut);
    connect(m_shortcut, &QShortcut::activated, this, &EscapeDispatcher::dispatch);
}

void EscapeDispatcher::add(std::function<bool()> handler)
{
    m_handlers.append(std::move(handler));
}

void EscapeDispatcher::dispatch()
{
    for (const auto &handler : std::as_const(m_handlers)) {
        if (handler())
            return;
    }
}

} // namespace qelt
