#include "views/kit/Backdrop.h"

#include <QWidget>

namespace qelt {

const Backdrop *backdropBehind(const QWidget *widget, QPoint *offset)
{
    QPoint at;
    for (const QWidget *w = widget; w && !w->isWindow(); w = w->parentWidget()) {
        at += w->pos();
        const QWidget *parent = w->parentWidget();
        if (!parent)
            break;
        if (const auto *backdrop = dynamic_cast<const Backdrop *>(parent)) {
            if (offset)
                *offset = at;
            return backdrop;
        }
        if (parent->autoFillBackground() || parent->testAttribute(Qt::WA_StyledBackground))
            return nullptr;
    }
    return nullptr;
}

} // namespace qelt
