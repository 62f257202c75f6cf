#include "theme/SymbolIcons.h"

namespace qelt {

bool hasSymbol(const QString &)
{
    return false;
}

QPixmap symbolPixmap(const QString &, const QColor &, int, qreal)
{
    return {};
}

QIcon symbolIcon(const QString &, const QColor &)
{
    return {};
}

} // namespace qelt
