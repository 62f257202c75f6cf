#include "views/kit/QELTLogoPalette.h"

#include "theme/FixedColours.h"

namespace qelt::QELTLogoPalette {

const QColor &gold()
{
    static const QColor color = fixedcolour::brandGold();
    return color;
}

} // namespace qelt::QELTLogoPalette
