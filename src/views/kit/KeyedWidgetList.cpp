#include "views/kit/KeyedWidgetList.h"

#include <QHash>

namespace qelt::keyedlist {

namespace {

bool takesTab(const QWidget *widget)
{
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// The controls Tab reaches in `row`, in their present order: the row itself,
// or what it holds.
QList<QWidget *> tabStops(QWidget *row)
{
    if (takesTab(row))
        return {row};
    QList<QWidget *> stops;
    for (QWidget *widget = row->nextInFocusChain(); widget != row; widget = widget->nextInFocusChain()) {
        if (row->isAncestorOf(widget) && takesTab(widget) && !widget->focusProxy())
            stops.append(widget);
    }
    return stops;
}

} // namespace

int focusedRow(const QList<QWidget *> &rows)
{
    if (rows.isEmpty())
        return -1;
    // The window's focus, so it counts while another window is active.
    const QWidget *focus = rows.first()->window()->focusWidget();
    if (!focus)
        return -1;
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i] == focus || rows[i]->isAncestorOf(focus))
            return i;
    }
    return -1;
}

void focusRow(QWidget *row)
{
    const QList<QWidget *> stops = tabStops(row);
    if (!stops.isEmpty())
        stops.first()->setFocus(Qt::OtherFocusReason);
}

void chainTabOrder(QWidget *after, const QList<QWidget *> &rows)
{
    if (rows.isEmpty())
        return;
    // The controls of rows that take no focus themselves, found in one walk
    // of the window's chain rather than one per row.
    QHash<const QWidget *, QList<QWidget *>> inside;
    for (const QWidget *row : rows) {
        if (!takesTab(row))
            inside.insert(row, {});
    }
    if (!inside.isEmpty()) {
        QWidget *window = rows.first()->window();
        for (QWidget *widget = window->nextInFocusChain(); widget != window; widget = widget->nextInFocusChain()) {
            if (!takesTab(widget) || widget->focusProxy())
                continue;
            for (const QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
                if (auto found = inside.find(parent); found != inside.end()) {
                    found->append(widget);
                    break;
                }
            }
        }
    }
    QWidget *previous = after && takesTab(after) ? after : nullptr;
    const auto chain = [&previous](QWidget *stop) {
        if (previous && previous->window() == stop->window())
            QWidget::setTabOrder(previous, stop);
        previous = stop;
    };
    for (QWidget *row : rows) {
        if (takesTab(row)) {
            chain(row);
            continue;
        }
        for (QWidget *stop : std::as_const(inside[row]))
            chain(stop);
    }
}

} // namespace qelt::keyedlist
