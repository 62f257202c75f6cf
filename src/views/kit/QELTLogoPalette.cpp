#include "views/kit/QELTLogoPalette.h"

namespace qelt::QELTLogoPalette {

const QColor &gold()
{
    static const QColor color = QColor::fromRgbF(0.922f, 0.749f, 0.357f);
    return color;
}

} // namespace qelt::QELTLogoPalette
