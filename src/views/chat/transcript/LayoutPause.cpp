#include "views/chat/transcript/LayoutPause.h"

#include <QLayout>
#include <QWidget>

namespace qelt {

LayoutPause::LayoutPause(QWidget *widget)
{
    for (QWidget *at = widget; at; at = at->isWindow() ? nullptr : at->parentWidget()) {
        QLayout *layout = at->layout();
        if (!layout)
            break;
        if (layout->isEnabled()) {
            layout->setEnabled(false);
            m_paused.append(layout);
        }
    }
}

LayoutPause::~LayoutPause()
{
    for (const QPointer<QLayout> &layout : std::as_const(m_paused)) {
        // What changed meanwhile is laid out on the request it posted.
        if (layout)
            layout->setEnabled(true);
    }
}

void LayoutPause::show(QWidget *child)
{
    // One hidden on purpose stays hidden.
    if (child->isHidden() && !child->testAttribute(Qt::WA_WState_ExplicitShowHide) && child->parentWidget()
        && child->parentWidget()->isVisible())
        child->show();
}

} // namespace qelt
