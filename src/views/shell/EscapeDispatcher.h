#pragma once

#include <QObject>

#include <functional>

class QShortcut;
class QWidget;

namespace qelt {

// The one Escape key of a window. A field that wants Escape for itself (the
// slash palette) takes it first through its ShortcutOverride; otherwise the
// handlers run in the order added until one takes it.
class EscapeDispatcher final : public QObject
{
    Q_OBJECT

public:
    explicit EscapeDispatcher(QWidget *window);

    // `handler` returns true when it used the key.
    void add(std::function<bool()> handler);

private:
    void dispatch();

    QShortcut *m_shortcut;
    QList<std::function<bool()>> m_handlers;
};

} // namespace qelt
