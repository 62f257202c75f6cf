#pragma once

#include <QList>
#include <QPointer>

class QLayout;
class QWidget;

namespace qelt {

// Showing a child of a visible widget lays out at once every layout above
// it: children shown one at a time would each lay out all their siblings
// again. While a pause lives, the layouts of `widget` and of the widgets
// above it (up to the first without one) stay still; when it ends they are
// enabled again and lay out once, on the request the changes posted. A
// paused layout does not see a child deleted or moved away: take it out of
// the layout (removeWidget) before, or the layout keeps a dangling item.
class LayoutPause
{
public:
    explicit LayoutPause(QWidget *widget);
    ~LayoutPause();
    LayoutPause(const LayoutPause &) = delete;
    LayoutPause &operator=(const LayoutPause &) = delete;

    // Shows `child` (a child of the paused widget) now, without a layout pass.
    static void show(QWidget *child);

private:
    QList<QPointer<QLayout>> m_paused;
};

} // namespace qelt
