#include "views/kit/FittedText.h"

namespace qelt {

QString fittedText(const QFontMetrics &metrics, const QString &text, int width, Qt::TextElideMode mode)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    return metrics.elidedText(text, mode, width);
}

} // namespace qelt
