#include "theme/AppStyle.h"

#include "theme/SymbolIcons.h"

#include <QStyleOption>
#include <QWidget>

namespace qelt {

AppStyle::AppStyle(QStyle *fusion) : QProxyStyle(fusion) {}

QIcon AppStyle::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const
{
    if (icon == SP_ToolBarHorizontalExtensionButton) {
        const QPalette palette = widget ? widget->palette() : option ? option->palette : QPalette();
        return symbolIcon(QStringLiteral("chevron.right.2"), palette.color(QPalette::ButtonText));
    }
    return QProxyStyle::standardIcon(icon, option, widget);
}

} // namespace qelt
