#include "views/kit/HoverHelpBubble.h"

#include "views/kit/ToolTipText.h"

#include <QWidget>

namespace qelt {

QString hoverHelpText(const QString &title, const QString &detail)
{
    if (detail.isEmpty())
        return title;
    return title + QStringLiteral(" \u2014 ") + detail;
}

void hoverHelpBubble(QWidget *widget, const QString &title, const QString &detail)
{
    widget->setToolTip(plainTextToolTip(hoverHelpText(title, detail)));
    widget->setAccessibleName(title);
    widget->setAccessibleDescription(detail.isEmpty() ? title : detail);
}

} // namespace qelt
